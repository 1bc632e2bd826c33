#include "flags/flag_set.hpp"

#include <algorithm>
#include <optional>

#include "text/display.hpp"
#include "text/strings.hpp"

namespace flags {
namespace {

// A name typed on the command line is shown escaped and cut to this many bytes: it may have come
// from anywhere a script took it.
constexpr size_t kShownBytes = 200;

// strconv.ParseBool's spellings; anything else is not a truth value.
std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// Levenshtein distance: the fewest insertions, deletions and substitutions of bytes that turn
// one text into the other.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

void FlagSet::String(const std::string& name, const std::string& usage) {
  flags_[name] = Flag{false, usage, ""};
}

void FlagSet::Bool(const std::string& name, const std::string& usage) {
  flags_[name] = Flag{true, usage, "false"};
}

ParseOutcome FlagSet::Parse(const std::vector<std::string>& args) {
  ParseOutcome outcome;
  size_t next = 0;
  while (parseOne(args, next, outcome)) {
  }
  rest_.assign(args.begin() + next, args.end());
  return outcome;
}

bool FlagSet::parseOne(const std::vector<std::string>& args, size_t& next, ParseOutcome& outcome) {
  if (next == args.size()) return false;
  const std::string& arg = args[next];
  if (arg.size() < 2 || arg[0] != '-') return false;
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the options and is not an argument itself
      ++next;
      return false;
    }
  }
  std::string name = arg.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    outcome = fail("bad flag syntax: " + text::ShowSafely(echo_(arg), kShownBytes));
    return false;
  }
  ++next;

  std::optional<std::string> value;
  if (size_t equals = name.find('=', 1); equals != std::string::npos) {
    value = name.substr(equals + 1);
    name.resize(equals);
  }

  auto flag = flags_.find(name);
  if (flag == flags_.end()) {
    if (name == "h" || name == "help") {
      outcome = {ParseStatus::kHelp, Listing()};
    } else {
      outcome = fail("flag provided but not defined: -" +
                     text::ShowSafely(echo_(name), kShownBytes) + suggestion(name));
    }
    return false;
  }

  if (flag->second.isBool) {
    std::optional<bool> truth = value ? ParseBool(*value) : true;
    if (!truth) {
      outcome = fail("invalid boolean value " + text::GoQuote(echo_(*value)) + " for -" + name +
                     ": parse error");
      return false;
    }
    flag->second.value = *truth ? "true" : "false";
    flag->second.given = true;
    return true;
  }

  // A text option takes the next argument whatever it looks like, even "--" or "-x".
  if (!value && next < args.size()) value = args[next++];
  if (!value) {
    outcome = fail("flag needs an argument: -" + name);
    return false;
  }
  flag->second.value = *value;
  flag->second.given = true;
  return true;
}

std::string FlagSet::suggestion(const std::string& typed) const {
  // The one option name fewest edits away, when it is at most two edits away, fewer than half
  // its own length, and no other name is as near.
  const std::string* nearest = nullptr;
  size_t best = std::string::npos;
  bool tied = false;
  for (const auto& [name, flag] : flags_) {
    size_t distance = EditDistance(typed, name);
    if (distance < best) {
      best = distance;
      nearest = &name;
      tied = false;
    } else if (distance == best) {
      tied = true;
    }
  }
  if (!nearest || tied || best > 2 || 2 * best >= nearest->size()) return "";
  return "\ndid you mean --" + *nearest + "?";
}

ParseOutcome FlagSet::fail(const std::string& line) const {
  return {ParseStatus::kError, line + "\n" + Listing()};
}

bool FlagSet::Given(const std::string& name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.given;
}

std::string FlagSet::GetString(const std::string& name) const {
  auto it = flags_.find(name);
  return it == flags_.end() ? "" : it->second.value;
}

bool FlagSet::GetBool(const std::string& name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.value == "true";
}

std::vector<std::string> FlagSet::TextOptions() const {
  std::vector<std::string> names;
  for (const auto& [name, flag] : flags_)
    if (!flag.isBool) names.push_back(name);
  return names;
}

bool FlagSet::NamesAnOption(std::string_view arg) const {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') return false;
  name = name.substr(0, name.find('='));
  return flags_.contains(std::string(name)) || name == "h" || name == "help";
}

std::string FlagSet::Listing() const {
  std::string listing = "Usage of " + programName_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    // A back-quoted word in the help text names the value in place of the type.
    std::string usage = flag.usage;
    std::string valueName = flag.isBool ? "" : "string";
    if (size_t open = usage.find('`'); open != std::string::npos) {
      if (size_t close = usage.find('`', open + 1); close != std::string::npos) {
        valueName = usage.substr(open + 1, close - open - 1);
        usage.erase(close, 1);
        usage.erase(open, 1);
      }
    }
    std::string entry = "  -" + name;
    if (!valueName.empty()) entry += " " + valueName;
    // A one-letter switch keeps its help text on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    text::ReplaceAll(usage, "\n", "\n    \t");
    listing += entry + usage + "\n";
  }
  return listing;
}

}  // namespace flags
