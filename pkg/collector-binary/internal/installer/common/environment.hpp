#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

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

// A fixed set of variables, for tests.
class MapEnvironment : public Environment {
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

}  // namespace installer
