#include "testsupport/scratch_dir.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

extern char** environ;

namespace testsupport {

ScratchDir::ScratchDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/zka-test-XXXXXX";
  if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
  path_ = base;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& relative, const std::string& content,
                              int mode) const {
  std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full.parent_path());
  {
    std::ofstream file(full, std::ios::binary | std::ios::trunc);
    file << content;
  }
  ::chmod(full.c_str(), static_cast<mode_t>(mode));
  return full.string();
}

std::vector<std::string> ScratchDir::List(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(path_) / relative))
    names.push_back(entry.path().filename().string());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

namespace {

struct Spawned {
  pid_t pid;
  int inFd, outFd, errFd;  // the parent's ends
};

Spawned Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const StartOptions& options) {
  // A child that stops reading its input must not take the test process down with it.
  std::signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  for (auto [fd, pipe, sink] : {std::tuple{1, outPipe, options.out}, {2, errPipe, options.err}}) {
    if (sink == Sink::kFull) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/full", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, pipe[1], fd);
    }
    // The test reads nothing from a stream that goes elsewhere.
    if (sink != Sink::kPipe) {
      ::close(pipe[0]);
      pipe[0] = -1;
    }
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (options.ownProcessGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  // As a shell starts a program: every signal at its default but those asked to be ignored,
  // which the child inherits from here while the spawn runs.
  sigset_t reset;
  sigfillset(&reset);
  std::vector<std::pair<int, struct sigaction>> saved;
  for (int sig : options.ignored) {
    sigdelset(&reset, sig);
    struct sigaction ignore {
    }, previous;
    ignore.sa_handler = SIG_IGN;
    ::sigaction(sig, &ignore, &previous);
    saved.emplace_back(sig, previous);
  }
  posix_spawnattr_setsigdefault(&attr, &reset);
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, cargv.data(), cenv.data());
  for (const auto& [sig, previous] : saved) ::sigaction(sig, &previous, nullptr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) throw std::runtime_error("spawn failed: " + argv[0]);
  return {pid, inPipe[1], outPipe[0], errPipe[0]};
}

// Feeds the input, reads both streams to their end, and reaps the program.
ProcessResult Collect(pid_t pid, int inFd, int outFd, int errFd, const std::string& input) {
  ProcessResult result;
  size_t written = 0;
  if (input.empty() && inFd >= 0) {
    ::close(inFd);
    inFd = -1;
  }
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buffer[65536];
      ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == outFd ? result.out : result.err;
      if (r > 0) {
        sink.append(buffer, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, const std::string& cwd) {
  StartOptions options;
  options.cwd = cwd;
  Spawned child = Spawn(argv, env, options);
  return Collect(child.pid, child.inFd, child.outFd, child.errFd, input);
}

StartedProcess StartProcess(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, const StartOptions& options) {
  Spawned child = Spawn(argv, env, options);
  ::close(child.inFd);
  return StartedProcess(child.pid, child.outFd, child.errFd);
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : pid_(other.pid_), outFd_(other.outFd_), errFd_(other.errFd_) {
  other.pid_ = 0;
  other.outFd_ = other.errFd_ = -1;
}

StartedProcess::~StartedProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool StartedProcess::Running() const {
  siginfo_t info{};
  return pid_ > 0 &&
         ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

ProcessResult StartedProcess::Wait() {
  ProcessResult result = Collect(pid_, -1, outFd_, errFd_, "");
  pid_ = 0;
  outFd_ = errFd_ = -1;
  return result;
}

bool Ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  return end == std::string::npos || stat.compare(end, 3, ") Z") == 0;
}

std::string HelperProgram() {
  if (const char* dir = std::getenv("ZKA_TEST_HELPERS"); dir && *dir)
    return std::string(dir) + "/zka_test_child";
  // Started by hand from the build tree: the helper is built in testsupport/ beside the tests.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
          "testsupport/zka_test_child")
      .string();
}

std::vector<std::string> EnvironmentWith(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides) replaced = replaced || key == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [key, value] : overrides)
    if (!value.empty()) env.push_back(key + "=" + value);
  return env;
}

}  // namespace testsupport
