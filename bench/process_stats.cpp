// Runs a command many times and reports the median of its own CPU time (its children
// excluded) and of its wall time. Own CPU time is read from the scheduler's account of the
// process after it has exited but before it is reaped, so the time of the programs it started
// is not in it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
  double cpuMs;
  double wallMs;
};

bool RunOnce(char** argv, Sample& sample) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) return false;
  auto end = std::chrono::steady_clock::now();
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long onCpuNs = 0;
  schedstat >> onCpuNs;
  int status;
  waitpid(pid, &status, 0);
  sample.cpuMs = static_cast<double>(onCpuNs) / 1e6;
  sample.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  int runs = std::atoi(argv[1]);
  std::vector<double> cpu, wall;
  for (int i = 0; i < runs; ++i) {
    Sample sample;
    if (!RunOnce(argv + 2, sample)) {
      std::fprintf(stderr, "%s failed\n", argv[2]);
      return 1;
    }
    cpu.push_back(sample.cpuMs);
    wall.push_back(sample.wallMs);
  }
  std::printf("%.3f %.3f\n", Median(cpu), Median(wall));
  return 0;
}
