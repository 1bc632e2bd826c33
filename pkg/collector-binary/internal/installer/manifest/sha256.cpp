#include "installer/manifest/sha256.hpp"

namespace installer {

std::string Sha256Hex(std::string_view data) {
  std::array<char, 64> hex = Sha256HexDigits(data);
  return std::string(hex.data(), hex.size());
}

}  // namespace installer
