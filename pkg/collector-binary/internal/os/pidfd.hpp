#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace os {

// Process file descriptors, straight from the kernel: glibc 2.36's <sys/pidfd.h> cannot be
// used from C++ (its declarations lack C linkage). Both are async-signal-safe.
inline int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
inline int PidfdSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace os
