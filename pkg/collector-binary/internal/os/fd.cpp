/*
 * Closes descriptors and writes texts, reporting failures as errno values.
 */
#include "os/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace os {

int Fd::Close() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  // Forgotten even when close fails, so the destructor cannot close a reused number.
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace os
