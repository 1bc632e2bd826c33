#include "os/environment.hpp"

#include <cstdlib>
#include <string>

extern char** environ;

namespace os {

std::string ProcessEnvironment::Get(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

std::vector<std::string> ProcessEnvironment::All() const {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

}  // namespace os
