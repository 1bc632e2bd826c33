#include "os/process_group.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace os {
namespace {

constexpr long kAfterKillMs = 1000;

// The state letter and group of /proc/PID/stat ("PID (COMM) S PPID PGRP ..."); false when it
// cannot be read (the process has gone). COMM may hold anything, so the fields are found after
// its last ')'.
bool ReadStat(int proc, const char* pid, char& state, long& group) {
  char path[64];
  size_t length = std::strlen(pid);
  if (length + sizeof "/stat" > sizeof path) return false;
  std::memcpy(path, pid, length);
  std::memcpy(path + length, "/stat", sizeof "/stat");
  int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[1024];
  ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return false;
  stat[n] = '\0';
  const char* at = std::strrchr(stat, ')');
  if (!at || at[1] != ' ' || at[2] == '\0') return false;
  state = at[2];
  at += 3;
  // Past the parent's pid to the group.
  while (*at == ' ') ++at;
  while (*at >= '0' && *at <= '9') ++at;
  while (*at == ' ') ++at;
  group = 0;
  if (*at < '0' || *at > '9') return false;
  for (; *at >= '0' && *at <= '9'; ++at) group = group * 10 + (*at - '0');
  return true;
}

bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

}  // namespace

long MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

bool EndsBy(int pidfd, long deadlineMs) {
  for (;;) {
    long left = deadlineMs - MonotonicMs();
    pollfd exited{pidfd, POLLIN, 0};
    int ready = ::poll(&exited, 1,
                       left <= 0        ? 0
                       : left > 1 << 30 ? 1 << 30
                                        : static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool GroupAlive(pid_t pgid) {
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return false;
  // Someone is in the group; whether only zombies are is for /proc to say.
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return true;
  bool alive = false;
  alignas(dirent64) char entries[8192];
  for (ssize_t n; !alive && (n = getdents64(proc, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; !alive && at < n;) {
      auto* entry = reinterpret_cast<dirent64*>(entries + at);
      at += entry->d_reclen;
      char state = 0;
      long group = 0;
      if (IsNumber(entry->d_name) && ReadStat(proc, entry->d_name, state, group) && group == pgid &&
          state != 'Z' && state != 'X')
        alive = true;
    }
  }
  ::close(proc);
  return alive;
}

void SignalGroup(pid_t pgid, int sig) {
  ::kill(-pgid, sig);
  if (sig != SIGKILL && sig != SIGCONT) ::kill(-pgid, SIGCONT);
}

void AwaitGroupEnd(pid_t pgid, long deadlineMs) {
  bool killed = false;
  while (GroupAlive(pgid)) {
    long now = MonotonicMs();
    if (!killed && now >= deadlineMs) {
      ::kill(-pgid, SIGKILL);
      killed = true;
      // Dying takes a moment; one that cannot (stuck in the kernel) is not waited for long.
      deadlineMs = now + kAfterKillMs;
    } else if (killed && now >= deadlineMs) {
      return;
    }
    timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace os
