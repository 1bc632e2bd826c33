#include "flags/flag_set.hpp"

namespace flags {

void FlagSet::String(const std::string& name, const std::string& usage) {
  flags_[name] = Flag{false, usage, ""};
}

void FlagSet::Bool(const std::string& name, const std::string& usage) {
  flags_[name] = Flag{true, usage, "false"};
}

ParseOutcome FlagSet::Parse(const std::vector<std::string>& args) {
  rest_ = args;
  return {};
}

std::string FlagSet::GetString(const std::string& name) const {
  auto it = flags_.find(name);
  return it == flags_.end() ? "" : it->second.value;
}

bool FlagSet::GetBool(const std::string& name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.value == "true";
}

std::string FlagSet::Listing() const { return "Usage of " + programName_ + ":\n"; }

std::string GoQuote(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace flags
