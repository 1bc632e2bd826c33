/*
 * Checks the file helpers against the real file system, mostly inside a scratch directory made for
 * each test. The umask is pinned where file modes are compared, and TMPDIR comes from a map, so
 * results do not depend on the caller's environment. Exact error texts are compared, including
 * which step they blame. Name clashes are produced by handing TempDir::Create a scripted number
 * source in place of the random one.
 */
#include "installer/common/os/files.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/map_environment.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::MatchesRegex;

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. A path
// that cannot be read gives 0, which matches none of the modes expected below.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The umask belongs to the whole process, so the old one is put back at the end of the scope;
// otherwise it would leak into later tests.
class WithUmask {
 public:
  explicit WithUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~WithUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(FileExistsTest, TrueWhenTheMetadataCanBeRead) {
  testsupport::ScratchDir scratch;
  const std::string file = scratch.Write("file", "x");
  fs::create_directory(scratch.path() + "/dir");
  fs::create_symlink(file, scratch.path() + "/link");
  fs::create_symlink(scratch.path() + "/missing", scratch.path() + "/dangling");
  struct Case {
    std::string path;
    bool exists;
  };
  // stat follows links, so a link counts as existing only if its target does. "/file/below" fails
  // because a plain file stands where a directory is needed, and that too must read as absent.
  for (const Case& c : std::vector<Case>{{"/file", true},
                                         {"/dir", true},
                                         {"/link", true},
                                         {"/dangling", false},
                                         {"/missing", false},
                                         {"/file/below", false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(scratch.path() + c.path), c.exists);
  }
  EXPECT_FALSE(FileExists(""));
}

TEST(WriteFileTest, CreatesOrTruncatesWithTheUsualPermissions) {
  testsupport::ScratchDir scratch;
  const std::string path = scratch.path() + "/k8s-agent.yaml";
  {
    WithUmask mask(022);
    ASSERT_TRUE(WriteFile(path, "a long first text\n"));
    EXPECT_EQ(ModeOf(path), 0644u);
    // The second text is shorter than the first, so leftover bytes would show if the file were not
    // truncated.
    ASSERT_TRUE(WriteFile(path, "short\n"));
    EXPECT_EQ(testsupport::ReadFile(path), "short\n");
  }
  {
    // The umask takes bits away from the requested mode: 0644 without the bits of 077 leaves 0600.
    WithUmask mask(077);
    const std::string strict = scratch.path() + "/strict";
    ASSERT_TRUE(WriteFile(strict, ""));
    EXPECT_EQ(ModeOf(strict), 0600u);
  }
}

TEST(WriteFileTest, ReportsTheFailedStepAndTheReason) {
  testsupport::ScratchDir scratch;
  const std::string missing = scratch.path() + "/missing/k8s-agent.yaml";
  EXPECT_EQ(WriteFile(missing, "x").error().message,
            "open " + missing + ": no such file or directory");
  EXPECT_EQ(WriteFile(scratch.path(), "x").error().message,
            "open " + scratch.path() + ": is a directory");
  // This device opens normally but refuses writes for lack of space, which gets past the open step
  // and into the write error. Skipped on systems without it.
  if (FileExists("/dev/full")) {
    EXPECT_EQ(WriteFile("/dev/full", "x").error().message,
              "write /dev/full: no space left on device");
  }
}

TEST(TempDirTest, CreatesAPrivateDirectoryUnderTmpdirAndRemovesItWithItsContent) {
  testsupport::ScratchDir scratch;
  WithUmask mask(022);
  // With or without a closing slash on TMPDIR, exactly one slash must stand before the directory
  // name.
  for (const std::string& tmpdir : {scratch.path(), scratch.path() + "/"}) {
    Result<TempDir> dir = TempDir::Create(testsupport::MapEnvironment({{"TMPDIR", tmpdir}}));
    ASSERT_TRUE(dir) << dir.error().message;
    const std::string path = dir->path();
    EXPECT_THAT(path, MatchesRegex(scratch.path() + "/k8s-deploy-[0-9]+"));
    // The number must fit in 32 bits, the range of one draw.
    EXPECT_LE(std::stoull(path.substr(path.rfind('-') + 1)), 4294967295ull);
    EXPECT_EQ(ModeOf(path), 0700u);
    ASSERT_TRUE(WriteFile(path + "/k8s-agent.yaml", "token"));
    fs::create_directory(path + "/sub");
    dir->Remove();
    EXPECT_FALSE(FileExists(path));
    // The cleared path makes the destructor's own Remove do nothing.
    EXPECT_EQ(dir->path(), "");
  }
  EXPECT_TRUE(scratch.List().empty());
}

TEST(TempDirTest, IsRemovedWhenItsLastOwnerEnds) {
  testsupport::ScratchDir scratch;
  std::string path;
  {
    Result<TempDir> dir =
        TempDir::Create(testsupport::MapEnvironment({{"TMPDIR", scratch.path()}}));
    ASSERT_TRUE(dir);
    // Ownership passes to moved, which is declared inside the block, so the directory must last
    // until the closing brace and no longer.
    TempDir moved = std::move(*dir);
    path = moved.path();
    dir = Fail("gone");  // the moved-from object ends first and must leave the directory
    EXPECT_TRUE(FileExists(path));
  }
  EXPECT_FALSE(FileExists(path));
}

TEST(TempDirTest, FallsBackToTmp) {
  Result<TempDir> dir = TempDir::Create(testsupport::MapEnvironment());
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_THAT(dir->path(), MatchesRegex("/tmp/k8s-deploy-[0-9]+"));
}

TEST(TempDirTest, DrawsAnotherNameWhenOneIsTaken) {
  testsupport::ScratchDir scratch;
  fs::create_directory(scratch.path() + "/k8s-deploy-7");
  testsupport::MapEnvironment env({{"TMPDIR", scratch.path()}});
  // The first 7 meets the existing directory, as does the second, and the third draw succeeds. A
  // fourth would make at() throw. The largest 32-bit value also shows that the number is printed
  // unsigned.
  std::vector<uint32_t> draws = {7, 7, 4294967295u};
  size_t next = 0;
  Result<TempDir> dir = TempDir::Create(env, [&] { return draws.at(next++); });
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(dir->path(), scratch.path() + "/k8s-deploy-4294967295");

  int calls = 0;
  // A source that repeats 7 can never find a free name, so this runs the loop to its limit and
  // reaches the final error.
  Result<TempDir> stuck = TempDir::Create(env, [&] {
    ++calls;
    return 7u;
  });
  EXPECT_EQ(calls, 10000);
  EXPECT_EQ(stuck.error().message,
            "mkdirtemp " + scratch.path() + "/k8s-deploy-*: file already exists");
}

TEST(TempDirTest, ReportsWhyItCannotBeCreated) {
  testsupport::ScratchDir scratch;
  const std::string file = scratch.Write("file", "");
  // mkdir only reports that something is missing; the second stat finds it is TMPDIR itself, so
  // the message names that.
  EXPECT_EQ(TempDir::Create(testsupport::MapEnvironment({{"TMPDIR", scratch.path() + "/missing"}}))
                .error()
                .message,
            "stat " + scratch.path() + "/missing: no such file or directory");
  // Here TMPDIR exists but is a file, so the error is not the missing-directory one and the
  // message keeps the full path that mkdir was given.
  EXPECT_THAT(TempDir::Create(testsupport::MapEnvironment({{"TMPDIR", file}})).error().message,
              MatchesRegex("mkdir " + file + "/k8s-deploy-[0-9]+: not a directory"));
}

}  // namespace
}  // namespace installer
