#include "installer/manifest/sha256.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

namespace installer {
namespace {

TEST(Sha256, StandardTestVectors) {
  struct Case {
    std::string message;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Sha256Hex(c.message), c.digest) << "message of " << c.message.size() << " bytes";
}

// Every tail length around the one- and two-block padding boundaries, against libcrypto.
TEST(Sha256, MatchesLibcryptoForEveryTailLength) {
  std::string message;
  for (int length = 0; length <= 200; ++length) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> expected;
    SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), expected.data());
    auto digest = Sha256(message);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), expected.begin()))
        << "message of " << length << " bytes";
    message += static_cast<char>(length * 37 + 11);
  }
}

}  // namespace
}  // namespace installer
