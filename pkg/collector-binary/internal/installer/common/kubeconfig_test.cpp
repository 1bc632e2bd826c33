#include "installer/common/kubeconfig.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installer/common/screen_lines.hpp"
#include "testsupport/fakes.hpp"
#include "testsupport/map_environment.hpp"
#include "testsupport/scratch_dir.hpp"

namespace installer {
namespace {

struct ChainCase {
  const char* name;
  std::vector<std::string> files;  // created below the scratch directory
  std::map<std::string, std::string> vars;
  std::string override;
  std::vector<std::string> fallbacks;
  std::string found;  // "" when nothing is found
  bool announced;     // the sudo-user line names the found file
};

// "$S" stands for the scratch directory; "$U" for a SUDO_USER whose "/home/" + name leads into
// it (/home/../<scratch>/user).
const std::vector<ChainCase> kCases = {
    {"nothing anywhere", {}, {{"HOME", "$S/home"}}, "", {"$S/admin.conf"}, "", false},
    {"override first",
     {"given", "env", "sudohome/.kube/config", "home/.kube/config"},
     {{"KUBECONFIG", "$S/env"},
      {"SUDO_USER", "alice"},
      {"SUDO_HOME", "$S/sudohome"},
      {"HOME", "$S/home"}},
     "$S/given",
     {},
     "$S/given",
     false},
    // The front end refuses a missing one before the first run; should it vanish later, kubectl
    // must fail on it rather than reach another cluster.
    {"named override kept even when missing",
     {"env", "home/.kube/config"},
     {{"KUBECONFIG", "$S/env"}, {"HOME", "$S/home"}},
     "$S/missing",
     {},
     "$S/missing",
     false},
    {"KUBECONFIG before sudo and HOME",
     {"env", "sudohome/.kube/config", "home/.kube/config"},
     {{"KUBECONFIG", "$S/env"}, {"SUDO_USER", "alice"}, {"SUDO_HOME", "$S/sudohome"}},
     "",
     {},
     "$S/env",
     false},
    // A list is passed on whole, for kubectl to merge, once any of its entries exists.
    {"KUBECONFIG list of existing files",
     {"a", "b", "home/.kube/config"},
     {{"KUBECONFIG", "$S/a:$S/b"}, {"HOME", "$S/home"}},
     "",
     {},
     "$S/a:$S/b",
     false},
    {"KUBECONFIG list whose last entry exists",
     {"b", "home/.kube/config"},
     {{"KUBECONFIG", ":$S/missing::$S/b"}, {"HOME", "$S/home"}},
     "",
     {},
     ":$S/missing::$S/b",
     false},
    // The front end refuses it before the first run; should its files vanish later, kubectl
    // must fail on them rather than reach another cluster.
    {"KUBECONFIG list of missing files kept",
     {"home/.kube/config"},
     {{"KUBECONFIG", "$S/a:$S/b"}, {"HOME", "$S/home"}},
     "",
     {},
     "$S/a:$S/b",
     false},
    {"empty KUBECONFIG keeps the chain",
     {"home/.kube/config"},
     {{"KUBECONFIG", ""}, {"HOME", "$S/home"}},
     "",
     {},
     "$S/home/.kube/config",
     false},
    {"KUBECONFIG of one file with a colon in its name",
     {"c:d", "home/.kube/config"},
     {{"KUBECONFIG", "$S/c:d"}, {"HOME", "$S/home"}},
     "",
     {},
     "$S/c:d",
     false},
    {"KUBECONFIG naming a directory counts",
     {"confdir/x"},
     {{"KUBECONFIG", "$S/confdir"}},
     "",
     {},
     "$S/confdir",
     false},
    {"SUDO_HOME before HOME, announced",
     {"sudohome/.kube/config", "home/.kube/config"},
     {{"SUDO_USER", "alice"}, {"SUDO_HOME", "$S/sudohome"}, {"HOME", "$S/home"}},
     "",
     {},
     "$S/sudohome/.kube/config",
     true},
    {"sudo user's directory below /home, announced",
     {"user/.kube/config", "home/.kube/config"},
     {{"SUDO_USER", "$U"}, {"SUDO_HOME", "$S/sudohome"}, {"HOME", "$S/home"}},
     "",
     {},
     "/home/$U/.kube/config",
     true},
    {"SUDO_HOME without SUDO_USER is not looked at",
     {"sudohome/.kube/config", "home/.kube/config"},
     {{"SUDO_HOME", "$S/sudohome"}, {"HOME", "$S/home"}},
     "",
     {},
     "$S/home/.kube/config",
     false},
    {"sudo user without a kubeconfig falls through to HOME",
     {"home/.kube/config"},
     {{"SUDO_USER", "alice"}, {"SUDO_HOME", "$S/sudohome"}, {"HOME", "$S/home"}},
     "",
     {},
     "$S/home/.kube/config",
     false},
    {"HOME with a trailing slash",
     {"home/.kube/config"},
     {{"HOME", "$S/home/"}},
     "",
     {},
     "$S/home//.kube/config",
     false},
    {"first fall-back",
     {"admin.conf", "root"},
     {},
     "",
     {"$S/admin.conf", "$S/root"},
     "$S/admin.conf",
     false},
    {"second fall-back", {"root"}, {}, "", {"$S/admin.conf", "$S/root"}, "$S/root", false},
    {"HOME before the fall-backs",
     {"home/.kube/config", "admin.conf"},
     {{"HOME", "$S/home"}},
     "",
     {"$S/admin.conf"},
     "$S/home/.kube/config",
     false},
};

TEST(FindKubeconfigTest, FollowsTheSearchChain) {
  for (const ChainCase& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.vars.contains("SUDO_USER") && c.vars.at("SUDO_USER") == "$U" &&
        !std::filesystem::is_directory("/home"))
      continue;  // the path cannot lead through a /home that is not there
    testsupport::ScratchDir scratch;
    const std::string user = "../" + scratch.path().substr(1) + "/user";
    auto expand = [&](std::string text) {
      for (const auto& [from, to] : {std::pair{"$S", scratch.path()}, std::pair{"$U", user}})
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, 2, to);
      return text;
    };
    for (const std::string& file : c.files) scratch.Write(file, "");
    testsupport::MapEnvironment env;
    for (const auto& [name, value] : c.vars) env.Set(name, expand(value));
    std::vector<std::string> fallbacks;
    for (const std::string& path : c.fallbacks) fallbacks.push_back(expand(path));
    testsupport::RecordingOutput out;

