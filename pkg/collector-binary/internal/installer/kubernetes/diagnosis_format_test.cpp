/*
 * Pins the exact block: a heading between rulers of 50 equals signs, indented findings and a
 * closing blank line.
 */
#include <gtest/gtest.h>

#include <string>

#include "installer/kubernetes/diagnosis.hpp"

namespace installer {
namespace {

TEST(DiagnosisFormat, HeadingThenOneLinePerFinding) {
  EXPECT_EQ(FormatDiagnosis({{{"a", "b"}, {"c", "d: e"}}, true, ""}),
            "\n" + std::string(50, '=') + "\nDiagnosis\n" + std::string(50, '=') +
                "\n\n  - a: b\n  - c: d: e\n\n");
}

}  // namespace
}  // namespace installer
