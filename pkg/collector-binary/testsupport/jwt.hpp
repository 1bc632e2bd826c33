#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// bytes in base64: the URL-safe alphabet without padding, as a JWT writes its parts, or the
// standard one with padding, as a Secret's data holds values.
std::string Base64(std::string_view bytes, bool url);

// A token of the form a gateway issues: a header, this payload and a signature nobody checks.
std::string Jwt(std::string_view payload);

}  // namespace testsupport
