#include "os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "os/fd.hpp"
#include "os/pidfd.hpp"
#include "os/process_group.hpp"
#include "os/termination.hpp"
#include "text/go_duration.hpp"
#include "text/go_quote.hpp"
#include "text/strings.hpp"

namespace os {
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

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) return true;
  // Some sandboxes refuse the check itself; the permission bits are the next best answer.
  if (errno == ENOSYS || errno == EPERM) return (st.st_mode & 0111) != 0;
  return false;
}

// Owns the spawn settings so every way out releases what was set up.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (attrReady_) posix_spawnattr_destroy(&attr);
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions);
  }
  // Standard input from the null device, standard output (and standard error when alsoStderr)
  // to stdoutFd unless it is -1, a process group of its own, default signal handling but for
  // what the caller had ignored, and nothing blocked. Returns 0 or the failing step's error
  // number.
  int Prepare(int stdoutFd, bool alsoStderr, int stderrFd = -1) {
    if (int rc = posix_spawn_file_actions_init(&actions)) return rc;
    actionsReady_ = true;
    if (int rc = posix_spawnattr_init(&attr)) return rc;
    attrReady_ = true;
    if (int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
      return rc;
    if (stdoutFd >= 0) {
      if (int rc = posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO)) return rc;
      if (alsoStderr)
        if (int rc = posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDERR_FILENO)) return rc;
    }
    if (stderrFd >= 0)
      if (int rc = posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO)) return rc;
    // Whatever the tool ignores, handles or holds off for itself must not leak into kubectl: a
    // child that ignores SIGPIPE, say, would not stop when its reader goes away. What the
    // tool's caller had ignored (nohup) was meant for kubectl too; it stays ignored in the tool
    // and so is inherited.
    sigset_t reset, none;
    sigfillset(&reset);
    sigset_t kept = SignalsKeptIgnored();
    for (int sig = 1; sig < NSIG; ++sig)
      if (sigismember(&kept, sig) == 1) sigdelset(&reset, sig);
    sigemptyset(&none);
    if (int rc = posix_spawnattr_setsigdefault(&attr, &reset)) return rc;
    if (int rc = posix_spawnattr_setsigmask(&attr, &none)) return rc;
    // Its own group, so that a time limit or a signal reaches what kubectl starts (credential
    // plugins) as well, while the terminal's Ctrl-C reaches only the tool, which passes it on.
    if (int rc = posix_spawnattr_setpgroup(&attr, 0)) return rc;
    return posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

 private:
  bool actionsReady_ = false;
  bool attrReady_ = false;
};

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

using Clock = std::chrono::steady_clock;

// Milliseconds for poll until the deadline, rounded up so the wait never ends early.
int PollTimeout(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > 1 << 30 ? 1 << 30 : static_cast<int>(left);
}

// How long the output of a child that has ended may still take to reach its end: what the child
// left behind may hold the pipe open.
constexpr std::chrono::seconds kOutputAfterEnd{1};
// How long a drained capture pipe is left to fill before it is read again; once the output is
// large (a listing of thousands of pods, which kubectl prints for seconds), longer, so that it is
// read in fewer and larger pieces, at the cost of at most that pause after its last line.
constexpr std::chrono::nanoseconds kGatherPause = std::chrono::milliseconds(2);
constexpr std::chrono::nanoseconds kLargeGatherPause = std::chrono::milliseconds(20);
constexpr size_t kLargeCapture = 64 * 1024;

// A started child, the leader of its own process group, published for the termination handler
// until it is reaped and what was left of its group has ended.
class Child {
 public:
  Child(pid_t pid, int pidfd, std::chrono::milliseconds grace)
      : pid_(pid), pidfd_(pidfd), grace_(grace.count()) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Reap(); }

  int pidfd() const { return pidfd_.get(); }
  int waitError() const { return waitError_; }

  // SIGTERM to the whole group, and SIGKILL when the child has not ended after the grace.
  void Stop() {
    TellGroupToEnd();
    if (!EndsBy(pidfd_.get(), restDeadline_)) ::kill(-pid_, SIGKILL);
  }

  // SIGTERM to the group, once: the rest of it gets until the grace has passed to end. Sent
  // while the child is not reaped, so its id cannot have passed to another group.
  void TellGroupToEnd() {
    if (restDeadline_ != 0) return;
    restDeadline_ = MonotonicMs() + grace_;
    SignalGroup(pid_, SIGTERM);
  }

  // Waits for the end and returns the wait status; -1 when waiting failed (see waitError). Then
  // waits for what is left of the group until the grace has passed, and kills it.
  int Reap() {
    if (pid_ <= 0) return status_;
    {
      // The handler must never signal or wait for a pid that is gone, so the child is
      // withdrawn before it is reaped and no signal can come in between.
      TerminationSignalsHeld held;
      WithdrawChild(pid_);
      int status = 0;
      int rc;
      while ((rc = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
      }
      status_ = rc < 0 ? -1 : status;
      waitError_ = rc < 0 ? errno : 0;
      pidfd_.Close();
    }
    AwaitGroupEnd(pid_, restDeadline_);
    {
      TerminationSignalsHeld held;
      WithdrawGroup(pid_);
    }
    pid_ = 0;
    return status_;
  }

 private:
  pid_t pid_;
  Fd pidfd_;
  long grace_;
  long restDeadline_ = 0;
  int status_ = -1;
  int waitError_ = 0;
};

