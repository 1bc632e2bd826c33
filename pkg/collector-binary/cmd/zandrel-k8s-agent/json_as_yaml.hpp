#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace app {

// A JSON value as a YAML document in block style, keys in the value's own order. A YAML
// reader of either version in use (1.1 and 1.2) reads back the same value: a string that
// would read as anything else (a number, a date, a truth value, null, or text with YAML's
// indicators or line breaks) is double-quoted, a number not whole keeps a decimal point, and
// what JSON writes as null (a number that is not finite) is null. Bytes that are not UTF-8 are
// replaced, as the JSON form replaces them. Empty collections are written [] and {}.
std::string JsonAsYaml(const nlohmann::json& value);

}  // namespace app
