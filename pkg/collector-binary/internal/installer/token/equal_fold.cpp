#include "installer/token/equal_fold.hpp"

#include "text/utf8.hpp"

namespace installer::token {

namespace {

// Characters whose orbit holds more than an upper and lower case pair, or whose partner lies
// far away; each maps to the representative the range rules below give its orbit.
struct SpecialFold {
  char32_t from;
  char32_t to;
};
constexpr SpecialFold kSpecialFolds[] = {
    {0x00B5, 0x03BC},  // micro sign -> mu
    {0x0178, 0x00FF},  // Y with diaeresis
    {0x017F, 's'},     // long s
    {0x0345, 0x03B9},  // combining ypogegrammeni -> iota
    {0x037F, 0x03F3}, {0x0386, 0x03AC}, {0x038C, 0x03CC}, {0x03C2, 0x03C3},  // final sigma
    {0x03CF, 0x03D7}, {0x03D0, 0x03B2}, {0x03D1, 0x03B8}, {0x03D5, 0x03C6}, {0x03D6, 0x03C0},
    {0x03F0, 0x03BA}, {0x03F1, 0x03C1}, {0x03F4, 0x03B8}, {0x03F5, 0x03B5}, {0x03F7, 0x03F8},
    {0x03F9, 0x03F2}, {0x03FA, 0x03FB}, {0x03FD, 0x037B}, {0x03FE, 0x037C}, {0x03FF, 0x037D},
    {0x04C0, 0x04CF}, {0x1C80, 0x0432}, {0x1C81, 0x0434}, {0x1C82, 0x043E}, {0x1C83, 0x0441},
    {0x1C84, 0x0442}, {0x1C85, 0x0442}, {0x1C86, 0x044A}, {0x1C87, 0x0463}, {0x1E9B, 0x1E61},
    {0x1E9E, 0x00DF},                    // capital sharp s
    {0x1FBE, 0x03B9}, {0x2126, 0x03C9},  // ohm sign -> omega
    {0x212A, 'k'},                       // Kelvin sign
    {0x212B, 0x00E5},                    // Angstrom sign -> a with ring
};

// A block where upper and lower case sit at a fixed distance, or alternate pairwise.
struct FoldRange {
  char32_t first;
  char32_t last;
  int delta;         // added to an upper-case letter
  bool alternating;  // pairs: the upper case at even (or odd, when first is odd) positions
};
constexpr FoldRange kFoldRanges[] = {
    {'A', 'Z', 0x20, false},       {0x00C0, 0x00D6, 0x20, false}, {0x00D8, 0x00DE, 0x20, false},
    {0x0100, 0x012F, 1, true},     {0x0132, 0x0137, 1, true},     {0x0139, 0x0148, 1, true},
    {0x014A, 0x0177, 1, true},     {0x0179, 0x017E, 1, true},     {0x0388, 0x038A, 0x25, false},
    {0x038E, 0x038F, 0x3F, false}, {0x0391, 0x03A1, 0x20, false}, {0x03A3, 0x03AB, 0x20, false},
    {0x03D8, 0x03EF, 1, true},     {0x0400, 0x040F, 0x50, false}, {0x0410, 0x042F, 0x20, false},
    {0x0460, 0x0481, 1, true},     {0x048A, 0x04BF, 1, true},     {0x04C1, 0x04CE, 1, true},
    {0x04D0, 0x052F, 1, true},     {0x0531, 0x0556, 0x30, false}, {0x1E00, 0x1E95, 1, true},
    {0x1EA0, 0x1EFF, 1, true},     {0x2160, 0x216F, 0x10, false}, {0x24B6, 0x24CF, 0x1A, false},
    {0xFF21, 0xFF3A, 0x20, false},
};

}  // namespace

char32_t FoldCase(char32_t rune) {
  for (const auto& special : kSpecialFolds)
    if (special.from == rune) return special.to;
  for (const auto& range : kFoldRanges) {
    if (range.alternating) {
      // The lower case of each pair follows its upper case and is its own representative.
      if (rune >= range.first && rune <= range.last && (rune - range.first) % 2 == 0)
        return rune + range.delta;
    } else if (rune >= range.first && rune <= range.last) {
      return rune + range.delta;
    }
  }
  return rune;
}

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    text::DecodedRune ra = text::DecodeRune(a);
    text::DecodedRune rb = text::DecodeRune(b);
    if (ra.rune != rb.rune && FoldCase(ra.rune) != FoldCase(rb.rune)) return false;
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  return a.empty() && b.empty();
}

}  // namespace installer::token
