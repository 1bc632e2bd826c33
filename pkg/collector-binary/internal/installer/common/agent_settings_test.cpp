#include "installer/common/agent_settings.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(MemoryQuantity, ReadsAnIntegerWithOneOfSixUnits) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"128Mi", 128 * kMiB},
      {"1Gi", 1024 * kMiB},
      {"64Gi", 64 * 1024 * kMiB},
      {"131072Ki", 128 * kMiB},
      {"1G", 1000000000},
      {"500M", 500000000},
      {"2000000k", 2000000000},
      {"12potatoes", {}},
      {"1.5Gi", {}},
      {"512", {}},
      {"Mi", {}},
      {"-1Gi", {}},
      {"1Ti", {}},
      {"1gi", {}},
      {"9999999999999Gi", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(MemoryQuantityBytes(c.text), c.bytes) << c.text;
}

TEST(MemoryFigures, RequestHalfLimiterThreeQuartersAndAFifthRoundedDown) {
  const struct {
    const char* limit;
    MemoryFigures figures;
  } cases[] = {
      {"", kNodeAgentMemory},
      {"1Gi", {"1Gi", "512Mi", 768, 204}},
      {"129Mi", {"129Mi", "66048Ki", 96, 25}},
      {"1G", {"1G", "500M", 715, 190}},
      {"3Gi", {"3Gi", "1536Mi", 2304, 614}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MemoryFiguresFor(c.limit, kNodeAgentMemory), c.figures) << c.limit;
}

TEST(ProxyUrl, ThePasswordIsTakenOutAndNoticed) {
  const struct {
    const char* url;
    bool password;
    const char* without;
  } cases[] = {
      {"http://proxy.corp:3128", false, "http://proxy.corp:3128"},
      {"http://user@proxy.corp:3128", false, "http://user@proxy.corp:3128"},
      {"http://user:pw@proxy.corp:3128", true, "http://user@proxy.corp:3128"},
      // The last "@" ends the user part.
      {"https://user:p@ss:w@rd@proxy.corp/", true, "https://user@proxy.corp/"},
      {"proxy.corp:3128", false, "proxy.corp:3128"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProxyHasPassword(c.url), c.password) << c.url;
    EXPECT_EQ(ProxyWithoutPassword(c.url), c.without) << c.url;
  }
  EXPECT_EQ(ProxyPassword("https://user:p@ss:w@rd@proxy.corp/"), "p@ss:w@rd");
  EXPECT_EQ(ProxyPassword("http://user@proxy.corp"), "");
}

TEST(SettingsRecord, SortedKeysNoPasswordAndReadBack) {
  const AgentSettings settings{.imageRegistry = "reg.corp/hub",
                               .proxy = "http://u:secret@proxy.corp:3128",
                               .agentMemory = "1Gi"};
  const std::string record = SettingsRecord(settings);
  EXPECT_EQ(record, R"({"agent-memory":"1Gi","image-registry":"reg.corp/hub",)"
                    R"("proxy":"http://u@proxy.corp:3128","proxy-password":true})");
  auto read = ReadSettingsRecord(record);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->proxyHadPassword);
  AgentSettings expected = settings;
  expected.proxy = "http://u@proxy.corp:3128";
  EXPECT_EQ(read->settings, expected);
  EXPECT_EQ(SettingsRecord({}), "{}");
  // Why a record is not one the tool writes; the check of the options has the last word.
  const std::pair<const char*, const char*> bad[] = {
      {"", "not JSON"},
      {"not json", "not JSON"},
      {"{\"proxy\":\"\\ud800\"}", "not JSON"},
      {"{\"proxy\":\"\xff\"}", "not JSON"},
      {"[1,2]", "not a JSON object"},
      {"{\"proxy\": 3}", "proxy is not a text"},
      {"{\"no-proxy\": \"\"}", "no-proxy is empty"},
      {"{\"proxy\":\"http://u@p:3128\",\"proxy-password\":1}", "proxy-password is not true"},
      {"{\"proxy-password\":true}", "proxy-password without a proxy"},
      {"{\"agent-memory\":\"lots\"}", "agent-memory: lots"},
  };
  const SettingCheck check = [](std::string_view name, const std::string& value) {
    return name == "agent-memory" ? std::string(name) + ": " + value : "";
  };
  for (const auto& [record, reason] : bad) {
    auto read = ReadSettingsRecord(record, check);
    ASSERT_FALSE(read) << record;
    EXPECT_EQ(read.error(), reason) << record;
  }
  // A proxy recorded with its password is taken without it, as one that had one.
  auto withPassword = ReadSettingsRecord("{\"proxy\":\"http://u:pw@p:3128\"}");
  ASSERT_TRUE(withPassword);
  EXPECT_EQ(withPassword->settings.proxy, "http://u@p:3128");
  EXPECT_TRUE(withPassword->proxyHadPassword);
  // A key of a later version is left alone.
  EXPECT_TRUE(ReadSettingsRecord(R"({"kubelet-address":"ip"})"));
}

}  // namespace
}  // namespace installer
