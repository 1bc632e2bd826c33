#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// Outside text as a reader could decode it to find a secret in it: line breaks dropped (a secret
// wrapped or split over lines joins again), percent escapes (%XX, either case), JSON and Go
// string escapes (\uXXXX with surrogate pairs, \xNN, the short ones, "\/") each made the byte or
// character they stand for, everything else as it is. Each byte of the decoded text remembers
// which bytes of the original it came from, so what is found in the decoded text can be redacted
// in the original.
struct DecodedView {
  explicit DecodedView(std::string_view text);

  std::string decoded;
  std::vector<size_t> from;  // per decoded byte: where its escape (or plain byte) begins
  std::vector<size_t> to;    // per decoded byte: where it ends
};

}  // namespace installer
