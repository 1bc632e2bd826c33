#include "installer/token/token.hpp"

namespace installer {

Result<std::string> FetchGatewayToken(const std::string&, const std::string&, const std::string&) {
  return Fail("token exchange is not available in this build");
}

}  // namespace installer
