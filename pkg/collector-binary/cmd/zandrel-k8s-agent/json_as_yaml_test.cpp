#include "zandrel-k8s-agent/json_as_yaml.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace app {
namespace {

using nlohmann::json;

// Strings that a YAML reader would take for something else, or could not keep as they are,
// are quoted; the others stand plain. Each pair: the string, and how it is written.
TEST(JsonAsYamlTest, QuotesExactlyTheStringsAReaderWouldMisread) {
  const std::pair<std::string, std::string> cases[] = {
      {"node-1", "node-1"},
      {"no failing pod found", "no failing pod found"},
      {"zdr-k8s-agent.v1/a_b", "zdr-k8s-agent.v1/a_b"},
      {"", "\"\""},
      {"123", "\"123\""},
      {"0x1F", "\"0x1F\""},
      {"1e3", "\"1e3\""},
      {"-1", "\"-1\""},
      {".5", "\".5\""},
      {".inf", "\".inf\""},
      {"2026-01-02T03:04:05Z", "\"2026-01-02T03:04:05Z\""},
      {"2026-01-02", "\"2026-01-02\""},
      {"12:30:00", "\"12:30:00\""},
      {"true", "\"true\""},
      {"False", "\"False\""},
      {"yes", "\"yes\""},
      {"N", "\"N\""},
      {"off", "\"off\""},
      {"null", "\"null\""},
      {"NULL", "\"NULL\""},
      {"~", "\"~\""},
      {"a: b", "\"a: b\""},
      {"a #b", "\"a #b\""},
      {"- item", "\"- item\""},
      {"trailing ", "\"trailing \""},
      {"say \"hi\"\\now", "\"say \\\"hi\\\"\\\\now\""},
      {"line\nnext\ttab\r\x01\x7f", "\"line\\nnext\\ttab\\r\\x01\\x7f\""},
      {"\xc2\x85 \xe2\x80\xa8 \xe2\x80\xa9 \xef\xbb\xbf \xc2\x9b", "\"\\N \\L \\P \\ufeff \\x9b\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
  };
  for (const auto& [text, written] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(JsonAsYaml(json{{"k", text}}), "k: " + written + "\n");
    EXPECT_EQ(JsonAsYaml(json{{text, 1}}), written + ": 1\n");
  }
}

// Block style, keys in the object's order, sequences at their key's indentation as kubectl
// writes them, empty collections in flow style, numbers that read back as the same numbers.
TEST(JsonAsYamlTest, WritesNestedValuesInBlockStyle) {
  const json value = {
      {"status", 3},
      {"big", 1e16},
      {"half", 1.5},
      {"small", 1e-5},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"negative", -7},
      {"none", nullptr},
      {"on", true},
      {"empty", json::object()},
      {"list", json::array()},
      {"pods",
       {{{"pod", "a"}, {"missing", {{{"signal", "logs"}, {"cause", "x: y"}}}}},
        {{"pod", "b"}, {"missing", json::array()}}}},
      {"nested", {json::array({1, 2}), json::array()}},
      {"daemonSet", {{"ready", false}, {"desired", 2}}},
  };
  EXPECT_EQ(JsonAsYaml(value),
            "big: 1.0e+16\n"
            "daemonSet:\n"
            "  desired: 2\n"
            "  ready: false\n"
            "empty: {}\n"
            "half: 1.5\n"
            "list: []\n"
            "nan: null\n"
            "negative: -7\n"
            "nested:\n"
            "- - 1\n"
            "  - 2\n"
            "- []\n"
            "none: null\n"
            "\"on\": true\n"
            "pods:\n"
            "- missing:\n"
            "  - cause: \"x: y\"\n"
            "    signal: logs\n"
            "  pod: a\n"
            "- missing: []\n"
            "  pod: b\n"
            "small: 1.0e-05\n"
            "status: 3\n");
  EXPECT_EQ(JsonAsYaml(json::object()), "{}\n");
  EXPECT_EQ(JsonAsYaml("text"), "text\n");
}

}  // namespace
}  // namespace app
