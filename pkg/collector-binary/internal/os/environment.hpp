#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace os {

// The process environment, read afresh at every call.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; empty when it is unset or empty.
  virtual std::string Get(std::string_view name) const = 0;
  // Every entry as "NAME=value", in order, as a child would inherit them.
  virtual std::vector<std::string> All() const = 0;
};

class ProcessEnvironment : public Environment {
 public:
  std::string Get(std::string_view name) const override;
  std::vector<std::string> All() const override;
};

}  // namespace os
