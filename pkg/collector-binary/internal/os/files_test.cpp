/*
 * Exercises file creation and temporary directories on the real file system, since the rules
 * tested concern permission bits, links and owners. Apart from the fallback to /tmp, the tests
 * work inside a ScratchDir and hand TMPDIR in through a MapEnvironment. Failures are checked by
 * their message, which pins both the step that failed and the reason. Umask, file size limit and
 * signal handling belong to the whole process, so tests that change them put them back.
 */
#include "os/files.hpp"

#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/map_environment.hpp"
#include "testsupport/scratch_dir.hpp"

namespace os {
namespace {

namespace fs = std::filesystem;
using testing::MatchesRegex;

// Includes the setuid, setgid and sticky bits but not the file type. A failed stat gives 0, which
// matches none of the modes expected here.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets the umask for a scope. The call that sets a mask also returns the old one, which the
// destructor puts back.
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
  // stat follows links, so "/dangling" fails on its missing target, and "/file/below" fails
  // because "/file" is not a directory.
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

TEST(WriteFileTest, CreatesANewFileThatOnlyItsOwnerCanRead) {
  testsupport::ScratchDir scratch;
  // None of these masks takes a bit from 0600, and 000 shows that the mode comes from the open
  // call rather than from the mask.
  for (mode_t mask : {000, 022, 077}) {
    WithUmask withMask(mask);
    // Each turn needs a name of its own, as WriteFile refuses an existing file. The mask is
    // printed in decimal: 022 gives "18".
    const std::string path = scratch.path() + "/k8s-agent.yaml" + std::to_string(mask);
    ASSERT_TRUE(WriteFile(path, "a text\n"));
    EXPECT_EQ(ModeOf(path), 0600u) << mask;
    EXPECT_EQ(testsupport::ReadFile(path), "a text\n");
  }
}

TEST(WriteFileTest, NeverWritesIntoAFileOrThroughALinkThatIsAlreadyThere) {
  testsupport::ScratchDir scratch;
  const std::string target = scratch.Write("target", "precious\n");
  const std::string planted = scratch.path() + "/k8s-agent.yaml";
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"an existing file", [&] { scratch.Write("k8s-agent.yaml", "precious\n"); }},
      {"a link to a file", [&] { fs::create_symlink(target, planted); }},
      {"a dangling link", [&] { fs::create_symlink(scratch.path() + "/new", planted); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    Result<void> written = WriteFile(planted, "token\n");
    // With O_CREAT and O_EXCL, open reports a link as existing without following it, even a
    // dangling one, so the three cases share one message.
    EXPECT_EQ(written ? "" : written.error().message, "open " + planted + ": file exists");
    EXPECT_EQ(testsupport::ReadFile(target), "precious\n");
    EXPECT_FALSE(FileExists(scratch.path() + "/new"));
    // Only the first case leaves a regular file here; for a link to a file, the check on target
    // has covered the content.
    if (!fs::is_symlink(planted)) {
      EXPECT_EQ(testsupport::ReadFile(planted), "precious\n");
    }
    // Removes a link itself and not its target, which frees the name for the next case.
    fs::remove(planted);
  }
}

TEST(WriteFileTest, ReportsTheFailedStepAndTheReason) {
  testsupport::ScratchDir scratch;
  const std::string missing = scratch.path() + "/missing/k8s-agent.yaml";
  EXPECT_EQ(WriteFile(missing, "x").error().message,
            "open " + missing + ": no such file or directory");
  // The directory already exists, so O_EXCL gives this reason rather than "is a directory".
  EXPECT_EQ(WriteFile(scratch.path(), "x").error().message,
            "open " + scratch.path() + ": file exists");
  // A size limit of one byte: the first write is cut short, the one for the rest fails.
  const std::string big = scratch.path() + "/big";
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, savedAction;
  // Crossing the limit raises SIGXFSZ, which by default ends the process. While it is ignored,
  // write fails with EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &savedAction);
  // Only the soft limit is lowered. Keeping the hard one lets the saved limit be restored without
  // privileges.
  rlimit tiny{1, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  Result<void> written = WriteFile(big, "xy");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &savedAction, nullptr);
  // Checked only after the limit is restored, since a failure report going to a file would run
  // into it too.
  EXPECT_EQ(written ? "" : written.error().message, "write " + big + ": file too large");
  // The partial file stays: WriteFile does not delete what it created when a write fails.
  EXPECT_EQ(testsupport::ReadFile(big), "x");
}

TEST(TempDirTest, CreatesAPrivateDirectoryUnderTmpdirAndRemovesItWithItsContent) {
  testsupport::ScratchDir scratch;
  WithUmask mask(022);
  // A trailing slash must not show up doubled in the directory's path.
  for (const std::string& tmpdir : {scratch.path(), scratch.path() + "/"}) {
    Result<TempDir> dir = TempDir::Create(testsupport::MapEnvironment({{"TMPDIR", tmpdir}}));
    ASSERT_TRUE(dir) << dir.error().message;
    const std::string path = dir->path();
    EXPECT_THAT(path, MatchesRegex(scratch.path() + "/k8s-deploy-[0-9]+"));
    // The name ends in a 32-bit number, so it can be at most 4294967295.
    EXPECT_LE(std::stoull(path.substr(path.rfind('-') + 1)), 4294967295ull);
    EXPECT_EQ(ModeOf(path), 0700u);
    ASSERT_TRUE(WriteFile(path + "/k8s-agent.yaml", "token"));
    fs::create_directory(path + "/sub");
    dir->Remove();
    EXPECT_FALSE(FileExists(path));
    // The cleared path makes the destructor's own Remove return at once.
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
    // The move clears the path held in dir, so only moved still has a directory to remove.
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
  // Two draws hit the existing folder and the third is free. It is the largest uint32_t, so the
  // name also shows that the number is printed unsigned. A fourth draw would make at() throw.
  std::vector<uint32_t> draws = {7, 7, 4294967295u};
  size_t next = 0;
  Result<TempDir> dir = TempDir::Create(env, [&] { return draws.at(next++); });
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(dir->path(), scratch.path() + "/k8s-deploy-4294967295");

  int calls = 0;
  Result<TempDir> stuck = TempDir::Create(env, [&] {
    ++calls;
    return 7u;
  });
  // One draw per attempt, and the search gives up after 10000 of them.
  EXPECT_EQ(calls, 10000);
  EXPECT_EQ(stuck.error().message,
            "mkdirtemp " + scratch.path() + "/k8s-deploy-*: file already exists");
}

TEST(TempDirTest, ReportsWhyItCannotBeCreated) {
  testsupport::ScratchDir scratch;
  const std::string file = scratch.Write("file", "");
  EXPECT_EQ(TempDir::Create(testsupport::MapEnvironment({{"TMPDIR", scratch.path() + "/missing"}}))
                .error()
                .message,
            "stat " + scratch.path() + "/missing: no such file or directory");
  // The checks before mkdir look at owner and mode but not at the type, so a plain file is only
  // refused by mkdir itself.
  EXPECT_THAT(TempDir::Create(testsupport::MapEnvironment({{"TMPDIR", file}})).error().message,
              MatchesRegex("mkdir " + file + "/k8s-deploy-[0-9]+: not a directory"));
}

// Makes a folder with exactly these permission bits (and owner, when given).
std::string Folder(const testsupport::ScratchDir& scratch, const std::string& name, mode_t mode,
                   std::optional<uid_t> owner = std::nullopt) {
  const std::string path = scratch.path() + "/" + name;
  // The umask applies to this creation, so the exact bits are set by chmod afterwards.
  fs::create_directory(path);
  // A group of -1 leaves the group unchanged. The empty result tells the caller that the owner
  // could not be set.
  if (owner && ::chown(path.c_str(), *owner, static_cast<gid_t>(-1)) != 0) return "";
  ::chmod(path.c_str(), mode);
  return path;
}

TEST(TempDirTest, RefusesATmpdirThatAnotherUserCanWriteTo) {
  testsupport::ScratchDir scratch;
  const std::string open = Folder(scratch, "open", 0777);
  // Others may add entries here, but the sticky bit keeps them from renaming ours, so this one is
  // accepted.
  const std::string sticky = Folder(scratch, "sticky", 01777);
  const std::string group = Folder(scratch, "group", 0770);
  const std::string mine = Folder(scratch, "mine", 0755);
  fs::create_directory_symlink(open, scratch.path() + "/to-open");
  fs::create_directory_symlink(mine, scratch.path() + "/to-mine");
  struct Case {
    // The parent is where the new directory must appear, with links resolved; it is empty when
    // TMPDIR is refused. Errors quote TMPDIR as it was given.
    std::string tmpdir, parent, error;
  };
  const std::vector<Case> cases = {
      {open, "", "TMPDIR \"" + open + "\" is writable by another user"},
      {group, "", "TMPDIR \"" + group + "\" is writable by another user"},
      {scratch.path() + "/to-open", "",
       "TMPDIR \"" + scratch.path() + "/to-open\" is writable by another user"},
      {sticky, sticky, ""},
      {mine, mine, ""},
      // Made where the link points, so the checked folder is the one used.
      {scratch.path() + "/to-mine", mine, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    Result<TempDir> dir = TempDir::Create(testsupport::MapEnvironment({{"TMPDIR", c.tmpdir}}));
    EXPECT_EQ(dir ? "" : dir.error().message, c.error);
    if (dir) {
      EXPECT_THAT(dir->path(), MatchesRegex(c.parent + "/k8s-deploy-[0-9]+"));
    }
  }
  // Refusal comes before mkdir, so neither the direct path nor the link to it may leave anything
  // behind.
  EXPECT_TRUE(scratch.List("open").empty());
}

TEST(TempDirTest, RefusesATmpdirOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  testsupport::ScratchDir scratch;
  const uid_t nobody = 65534;
  // Both modes are accepted for a folder of the user or root, so the owner alone causes the
  // refusal.
  for (mode_t mode : {0755, 01777}) {
    const std::string theirs = Folder(scratch, "theirs" + std::to_string(mode), mode, nobody);
    ASSERT_FALSE(theirs.empty());
    Result<TempDir> dir = TempDir::Create(testsupport::MapEnvironment({{"TMPDIR", theirs}}));
    EXPECT_EQ(dir ? "" : dir.error().message,
              "TMPDIR \"" + theirs + "\" is writable by another user");
  }
}

}  // namespace
}  // namespace os
