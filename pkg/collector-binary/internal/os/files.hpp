#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "os/environment.hpp"
#include "os/error.hpp"

namespace os {

// True when the path's metadata can be read (links followed); any failure counts as false.
bool FileExists(const std::string& path);

// Creates the file, which must not exist yet and is never reached through a link, with
// permission bits 0600, and writes the text.
Result<void> WriteFile(const std::string& path, const std::string& text);

// A private directory "k8s-deploy-<random>" (mode 0700) under TMPDIR or /tmp (links followed),
// removed with all it holds when Remove is called, the object ends, or a termination signal
// ends the tool. TMPDIR must be owned by the user or root, and carry the sticky bit when others
// may write to it: otherwise "TMPDIR "DIR" is writable by another user".
class TempDir {
 public:
  static Result<TempDir> Create(const Environment& env);
  // As above, with the numbers of the names drawn from random (lets tests force name clashes).
  static Result<TempDir> Create(const Environment& env, const std::function<uint32_t()>& random);
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  void Remove();

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace os
