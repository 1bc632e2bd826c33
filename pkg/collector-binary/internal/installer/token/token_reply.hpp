#pragma once

#include <string>
#include <string_view>

#include "installer/common/os/error.hpp"

namespace installer::token {

// Decodes the gateway's reply body and returns its "token" member, empty when the member is
// missing or null. Member names match "token" without regard to case (simple case folding) and
// the last matching string wins. The error is the cause alone: the body is not JSON, has text
// after the value, is not an object or null, or a matching member is not a string or null.
Result<std::string> DecodeTokenReply(std::string_view body);

}  // namespace installer::token
