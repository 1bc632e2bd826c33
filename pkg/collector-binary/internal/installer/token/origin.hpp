#pragma once

#include <string>

#include "installer/token/curl_library.hpp"

namespace installer::token {

// Whether two absolute URLs have the same origin: the same scheme, the same host without regard
// to letter case, and the same port, a missing port counting as the scheme's default (so
// https://h/ and https://H:443/x agree). False when either is not a URL libcurl can parse.
bool SameOrigin(const CurlLibrary& curl, const std::string& a, const std::string& b);

}  // namespace installer::token
