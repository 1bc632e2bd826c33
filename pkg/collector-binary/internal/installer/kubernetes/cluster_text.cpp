/*
 * Cuts, splits and searches text that came from the cluster, giving back views into the caller's
 * buffer, or positions in it, wherever nothing has to be rewritten. TakeLine, TakeLogLine and
 * SplitTabs move a view forward without copying, so the buffer must outlive their results.
 * FindWord walks the list of needles and leaves the boundary check to FindNeedle, whose end
 * position is what ShownAround needs to place its cut.
 */
#include "installer/kubernetes/cluster_text.hpp"

#include <cctype>

#include "text/display.hpp"

namespace installer {
namespace {

// The cast keeps bytes above 0x7F from reaching isalnum as negative values, which is undefined.
bool IsWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::optional<size_t> FindNeedle(std::string_view line, std::string_view needle) {
  if (needle.empty()) return std::nullopt;
  const bool digitStart = std::isdigit(static_cast<unsigned char>(needle.front()));
  // A hit inside a longer word does not end the search: it resumes one byte on, so "14030 403"
  // still gives the second match, ending at 9.
  for (size_t at = line.find(needle); at != std::string_view::npos;
       at = line.find(needle, at + 1)) {
    size_t end = at + needle.size();
    bool startOk = !IsWordByte(needle.front()) || at == 0 ||
                   !(IsWordByte(line[at - 1]) || (digitStart && line[at - 1] == '.'));
    bool endOk = !IsWordByte(needle.back()) || end == line.size() || !IsWordByte(line[end]);
    if (startOk && endOk) return end;
  }
  return std::nullopt;
}

}  // namespace

std::string Shown(std::string_view text) { return text::ShowSafely(text, kShownBytes); }

std::string ShownAround(std::string_view line, size_t matchEnd) {
  if (matchEnd <= kShownBytes) return Shown(line);
  // With matchEnd 255 the cut starts at 55, which leaves 200 bytes up to the match's end.
  size_t start = matchEnd - kShownBytes;
  // Never start inside a character: skip UTF-8 continuation bytes.
  while (start < line.size() && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) ++start;
  return "... " + Shown(line.substr(start));
}

std::string_view TakeLine(std::string_view& rest) {
  size_t newline = rest.find('\n');
  std::string_view line = rest.substr(0, newline);
  rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
  return line;
}

std::string_view TakeLogLine(std::string_view& rest) {
  std::string_view line = TakeLine(rest);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> SplitTabs(std::string_view line, size_t most) {
  std::vector<std::string_view> fields;
  // Adding to the size instead of subtracting from most keeps 0 from wrapping; 0 and 1 both give
  // the whole line as one field.
  while (fields.size() + 1 < most) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

bool ContainsText(std::string_view text, std::string_view needles) {
  while (!needles.empty()) {
    size_t bar = needles.find('|');
    std::string_view needle = needles.substr(0, bar);
    // An empty needle, as in "|not found", would be found in any text, so it is passed over.
    if (!needle.empty() && text.find(needle) != std::string_view::npos) return true;
    if (bar == std::string_view::npos) break;
    needles.remove_prefix(bar + 1);
  }
  return false;
}

std::optional<size_t> FindWord(std::string_view line, std::string_view needles) {
  while (!needles.empty()) {
    size_t bar = needles.find('|');
    if (auto end = FindNeedle(line, needles.substr(0, bar))) return end;
    if (bar == std::string_view::npos) break;
    needles.remove_prefix(bar + 1);
  }
  return std::nullopt;
}

bool ContainsWord(std::string_view line, std::string_view needles) {
  return FindWord(line, needles).has_value();
}

}  // namespace installer
