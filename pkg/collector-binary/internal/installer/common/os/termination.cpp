#include "installer/common/os/termination.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "installer/common/os/pidfd.hpp"

namespace installer {
namespace {

// The one piece of process-wide state in the tool: a signal handler cannot be handed
// arguments, so what it must clean up is kept here, in plain storage it can read without
// locks or allocation. Written only with the termination signals held.
volatile sig_atomic_t childPid = 0;
volatile sig_atomic_t childPidfd = -1;
volatile sig_atomic_t folderPublished = 0;
char folder[PATH_MAX];

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kChildGraceMs = 5000;

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Everything below runs inside the handler and so uses async-signal-safe calls only.

void StopChild(int sig) {
  pid_t pid = childPid;
  int pidfd = childPidfd;
  if (pid <= 0) return;
  // A Ctrl-C reaches the child through the process group already; a signal sent to the tool
  // alone would otherwise leave kubectl applying after the tool has gone.
  PidfdSignal(pidfd, sig);
  long deadline = NowMs() + kChildGraceMs;
  for (;;) {
    long left = deadline - NowMs();
    pollfd exited{pidfd, POLLIN, 0};
    int ready = left > 0 ? ::poll(&exited, 1, static_cast<int>(left)) : 0;
    if (ready > 0) break;
    if (ready == 0) {
      PidfdSignal(pidfd, SIGKILL);
      break;
    }
    if (errno != EINTR) break;
  }
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Empties the folder (its files and any empty folder in it) and removes it. Entries are
// removed while being listed, so the listing starts over until a pass finds nothing left.
void RemoveFolder() {
  if (!folderPublished) return;
  int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    alignas(dirent64) char entries[4096];
    for (int pass = 0; pass < 16; ++pass) {
      bool removed = false;
      ::lseek(dir, 0, SEEK_SET);
      for (ssize_t n; (n = getdents64(dir, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < n;) {
          auto* entry = reinterpret_cast<dirent64*>(entries + at);
          at += entry->d_reclen;
          const char* name = entry->d_name;
          if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
          if (::unlinkat(dir, name, 0) == 0 || ::unlinkat(dir, name, AT_REMOVEDIR) == 0)
            removed = true;
        }
      }
      if (!removed) break;
    }
    ::close(dir);
  }
  ::rmdir(folder);
}

void OnTerminationSignal(int sig) {
  StopChild(sig);
  RemoveFolder();
  // End by the same signal, so the shell and any caller see how the run ended.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);  // held while the handler runs: delivered as soon as it is let through
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + sig);
}

}  // namespace

void InstallTerminationHandlers() {
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // A core_pattern that pipes to a program ignores the size limit; this does not.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

  struct sigaction handler {};
  handler.sa_handler = OnTerminationSignal;
  handler.sa_mask = TerminationSet();
  handler.sa_flags = SA_RESTART;
  for (int sig : kSignals) {
    struct sigaction current {};
    // Started with it ignored (nohup, a background job) means the caller wants it ignored.
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &handler, nullptr);
  }
}

TerminationSignalsHeld::TerminationSignalsHeld() {
  sigset_t set = TerminationSet();
  ::sigprocmask(SIG_BLOCK, &set, &saved_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void PublishChild(pid_t pid, int pidfd) {
  childPidfd = pidfd;
  childPid = pid;
}

void WithdrawChild() {
  childPid = 0;
  childPidfd = -1;
}

bool PublishFolder(const std::string& path) {
  if (path.size() >= sizeof folder) return false;
  std::memcpy(folder, path.c_str(), path.size() + 1);
  folderPublished = 1;
  return true;
}

void WithdrawFolder(const std::string& path) {
  if (folderPublished && path == folder) folderPublished = 0;
}

}  // namespace installer
