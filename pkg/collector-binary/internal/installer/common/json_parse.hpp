#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace installer {

// JSON text read into a value, discarded (is_discarded) when it is not JSON; never throws. One
// function, compiled once: every reader that calls it shares a single copy of the parser, which
// the sanitizers of the developer build make large.
nlohmann::json ParseJson(std::string_view text);

}  // namespace installer
