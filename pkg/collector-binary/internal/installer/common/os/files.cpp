/*
 * Checks whether a path exists, writes whole files, and makes temporary directories that go away
 * with their owner. Failures come back as a Result whose message names the step, the path and the
 * system's reason. TempDir::Create draws random names until mkdir accepts one. A non-empty path_
 * then marks ownership of the directory, and both Remove and a move clear it.
 */
#include "installer/common/os/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

namespace installer {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> WriteFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno and the message would then give the wrong
      // reason.
      int saved = errno;
      ::close(fd);
      return Fail("write " + path + ": " + ErrnoText(saved));
    }
    // write may take only part of the text: after 3 of 10 bytes the loop goes on with the other 7.
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return Fail("close " + path + ": " + ErrnoText(errno));
  return {};
}

Result<TempDir> TempDir::Create(const Environment& env) {
  std::mt19937 random(std::random_device{}());
  return Create(env, [&random] { return static_cast<uint32_t>(random()); });
}

Result<TempDir> TempDir::Create(const Environment& env, const std::function<uint32_t()>& random) {
  std::string parent = env.Get("TMPDIR");
  if (parent.empty()) parent = "/tmp";
  std::string prefix = parent + (parent.ends_with('/') ? "" : "/") + "k8s-deploy-";
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = prefix + std::to_string(random());
    // mkdir tests and claims the name in one step, so a directory that already exists is not
    // adopted.
    if (::mkdir(path.c_str(), 0700) == 0) return TempDir(path);
    int err = errno;
    if (err == EEXIST) continue;
    // A missing TMPDIR is the likely mistake; name it rather than the directory inside it.
    struct stat st;
    if (err == ENOENT && ::stat(parent.c_str(), &st) != 0 && errno == ENOENT)
      return Fail("stat " + parent + ": " + ErrnoText(ENOENT));
    return Fail("mkdir " + path + ": " + ErrnoText(err));
  }
  return Fail("mkdirtemp " + prefix + "*: file already exists");
}

// A moved-from string has no guaranteed value, so it is cleared; otherwise both destructors could
// remove the directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() { Remove(); }

void TempDir::Remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace installer
