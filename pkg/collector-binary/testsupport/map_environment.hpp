#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/os_names.hpp"
#include "os/environment.hpp"

namespace testsupport {

// A fixed set of variables, for tests.
class MapEnvironment : public installer::Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  void Set(const std::string& name, const std::string& value) { vars_[name] = value; }
  void Unset(const std::string& name) { vars_.erase(name); }
  std::string Get(std::string_view name) const override;
  std::vector<std::string> All() const override;

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace testsupport
