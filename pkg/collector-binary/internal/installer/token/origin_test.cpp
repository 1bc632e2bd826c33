#include "installer/token/origin.hpp"

#include <gtest/gtest.h>

namespace installer::token {
namespace {

TEST(SameOriginTest, ComparesSchemeHostAndPort) {
  auto curl = CurlLibrary::Load("libcurl.so.4");
  ASSERT_TRUE(curl) << curl.error().message;
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"https://127.0.0.1:8443/a", "https://127.0.0.1:8443/b?c#d", true},
      // The default port made explicit, and host and scheme in another case.
      {"https://localhost/", "https://localhost:443/x", true},
      {"https://LocalHost:8443/", "HTTPS://localhost:8443/", true},
      {"https://[::1]/", "https://[::1]:443/", true},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8444/", false},
      {"https://127.0.0.1/", "https://127.0.0.2/", false},
      {"https://127.0.0.1/", "https://localhost/", false},
      {"https://localhost/", "http://localhost:443/", false},
      {"https://localhost/", "http://localhost/", false},
      {"https://localhost/", "https://localhost:80/", false},
      {"https://user:pw@localhost/", "https://localhost/", true},
      // Text that is no URL matches nothing, not even itself.
      {"https://bad host/", "https://bad host/", false},
      {"/relative", "/relative", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameOrigin(**curl, c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(SameOrigin(**curl, c.b, c.a), c.same) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace installer::token
