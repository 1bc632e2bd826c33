#pragma once

#include <string_view>

namespace os {

// An owned file descriptor, closed when the object ends.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.fd_), other.fd_ = -1;
    return *this;
  }
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // Returns the close's errno, 0 when it succeeded or there was nothing to close.
  int Close();

 private:
  int fd_ = -1;
};

// Writes all of text, going on after partial writes and interruptions. Returns 0, or the errno
// of the write that failed.
int WriteAll(int fd, std::string_view text);

}  // namespace os
