#include "testsupport/map_environment.hpp"

namespace testsupport {

std::string MapEnvironment::Get(std::string_view name) const {
  auto it = vars_.find(std::string(name));
  return it == vars_.end() ? "" : it->second;
}

std::vector<std::string> MapEnvironment::All() const {
  std::vector<std::string> entries;
  for (const auto& [name, value] : vars_) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace testsupport