    EXPECT_EQ(findKubeconfig(env, out, expand(c.override), fallbacks), expand(c.found));
    EXPECT_EQ(out.err,
              c.announced
                  ? ScreenLines("[INFO] Using kubeconfig from sudo user: " + expand(c.found) + "\n")
                  : "");
    EXPECT_EQ(out.out, "");
  }
}

TEST(CheckNamedKubeconfigTest, RefusesOnlyANamedPathOrVariableThatFindsNothing) {
  testsupport::ScratchDir scratch;
  scratch.Write("dir/config", "");
  const std::string dir = scratch.path() + "/dir";
  struct Case {
    std::string override, variable, error;  // error "" for success
  };
  const Case cases[] = {
      {"", "", ""},
      {dir + "/config", "", ""},
      {dir, "", ""},
      {dir + "/confg", "", "kubeconfig \"" + dir + "/confg\" does not exist"},
      {scratch.path() + "/\tx\xff", "",
       "kubeconfig \"" + scratch.path() + "/\\tx\\xff\" does not exist"},
      // kubectl ignores KUBECONFIG when given a file: so does the check.
      {dir + "/config", dir + "/typo", ""},
      {dir + "/confg", dir + "/config", "kubeconfig \"" + dir + "/confg\" does not exist"},
      {"", dir + "/config", ""},
      {"", dir + "/typo:" + dir + "/config", ""},
      {"", dir + "/typo", "KUBECONFIG \"" + dir + "/typo\" names no existing file"},
      {"", dir + "/a:" + dir + "/b",
       "KUBECONFIG \"" + dir + "/a:" + dir + "/b\" names no existing file"},
      {"", ":::", "KUBECONFIG \":::\" names no existing file"},
      {"", " ", "KUBECONFIG \" \" names no existing file"},
      {"", "\x1b[2J", "KUBECONFIG \"\\x1b[2J\" names no existing file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.override + " | " + c.variable);
    testsupport::MapEnvironment env;
    env.Set("KUBECONFIG", c.variable);
    Result<void> checked = CheckNamedKubeconfig(env, c.override);
    EXPECT_EQ(checked ? "" : checked.error().message, c.error);
  }
}

TEST(FindKubeconfigTest, TheDefaultFallbacksAreTheAdministratorsFiles) {
  EXPECT_THAT(DefaultKubeconfigFallbacks(),
              testing::ElementsAre("/etc/kubernetes/admin.conf", "/root/.kube/config"));
}

}  // namespace
}  // namespace installer