// Reads the captured output until the child's end and the output's end, the deadline or the
// bound, whichever means the run is over. Once the child has ended, the rest of its group is
// told to end, and its output gets kOutputAfterEnd more to reach its end; what was read by then
// is the output.
enum class Outcome { kEnded, kTimedOut, kTooMuch };

// One pipe from the child: its bytes appended to a bounded capture, or cut into lines for a sink.
struct Reader {
  Fd* pipe;
  std::string* captured = nullptr;
  const std::function<void(std::string_view)>* sink = nullptr;
  std::string line = "";
  size_t dropped = 0;  // bytes of the current line past kLongestLine

  void Deliver(std::string_view bytes) {
    while (!bytes.empty()) {
      size_t newline = bytes.find('\n');
      std::string_view part =
          bytes.substr(0, newline == std::string_view::npos ? bytes.size() : newline + 1);
      size_t room = kLongestLine - std::min(line.size(), kLongestLine);
      line.append(part.substr(0, room));
      dropped += part.size() - std::min(part.size(), room);
      bytes.remove_prefix(part.size());
      if (newline != std::string_view::npos) Flush();
    }
  }
  void Flush() {
    if (line.empty()) return;
    if (dropped > 0 && line.back() != '\n') line += '\n';
    (*sink)(line);
    line.clear();
    dropped = 0;
  }
};

Outcome Watch(Child& child, std::vector<Reader>& readers, Clock::time_point deadline,
              size_t maxCaptured) {
  bool ended = false;
  std::array<char, 65536> buffer;
  const auto open = [&] {
    return std::ranges::any_of(readers, [](const Reader& r) { return r.pipe->get() >= 0; });
  };
  while (!ended || open()) {
    if (Clock::now() >= deadline) return ended ? Outcome::kEnded : Outcome::kTimedOut;
    std::array<pollfd, 3> fds;
    nfds_t count = 0;
    if (!ended) fds[count++] = {child.pidfd(), POLLIN, 0};
    for (const Reader& r : readers)
      if (r.pipe->get() >= 0) fds[count++] = {r.pipe->get(), POLLIN, 0};
    int ready = ::poll(fds.data(), count, PollTimeout(deadline));
    if (ready < 0 && errno != EINTR) return Outcome::kTimedOut;  // cannot wait any better
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == child.pidfd()) {
        ended = true;
        // A plugin or a job kubectl started may still hold the pipe: it is told to end, and
        // waited for only so long.
        child.TellGroupToEnd();
        deadline = std::min(deadline, Clock::now() + kOutputAfterEnd);
        continue;
      }
      Reader& reader = *std::ranges::find_if(
          readers, [&](const Reader& r) { return r.pipe->get() == fds[i].fd; });
      ssize_t n = ::read(reader.pipe->get(), buffer.data(), buffer.size());
      if (n > 0) {
        std::string_view bytes(buffer.data(), static_cast<size_t>(n));
        if (reader.sink) {
          reader.Deliver(bytes);
          continue;
        }
        std::string& captured = *reader.captured;
        if (captured.size() + bytes.size() > maxCaptured) return Outcome::kTooMuch;
        captured.append(bytes);
        // kubectl prints a listing a line at a time: woken for every line, the tool spent more
        // time switching in and out than reading. A drained pipe is left to fill for a moment.
        if (static_cast<size_t>(n) < buffer.size()) {
          timespec pause{
              0, (captured.size() > kLargeCapture ? kLargeGatherPause : kGatherPause).count()};
          ::nanosleep(&pause, nullptr);
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        reader.pipe->Close();
        if (reader.sink) reader.Flush();
      }
    }
  }
  for (Reader& reader : readers)
    if (reader.sink) reader.Flush();
  return Outcome::kEnded;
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
      // Normalised, so the paths in messages are free of doubled slashes from entries like
      // "/usr/bin/"; a relative entry stays relative and is refused below.
      std::string candidate =
          std::filesystem::path((dir.empty() ? "." : dir) + "/" + name).lexically_normal();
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

