#include "installer/common/os/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <string_view>

#include "text/go_quote.hpp"

namespace installer {
namespace {

// The texts other tools print for the same wait status, so operators see familiar words.
constexpr std::array<std::string_view, 32> kSignalNames = {
    "",
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

std::string SignalName(int sig) {
  if (sig > 0 && static_cast<size_t>(sig) < kSignalNames.size())
    return std::string(kSignalNames[static_cast<size_t>(sig)]);
  return "signal " + std::to_string(sig);
}

// The shortest lexically equal path: no empty or "." elements, ".." folded where it can be.
// Keeps the paths in messages free of doubled slashes from PATH entries like "/usr/bin/".
std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part != ".." || !rooted) {
      parts.push_back(part);
    }
  }
  std::string clean = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) clean += '/';
    clean += parts[i];
  }
  return clean.empty() ? "." : clean;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) return true;
  // Some sandboxes refuse the check itself; the permission bits are the next best answer.
  if (errno == ENOSYS || errno == EPERM) return (st.st_mode & 0111) != 0;
  return false;
}

class Fd {
 public:
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Owns the spawn settings so every way out of SpawnAndWait releases them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
};

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Result<std::string> LookPath(const std::string& name, const std::string& pathList) {
  if (name.empty()) return Fail("exec: no command");
  if (name.find('/') != std::string::npos) return name;
  // An empty PATH holds no directory at all; only an empty entry inside a list stands for ".".
  if (!pathList.empty()) {
    for (size_t start = 0;;) {
      size_t end = pathList.find(':', start);
      std::string dir = pathList.substr(start, end == std::string::npos ? end : end - start);
      std::string candidate = CleanPath((dir.empty() ? "." : dir) + "/" + name);
      if (IsExecutableFile(candidate)) {
        if (candidate.front() != '/')
          return Fail("exec: " + text::GoQuote(name) +
                      ": cannot run executable found relative to current directory");
        return candidate;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return Fail("exec: " + text::GoQuote(name) + ": executable file not found in $PATH");
}

Result<std::string> SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, ChildOutput output) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  Fd readEnd, writeEnd;
  if (output == ChildOutput::kCapture) {
    int fds[2];
    // Close-on-exec, so no child holds the pipe open and the read below sees its end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO);
  }

  // Whatever the tool ignores or blocks must not leak into kubectl: a child that ignores
  // SIGPIPE, say, would not stop when its reader goes away.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> cargv = CStrings(argv);
  std::vector<char*> cenv = CStrings(env);
  pid_t pid = 0;
  int rc =
      ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, cargv.data(), cenv.data());
  writeEnd.Close();
  if (rc != 0) return Fail("fork/exec " + path + ": " + ErrnoText(rc));

  std::string captured;
  if (output == ChildOutput::kCapture) {
    std::array<char, 65536> buffer;
    for (;;) {
      ssize_t n = ::read(readEnd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        captured.append(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    readEnd.Close();
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail("wait: " + ErrnoText(errno));
  }
  if (std::string why = WaitStatusText(status); !why.empty()) return Fail(why);
  return captured;
}

std::string WaitStatusText(int status) {
  std::string text;
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return "";
    text = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    text = "signal: " + SignalName(WTERMSIG(status));
  } else {
    text = "wait status " + std::to_string(status);
  }
  if (WCOREDUMP(status)) text += " (core dumped)";
  return text;
}

}  // namespace installer
