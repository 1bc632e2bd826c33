#include "os/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "os/fd.hpp"
#include "os/termination.hpp"
#include "text/go_quote.hpp"

namespace os {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> WriteFile(const std::string& path, const std::string& text) {
  // Never through a link and never into a file someone put there first: the text may be a
  // secret, and the folder it goes to is the caller's own.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  if (int err = WriteAll(fd.get(), text)) return Fail("write " + path + ": " + ErrnoText(err));
  if (int err = fd.Close()) return Fail("close " + path + ": " + ErrnoText(err));
  return {};
}

Result<TempDir> TempDir::Create(const Environment& env) {
  std::mt19937 random(std::random_device{}());
  return Create(env, [&random] { return static_cast<uint32_t>(random()); });
}

Result<TempDir> TempDir::Create(const Environment& env, const std::function<uint32_t()>& random) {
  std::string parent = env.Get("TMPDIR");
  if (parent.empty()) parent = "/tmp";
  // The checks below hold for the folder itself, not for a link someone could turn elsewhere.
  char resolved[PATH_MAX];
  if (!::realpath(parent.c_str(), resolved))
    return Fail("stat " + parent + ": " + ErrnoText(errno));
  struct stat st;
  if (::stat(resolved, &st) != 0) return Fail("stat " + parent + ": " + ErrnoText(errno));
  // Anyone else who may rename entries in it could swap the folder for a link between its
  // creation and the write, and have the manifest written where they choose.
  bool ownedByUs = st.st_uid == ::geteuid() || st.st_uid == 0;
  bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!ownedByUs || (othersWrite && (st.st_mode & S_ISVTX) == 0))
    return Fail("TMPDIR " + text::GoQuote(parent) + " is writable by another user");

  std::string base = resolved;
  std::string prefix = base + (base.ends_with('/') ? "" : "/") + "k8s-deploy-";
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = prefix + std::to_string(random());
    // Published as it is made, so a termination signal never leaves it behind.
    TerminationSignalsHeld held;
    if (::mkdir(path.c_str(), 0700) == 0) {
      if (PublishFolder(path)) return TempDir(path);
      ::rmdir(path.c_str());
      return Fail("mkdir " + path + ": " + ErrnoText(ENAMETOOLONG));
    }
    int err = errno;
    if (err == EEXIST) continue;
    return Fail("mkdir " + path + ": " + ErrnoText(err));
  }
  return Fail("mkdirtemp " + prefix + "*: file already exists");
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() { Remove(); }

void TempDir::Remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  {
    TerminationSignalsHeld held;
    WithdrawFolder(path_);
  }
  path_.clear();
}

}  // namespace os
