#include "installer/token/equal_fold.hpp"

#include <gtest/gtest.h>

namespace installer::token {
namespace {

struct FoldCase {
  const char* a;
  const char* b;
  bool equal;
};

class EqualFoldTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(EqualFoldTest, MatchesBySimpleCaseFolding) {
  EXPECT_EQ(EqualFold(GetParam().a, GetParam().b), GetParam().equal)
      << GetParam().a << " vs " << GetParam().b;
  EXPECT_EQ(EqualFold(GetParam().b, GetParam().a), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, EqualFoldTest,
    ::testing::Values(FoldCase{"token", "token", true}, FoldCase{"token", "TOKEN", true},
                      FoldCase{"token", "ToKeN", true},
                      FoldCase{"token", "to\u212Aen", true},  // Kelvin sign
                      FoldCase{"s", "\u017F", true},          // long s
                      FoldCase{"S", "\u017F", true}, FoldCase{"\u00E5", "\u212B", true},
                      FoldCase{"\u00C9T\u00C9", "\u00E9t\u00E9", true},
                      FoldCase{"\u00DF", "\u1E9E", true},
                      FoldCase{"\u03A3\u03B1\u03C2", "\u03C3\u0391\u03A3", true},
                      FoldCase{"\u00B5", "\u039C", true},
                      FoldCase{"\u041F\u0440\u0438\u0432\u0435\u0442",
                               "\u043F\u0420\u0418\u0412\u0415\u0422", true},
                      FoldCase{"\u0401", "\u0451", true}, FoldCase{"\u0100", "\u0101", true},
                      FoldCase{"\u0139", "\u013A", true},
                      // Near misses: different length, different letters, dotted capital I.
                      FoldCase{"token", "tokens", false}, FoldCase{"token", "tokem", false},
                      FoldCase{"i", "\u0130", false}, FoldCase{"k", "\u0138", false},
                      FoldCase{"\u0100", "\u0102", false}, FoldCase{"token", "", false}));

}  // namespace
}  // namespace installer::token
