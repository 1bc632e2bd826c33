#include "os/termination.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "os/pidfd.hpp"
#include "os/process_group.hpp"

namespace os {
namespace {

// The one piece of process-wide state in the tool: a signal handler cannot be handed
// arguments, so what it must clean up is kept here, in plain storage it can read without
// locks or allocation. Written only with the termination signals held.
// A watch runs beside the short reads made while it goes on, so a few children may be out at
// once; each has a slot.
constexpr int kChildSlots = 4;
struct ChildSlot {
  volatile sig_atomic_t pid = 0;
  volatile sig_atomic_t pidfd = -1;
  volatile sig_atomic_t group = 0;
};
ChildSlot children[kChildSlots];
volatile sig_atomic_t folderPublished = 0;
char folder[PATH_MAX];
// Written once, before any child starts.
sigset_t keptIgnored;
// The undo program: its strings one after another, and the pointers execve takes.
volatile sig_atomic_t undoPublished = 0;
char undoStrings[256 * 1024];
char* undoArgv[256];
char* undoEnv[1024];
const char* undoPath = nullptr;
volatile sig_atomic_t lastWordsSize = 0;
volatile sig_atomic_t lineOpen[3] = {0, 0, 0};  // by file descriptor
char lastWords[4096];

// Passed on to kubectl as they are: they say what the operator wants of both.
constexpr std::array<int, 4> kPassedOn = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// They end the process by default, but say nothing to kubectl (a timer, a limit or a message
// of the tool's own): kubectl is told to end with SIGTERM.
constexpr int kAlsoEnding[] = {
    SIGALRM,   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// A fault of the tool, or sent as if it were one: the folder is removed all the same. Held off
// like the others, so one sent from outside waits for a child to be published; a real fault
// while they are held (a few system calls) ends the tool at once.
constexpr std::array<int, 6> kFaults = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS};
constexpr int kChildGraceMs = 5000;

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kPassedOn) sigaddset(&set, sig);
  for (int sig : kAlsoEnding) sigaddset(&set, sig);
  for (int sig : kFaults) sigaddset(&set, sig);
  return set;
}

bool PassedOn(int sig) {
  for (int passed : kPassedOn)
    if (sig == passed) return true;
  return false;
}

// Everything below runs inside the handler and so uses async-signal-safe calls only.

void StopChildren(int sig) {
  // Every child leads a process group of its own, which the terminal's Ctrl-C does not reach:
  // the tool passes the signal on to all of each. All are told at once, so they share the grace.
  long deadline = MonotonicMs() + kChildGraceMs;
  for (const ChildSlot& slot : children)
    if (slot.group > 0) SignalGroup(slot.group, sig);
  for (const ChildSlot& slot : children) {
    pid_t group = slot.group;
    pid_t pid = slot.pid;
    if (group <= 0) continue;
    if (pid > 0) {
      if (!EndsBy(slot.pidfd, deadline)) ::kill(-group, SIGKILL);
      // kubectl has ended but is not reaped, so the group's id is still its own: what it left
      // behind is told to end as well.
      SignalGroup(group, SIGTERM);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    AwaitGroupEnd(group, deadline);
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

// Runs the undo program and waits for it up to the grace.
void RunUndo() {
  if (!undoPublished) return;
  pid_t pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    // The handler holds the termination signals; the program must not start with them held.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(undoPath, undoArgv, undoEnv);
    ::_exit(127);
  }
  int pidfd = PidfdOpen(pid);
  if (!EndsBy(pidfd, MonotonicMs() + kChildGraceMs)) ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (pidfd >= 0) ::close(pidfd);
}

void WriteFully(int fd, const char* text, size_t size) {
  for (size_t at = 0; at < size;) {
    ssize_t n = ::write(fd, text + at, size - at);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) at += static_cast<size_t>(n);
  }
}

void WriteLastWords() {
  if (lastWordsSize == 0) return;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO})
    if (lineOpen[fd]) WriteFully(fd, "\n", 1);
  WriteFully(STDERR_FILENO, lastWords, static_cast<size_t>(lastWordsSize));
}

