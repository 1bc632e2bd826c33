#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/common/redactor.hpp"

namespace installer {

// Lines of outside text shown as they come, each redacted together with the lines around it: a
// line whose end may begin a secret is held back until the lines after it settle the question,
// so a secret split over lines is redacted whole.
class RedactedLines {
 public:
  RedactedLines(const Redactor& redactor, std::function<void(std::string_view)> show)
      : redactor_(redactor), show_(std::move(show)) {}
  // One line, without its line break.
  void Add(std::string_view line);
  // The text has ended: the lines held back are shown.
  void Flush();

 private:
  const Redactor& redactor_;
  std::function<void(std::string_view)> show_;
  std::vector<std::string> held_;  // already redacted, but for a secret's beginning at the end
};

}  // namespace installer
