/*
 * Writes text to standard output and standard error and remembers failures rather than returning
 * them from each call. Once a stream fails, later text for it is dropped while the other carries
 * on. AllWritten reports the earliest failure of either stream, so it is meaningful only after the
 * last write.
 */
#include "installer/common/os/output.hpp"

#include <unistd.h>

#include "installer/common/os/fd.hpp"

namespace installer {

void FdOutput::Out(std::string_view text) { Write(STDOUT_FILENO, text); }
void FdOutput::Err(std::string_view text) { Write(STDERR_FILENO, text); }

void FdOutput::Write(int fd, std::string_view text) {
  bool& failed = fd == STDOUT_FILENO ? outFailed_ : errFailed_;
  if (failed) return;
  int err = WriteAll(fd, text);
  if (err == 0) return;
  failed = true;
  if (firstFailedFd_ >= 0) return;
  firstFailedFd_ = fd;
  firstError_ = err;
}

Result<void> FdOutput::AllWritten() const {
  if (firstFailedFd_ < 0) return {};
  return Fail(std::string("failed to write to ") +
              (firstFailedFd_ == STDOUT_FILENO ? "standard output" : "standard error") + ": " +
              ErrnoText(firstError_));
}

}  // namespace installer