void OnTerminationSignal(int sig) {
  // The token goes first: after a fault, nothing else may be possible.
  RemoveFolder();
  StopChildren(PassedOn(sig) ? sig : SIGTERM);
  RunUndo();
  WriteLastWords();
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

bool StartedIgnored(int sig) {
  struct sigaction current {};
  return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void InstallTerminationHandlers() {
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // A core_pattern that pipes to a program ignores the size limit; this does not.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

  // A stack of its own, so the handler still runs when the fault is a stack overflow.
  static char handlerStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = handlerStack;
  stack.ss_size = sizeof handlerStack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction handler {};
  handler.sa_handler = OnTerminationSignal;
  handler.sa_mask = TerminationSet();
  handler.sa_flags = SA_RESTART | SA_ONSTACK;
  sigemptyset(&keptIgnored);
  const auto install = [&](int sig) {
    // Started with it ignored (nohup, a background job) means the caller wants it ignored,
    // kubectl included.
    if (StartedIgnored(sig)) {
      sigaddset(&keptIgnored, sig);
      return;
    }
    ::sigaction(sig, &handler, nullptr);
  };
  for (int sig : kPassedOn) install(sig);
  for (int sig : kAlsoEnding) install(sig);
  for (int sig : kFaults) ::sigaction(sig, &handler, nullptr);

  // A write to a reader that has gone fails with EPIPE, which the run reports after cleaning
  // up; kubectl gets the signal back unless the caller had it ignored.
  if (StartedIgnored(SIGPIPE)) sigaddset(&keptIgnored, SIGPIPE);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // Ignored, it would have the kernel reap the children and their exit status lost.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGCHLD, &fallback, nullptr);
}

sigset_t SignalsKeptIgnored() { return keptIgnored; }

TerminationSignalsHeld::TerminationSignalsHeld() {
  sigset_t set = TerminationSet();
  ::sigprocmask(SIG_BLOCK, &set, &saved_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

bool PublishChild(pid_t pid, int pidfd) {
  for (ChildSlot& slot : children) {
    if (slot.group != 0) continue;
    slot.pidfd = pidfd;
    slot.pid = pid;
    slot.group = pid;
    return true;
  }
  return false;
}

void WithdrawChild(pid_t pid) {
  for (ChildSlot& slot : children) {
    if (slot.group != pid) continue;
    slot.pid = 0;
    slot.pidfd = -1;
  }
}

void WithdrawGroup(pid_t pid) {
  for (ChildSlot& slot : children)
    if (slot.group == pid) slot.group = 0;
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

bool PublishUndo(const std::string& path, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env) {
  undoPublished = 0;
  size_t used = 0;
  const auto keep = [&](const std::string& text) -> char* {
    if (used + text.size() + 1 > sizeof undoStrings) return nullptr;
    char* at = undoStrings + used;
    std::memcpy(at, text.c_str(), text.size() + 1);
    used += text.size() + 1;
    return at;
  };
  if (argv.size() + 1 > std::size(undoArgv) || env.size() + 1 > std::size(undoEnv)) return false;
  undoPath = keep(path);
  if (!undoPath) return false;
  for (size_t i = 0; i < argv.size(); ++i)
    if (!(undoArgv[i] = keep(argv[i]))) return false;
  undoArgv[argv.size()] = nullptr;
  for (size_t i = 0; i < env.size(); ++i)
    if (!(undoEnv[i] = keep(env[i]))) return false;
  undoEnv[env.size()] = nullptr;
  undoPublished = 1;
  return true;
}

void WithdrawUndo() { undoPublished = 0; }

void NoteLineOpen(int fd, bool open) {
  if (fd == STDOUT_FILENO || fd == STDERR_FILENO) lineOpen[fd] = open ? 1 : 0;
}

bool PublishLastWords(const std::string& line) {
  lastWordsSize = 0;
  if (line.size() > sizeof lastWords) return false;
  std::memcpy(lastWords, line.data(), line.size());
  lastWordsSize = static_cast<sig_atomic_t>(line.size());
  return true;
}

}  // namespace os
