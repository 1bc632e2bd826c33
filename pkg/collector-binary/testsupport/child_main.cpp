// A child program for the command runner's tests; what it does is chosen by its arguments:
//   exit N         exit with status N
//   signal N       end by signal N, with core dumps off
//   core DIR       abort with core dumps allowed, the core (if any) landing in DIR
//   interleave     write "out 1", "err 1", "out 2", "err 2" alternately to stdout and stderr
//   flood BYTES    write BYTES bytes of a repeating alphabet to stdout
//   stdin          print "eof" when the first read of standard input finds its end
//   env NAME       print every NAME=... entry of the environment, or "<unset>"
//   args           print every argument, argv[0] included, one per line
//   cwd            print the working directory
//   sigstate       print the ignored and the blocked signals
//   sleep MS       sleep MS milliseconds, then exit 0
//   trap FILE [ignore]
//                  write "pid N" to FILE, then wait for ever; each SIGINT, SIGTERM, SIGHUP or
//                  SIGQUIT is appended to FILE as its number and ends the program by that signal,
//                  or with "ignore" is only recorded
//   signal-parent SIG FILE
//                  as trap FILE, after sending SIG to the parent
//   grandchild FILE
//                  start a grandchild that shares standard output and sleeps a minute, write its
//                  pid to FILE, then wait for ever
//   leave FILE [ignore]
//                  start a grandchild that shares standard output and sleeps a minute (with
//                  "ignore", ignoring SIGTERM), write its pid to FILE, print "answer" and exit 0
// Output goes through write(2), never a stdio buffer, so its order is what the tests see.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern char** environ;

namespace {

void Write(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::_Exit(98);
    done += static_cast<size_t>(n);
  }
}

void SetCoreLimit(bool allow) {
  rlimit limit;
  ::getrlimit(RLIMIT_CORE, &limit);
  limit.rlim_cur = allow ? limit.rlim_max : 0;
  ::setrlimit(RLIMIT_CORE, &limit);
}

[[noreturn]] void DieBy(int sig) {
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  std::_Exit(97);
}

std::string SignalList(bool (*matches)(int)) {
  std::string list;
  for (int sig = 1; sig < 32; ++sig)
    if (matches(sig)) list += " " + std::to_string(sig);
  return list;
}

const char* trapFile = nullptr;
bool trapIgnores = false;

void Append(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) std::_Exit(94);
  Write(fd, text);
  ::close(fd);
}

void OnTrappedSignal(int sig) {
  char line[8];
  int n = 0;
  if (sig >= 10) line[n++] = static_cast<char>('0' + sig / 10);
  line[n++] = static_cast<char>('0' + sig % 10);
  line[n++] = '\n';
  int fd = ::open(trapFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t ignored = ::write(fd, line, static_cast<size_t>(n));
    ::close(fd);
  }
  if (!trapIgnores) DieBy(sig);
}

[[noreturn]] void WaitForEver() {
  for (;;) ::pause();
}

void Trap(const char* file, bool ignore) {
  trapFile = file;
  trapIgnores = ignore;
  Append(file, "pid " + std::to_string(::getpid()) + "\n");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action {};
    action.sa_handler = OnTrappedSignal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  std::string arg = argc > 2 ? argv[2] : "";

  if (mode == "exit") return std::atoi(arg.c_str());
  if (mode == "signal") {
    SetCoreLimit(false);
    DieBy(std::atoi(arg.c_str()));
  }
  if (mode == "core") {
    if (::chdir(arg.c_str()) != 0) return 96;
    SetCoreLimit(true);
    DieBy(SIGABRT);
  }
  if (mode == "interleave") {
    Write(1, "out 1\n");
    Write(2, "err 1\n");
    Write(1, "out 2\n");
    Write(2, "err 2\n");
    return 0;
  }
  if (mode == "flood") {
    std::string chunk;
    size_t total = std::strtoul(arg.c_str(), nullptr, 10);
    for (size_t i = 0; i < total; ++i) {
      chunk += static_cast<char>('a' + i % 26);
      if (chunk.size() == 4096 || i + 1 == total) {
        Write(1, chunk);
        chunk.clear();
      }
    }
    return 0;
  }
  if (mode == "stdin") {
    char c;
    ssize_t n = ::read(0, &c, 1);
    Write(1, n == 0 ? "eof\n" : n > 0 ? "data\n" : "error\n");
    return 0;
  }
  if (mode == "env") {
    std::string found;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).starts_with(arg + "=")) found += std::string(*e) + "\n";
    Write(1, found.empty() ? "<unset>\n" : found);
    return 0;
  }
  if (mode == "args") {
    for (int i = 0; i < argc; ++i) Write(1, std::string(argv[i]) + "\n");
    return 0;
  }
  if (mode == "cwd") {
    char dir[4096];
    if (!::getcwd(dir, sizeof dir)) return 95;
    Write(1, std::string(dir) + "\n");
    return 0;
  }
  if (mode == "sigstate") {
    Write(1, "ignored:" + SignalList([](int sig) {
               struct sigaction action;
               return sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
             }) + "\n");
    Write(1, "blocked:" + SignalList([](int sig) {
               sigset_t set;
               sigprocmask(SIG_BLOCK, nullptr, &set);
               return sigismember(&set, sig) == 1;
             }) + "\n");
    return 0;
  }
  if (mode == "sleep") {
    long ms = std::atol(arg.c_str());
    timespec left{ms / 1000, ms % 1000 * 1000000};
    while (::nanosleep(&left, &left) != 0) {
    }
    return 0;
  }
  if (mode == "trap") {
    Trap(arg.c_str(), argc > 3 && std::string(argv[3]) == "ignore");
    WaitForEver();
  }
  if (mode == "signal-parent" && argc > 3) {
    Trap(argv[3], false);
    ::kill(::getppid(), std::atoi(arg.c_str()));
    WaitForEver();
  }
  if (mode == "grandchild") {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::sleep(60);
      std::_Exit(0);
    }
    Append(arg.c_str(), std::to_string(pid) + "\n");
    WaitForEver();
  }
  if (mode == "leave") {
    if (argc > 3 && std::string(argv[3]) == "ignore") std::signal(SIGTERM, SIG_IGN);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::sleep(60);
      std::_Exit(0);
    }
    Append(arg.c_str(), std::to_string(pid) + "\n");
    Write(1, "answer\n");
    return 0;
  }
  // lines MS END LINE...: each line, MS milliseconds apart, then the exit status END, or with
  // END "stay" no end at all.
  if (mode == "lines" && argc > 3) {
    long ms = std::atol(arg.c_str());
    for (int i = 4; i < argc; ++i) {
      Write(1, std::string(argv[i]) + "\n");
      timespec left{ms / 1000, ms % 1000 * 1000000};
      while (::nanosleep(&left, &left) != 0) {
      }
    }
    if (std::string(argv[3]) == "stay") WaitForEver();
    return std::atoi(argv[3]);
  }
  Write(2, "zka_test_child: unknown mode \"" + mode + "\"\n");
  return 99;
}