namespace {

// A child started with its output in a pipe (unless inherited) and, for line sinks, its
// standard error in another, published for the handler.
struct StartedChild {
  std::unique_ptr<Child> child;
  Fd readEnd, errReadEnd;
};

Result<StartedChild> StartChild(const std::string& path, const std::vector<std::string>& argv,
                                const std::vector<std::string>& env, ChildOutput output,
                                const SpawnLimits& limits, bool outLines, bool errLines,
                                bool dropErr = false) {
  const auto failedStart = [&path](int err) {
    return Fail("fork/exec " + path + ": " + ErrnoText(err));
  };
  // Close-on-exec, so no child holds a pipe open and the reads below see its end; only our end
  // is non-blocking, so the reads never block past the deadline.
  const auto makePipe = [](Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    return true;
  };
  Fd readEnd, writeEnd, errReadEnd, errWriteEnd;
  if ((output != ChildOutput::kInherit || outLines) && !makePipe(readEnd, writeEnd))
    return Fail("pipe: " + ErrnoText(errno));
  if (errLines && !makePipe(errReadEnd, errWriteEnd)) return Fail("pipe: " + ErrnoText(errno));
  if (dropErr) {
    errWriteEnd.Reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (errWriteEnd.get() < 0) return Fail("open /dev/null: " + ErrnoText(errno));
  }
  SpawnSetup setup;
  if (int rc =
          setup.Prepare(writeEnd.get(), output == ChildOutput::kCaptureBoth, errWriteEnd.get()))
    return failedStart(rc);

  std::vector<char*> cargv = CStrings(argv);
  std::vector<char*> cenv = CStrings(env);
  StartedChild started;
  {
    // A termination signal arriving now waits until the child is published, so it is passed
    // on rather than leaving an orphan behind.
    TerminationSignalsHeld held;
    pid_t pid = 0;
    int rc =
        ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, cargv.data(), cenv.data());
    if (rc != 0) return failedStart(rc);
    int pidfd = PidfdOpen(pid);
    const int err = pidfd < 0 ? errno : 0;
    if (pidfd < 0 || !PublishChild(pid, pidfd)) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      if (pidfd < 0) return Fail("pidfd_open: " + ErrnoText(err));
      ::close(pidfd);
      return Fail("fork/exec " + path + ": too many children at once");
    }
    started.child = std::make_unique<Child>(pid, pidfd, limits.grace);
  }
  writeEnd.Close();
  errWriteEnd.Close();
  started.readEnd = std::move(readEnd);
  started.errReadEnd = std::move(errReadEnd);
  return started;
}

}  // namespace

SpawnOutcome SpawnAndWaitKeepingOutput(const std::string& path,
                                       const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env, ChildOutput output,
                                       const SpawnLimits& limits, const LineSinks& sinks) {
  const bool outLines = output == ChildOutput::kInherit && sinks.out;
  const bool errLines = output != ChildOutput::kCaptureBoth && sinks.err;
  Result<StartedChild> started = StartChild(path, argv, env, output, limits, outLines, errLines);
  if (!started) return {"", std::unexpected(started.error())};
  std::unique_ptr<Child>& child = started->child;
  Fd& readEnd = started->readEnd;
  Fd& errReadEnd = started->errReadEnd;

  const std::string& name = argv.empty() ? path : argv[0];
  std::string captured;
  std::vector<Reader> readers;
  if (readEnd.get() >= 0)
    readers.push_back(outLines ? Reader{&readEnd, nullptr, &sinks.out}
                               : Reader{&readEnd, &captured});
  if (errReadEnd.get() >= 0) readers.push_back(Reader{&errReadEnd, nullptr, &sinks.err});
  Outcome outcome = Watch(*child, readers, Clock::now() + limits.time, limits.maxCaptured);
  // Nothing more is read once the run is over: the rest of the output goes nowhere.
  readEnd.Close();
  errReadEnd.Close();
  if (outcome != Outcome::kEnded) child->Stop();
  int status = child->Reap();
  if (outcome == Outcome::kTimedOut)
    return {std::move(captured), Fail(name + " timed out after " + text::GoDuration(limits.time))};
  if (outcome == Outcome::kTooMuch)
    return {std::move(captured),
            Fail(name + " output exceeds " + text::SizeText(limits.maxCaptured))};
  if (status < 0) return {std::move(captured), Fail("wait: " + ErrnoText(child->waitError()))};
  if (std::string why = WaitStatusText(status); !why.empty())
    return {std::move(captured), Fail(why)};
  return {std::move(captured), {}};
}

