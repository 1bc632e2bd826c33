#pragma once

#include <string>
#include <string_view>

#include "installer/common/os_names.hpp"
#include "os/error.hpp"

namespace installer::token {

// Decodes the gateway's reply body and returns its "token" member, empty when the member is
// missing or null. Member names match "token" without regard to case (simple case folding) and
// the last matching string wins. The reply is read as I-JSON: it fails as a whole, whatever
// member holds the fault, when it has a byte that is not UTF-8 or a NUL byte (checked first, over
// all of it), an escaped surrogate that is not half of a pair, or a number too large for a
// double. A leading byte order mark is skipped. The error is the cause alone: one of those, or
// the body is not JSON, has text after the value, is not an object or null, or a matching member
// is not a string or null.
Result<std::string> DecodeTokenReply(std::string_view body);

}  // namespace installer::token
