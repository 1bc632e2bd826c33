/*
 * Joins each new line to those still held, redacts them as one text, and shows the lines before
 * the one where a secret may have begun.
 */
#include "installer/common/redactor_lines.hpp"

#include <cstddef>

namespace installer {
namespace {

// Keeps empty lines: "a\n" gives "a" and "", and empty text gives one empty line.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t begin = 0;;) {
    const size_t end = text.find('\n', begin);
    lines.emplace_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) return lines;
    begin = end + 1;
  }
}

}  // namespace

void RedactedLines::Add(std::string_view line) {
  held_.emplace_back(line);
  std::string joined = held_.front();
  for (size_t i = 1; i < held_.size(); ++i) joined += "\n" + held_[i];
  // Redaction keeps the lines, so the redacted text splits into as many as were held.
  std::vector<std::string> lines = SplitLines(redactor_.Apply(joined));
  size_t keepFrom = held_.size();
  if (const size_t unsettled = redactor_.Unsettled(joined); unsettled < joined.size()) {
    keepFrom = 0;
    for (size_t at = 0; at < unsettled; ++at) keepFrom += joined[at] == '\n';
  }
  for (size_t i = 0; i < keepFrom; ++i) show_(lines[i]);
  held_.assign(lines.begin() + static_cast<std::ptrdiff_t>(keepFrom), lines.end());
}

// Held lines already went through Apply in Add.
void RedactedLines::Flush() {
  for (const std::string& line : held_) show_(line);
  held_.clear();
}

}  // namespace installer