Result<std::string> SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, ChildOutput output,
                                 const SpawnLimits& limits) {
  SpawnOutcome outcome = SpawnAndWaitKeepingOutput(path, argv, env, output, limits);
  if (!outcome.ended) return std::unexpected(outcome.ended.error());
  return std::move(outcome.output);
}

namespace {

class Ended : public LineWatch {
 public:
  explicit Ended(Result<void> ended) : ended_(std::move(ended)) {}
  LineEvent Next(std::chrono::milliseconds) override {
    return {LineEvent::Kind::kEnded, "", ended_};
  }

 private:
  Result<void> ended_;
};

class ChildLineWatch : public LineWatch {
 public:
  ChildLineWatch(StartedChild started, std::string name, const SpawnLimits& limits)
      : child_(std::move(started.child)),
        pipe_(std::move(started.readEnd)),
        name_(std::move(name)),
        limits_(limits),
        deadline_(Clock::now() + limits.time) {}
  ~ChildLineWatch() override {
    if (end_) return;
    pipe_.Close();
    child_->Stop();
    child_->Reap();
  }

  LineEvent Next(std::chrono::milliseconds wait) override {
    if (end_) return {LineEvent::Kind::kEnded, "", *end_};
    const Clock::time_point until = std::min(Clock::now() + wait, deadline_);
    std::array<char, 65536> buffer;
    while (true) {
      const size_t newline = pending_.find('\n');
      if (std::min(newline, pending_.size()) > limits_.maxCaptured)
        return Finish(Fail(name_ + " output line exceeds " + text::SizeText(limits_.maxCaptured)),
                      true);
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return {LineEvent::Kind::kLine, std::move(line), {}};
      }
      if (pipe_.get() < 0 && childEnded_) {
        if (!pending_.empty()) return {LineEvent::Kind::kLine, std::exchange(pending_, ""), {}};
        return Finish({}, false);
      }
      const Clock::time_point now = Clock::now();
      if (now >= deadline_)
        return Finish(Fail(name_ + " timed out after " + text::GoDuration(limits_.time)),
                      !childEnded_);
      if (now >= until) return {LineEvent::Kind::kQuiet, "", {}};
      std::array<pollfd, 2> fds;
      nfds_t count = 0;
      if (!childEnded_) fds[count++] = {child_->pidfd(), POLLIN, 0};
      if (pipe_.get() >= 0) fds[count++] = {pipe_.get(), POLLIN, 0};
      int ready = ::poll(fds.data(), count, PollTimeout(until));
      if (ready < 0 && errno != EINTR) return Finish(Fail("poll: " + ErrnoText(errno)), true);
      for (nfds_t i = 0; ready > 0 && i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == child_->pidfd()) {
          childEnded_ = true;
          // What it left behind may hold the pipe: it is told to end, and waited for so long.
          child_->TellGroupToEnd();
          deadline_ = std::min(deadline_, Clock::now() + kOutputAfterEnd);
          continue;
        }
        ssize_t n = ::read(pipe_.get(), buffer.data(), buffer.size());
        if (n > 0)
          pending_.append(buffer.data(), static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
          pipe_.Close();
      }
    }
  }

 private:
  // Ends the run (stopping the child first when it still runs) and keeps how it ended; a
  // failure of the run itself wins over the child's exit status.
  LineEvent Finish(Result<void> ended, bool stop) {
    pipe_.Close();
    if (stop) child_->Stop();
    int status = child_->Reap();
    if (ended && status < 0) ended = Fail("wait: " + ErrnoText(child_->waitError()));
    if (ended)
      if (std::string why = WaitStatusText(status); !why.empty()) ended = Fail(why);
    end_ = ended;
    return {LineEvent::Kind::kEnded, "", *end_};
  }

  std::unique_ptr<Child> child_;
  Fd pipe_;
  std::string name_;
  SpawnLimits limits_;
  Clock::time_point deadline_;
  std::string pending_;
  bool childEnded_ = false;
  std::optional<Result<void>> end_;
};

}  // namespace

std::unique_ptr<LineWatch> EndedWatch(Error error) {
  return std::make_unique<Ended>(std::unexpected(std::move(error)));
}

std::unique_ptr<LineWatch> SpawnLineWatch(const std::string& path,
                                          const std::vector<std::string>& argv,
                                          const std::vector<std::string>& env,
                                          const SpawnLimits& limits) {
  Result<StartedChild> started =
      StartChild(path, argv, env, ChildOutput::kCapture, limits, false, false, true);
  if (!started) return EndedWatch(started.error());
  return std::make_unique<ChildLineWatch>(std::move(*started), argv.empty() ? path : argv[0],
                                          limits);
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

}  // namespace os
