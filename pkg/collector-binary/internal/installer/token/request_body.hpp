#pragma once

#include <string>
#include <string_view>

namespace installer::token {

// Appends text as a JSON string literal in the gateway's expected form: quote and backslash
// escaped, \b \f \n \r \t, other control bytes and < > & as \u00xx (lower-case hex), U+2028 and
// U+2029 escaped, every byte outside valid UTF-8 as \ufffd, everything else as it is.
void AppendJsonString(std::string& out, std::string_view text);

// The exchange request: {"client_id":"...","client_secret":"..."}, compact, no line end.
std::string TokenRequestBody(std::string_view clientId, std::string_view clientSecret);

}  // namespace installer::token
