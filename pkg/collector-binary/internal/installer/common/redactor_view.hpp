#pragma once

#include <cstddef>
#include <cstdint>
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
class DecodedView {
 public:
  explicit DecodedView(std::string_view text);

  std::string_view Decoded() const { return identity_ ? text_ : decoded_; }
  // Where, in the original, the escape (or plain byte) of decoded byte i begins and ends.
  size_t Begin(size_t i) const;
  size_t End(size_t i) const;

 private:
  std::string_view text_;
  // Text without line breaks or escapes is its own decoding, kept without a copy or a map: the
  // common case, and the one of a flood of outside text.
  bool identity_ = true;
  std::string decoded_;
  // Where the original runs on unchanged from a decoded byte, or an escape begins: a map as
  // small as the escapes and line breaks are few.
  struct Piece {
    std::uint32_t decoded, original;  // outside text is bounded far below 4 GiB
    bool escape;
  };
  std::vector<Piece> pieces_;
};

}  // namespace installer
