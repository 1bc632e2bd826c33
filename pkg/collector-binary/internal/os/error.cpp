#include "os/error.hpp"

#include <cctype>
#include <cstring>

namespace os {

std::string ErrnoText(int errnum) {
  std::string text = std::strerror(errnum);
  // "I/O error" and the like stay as they are; only a capital word opening a sentence goes.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace os
