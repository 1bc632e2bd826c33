#include "installer/common/os/output.hpp"

#include <unistd.h>

#include <cerrno>

namespace installer {
namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void FdOutput::Out(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void FdOutput::Err(std::string_view text) { WriteAll(STDERR_FILENO, text); }

}  // namespace installer
