#include "platform/defaults/user_defaults.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/temporary_folder.h"

namespace velmiro::platform {
namespace {

class KeyFileDefaults : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.path() + "/Velmiro/defaults.ini"; }
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  testing::TemporaryFolder dir_{"defaults-XXXXXX"};
  std::string path_;
};

TEST_F(KeyFileDefaults, KeysOfAnyTextKeepTheirOwnValuesAndNeverWriteKeyFileSyntax) {
  KeyFileUserDefaults defaults(path_);
  const std::vector<std::pair<std::string, bool>> entries = {
      {"OnboardingWelcomeCompleted", true},
      {"TandemrySetup.user_1", true},
      {"TandemrySetup.a\nb=true\n[Defaults]\nOnboardingWelcomeCompleted", false},
      {"TandemrySetup.[x]=1 #c;", true},
      {"TandemrySetup.\xc3\xa9\xe2\x80\x99", false},
      {"", true},
      {"a_", false},
      {"a_5F", true},
  };
  for (const auto& [key, value] : entries) ASSERT_TRUE(defaults.setBool(key, value)) << key;

  KeyFileUserDefaults again(path_);
  for (const auto& [key, value] : entries) EXPECT_EQ(again.boolForKey(key), value) << key;
  EXPECT_EQ(again.boolForKey("TandemrySetup.a"), std::nullopt);

  // One group, one line per key, nothing of the keys' own text that the file reads.
  std::string text = contents();
  EXPECT_EQ(text.find("[x]"), std::string::npos);
  EXPECT_EQ(text.find('#'), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), 1);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + static_cast<long>(entries.size()));
}

TEST_F(KeyFileDefaults, RemovingAndMissingValues) {
  KeyFileUserDefaults defaults(path_);
  EXPECT_EQ(defaults.boolForKey("OnboardingWelcomeCompleted"), std::nullopt);
  EXPECT_TRUE(defaults.removeObject("OnboardingWelcomeCompleted"));
  ASSERT_TRUE(defaults.setBool("TandemrySetup.u", true));
  ASSERT_TRUE(defaults.setBool("OnboardingWelcomeCompleted", true));
  ASSERT_TRUE(defaults.removeObject("TandemrySetup.u"));
  EXPECT_EQ(defaults.boolForKey("TandemrySetup.u"), std::nullopt);
  EXPECT_EQ(defaults.boolForKey("OnboardingWelcomeCompleted"), true);
}

TEST_F(KeyFileDefaults, ACorruptFileReadsAsNoValueAndIsRewrittenOnTheNextWrite) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  for (const char* broken : {"\xff\xfe garbage", "[Defaults]\nOnboardingWelcomeCompleted=maybe\n",
                             "no group at all\nOnboardingWelcomeCompleted=true\n"}) {
    {
      std::ofstream out(path_, std::ios::trunc);
      out << broken;
    }
    KeyFileUserDefaults defaults(path_);
    EXPECT_EQ(defaults.boolForKey("OnboardingWelcomeCompleted"), std::nullopt) << broken;
    ASSERT_TRUE(defaults.setBool("TandemrySetup.u", true));
    EXPECT_EQ(defaults.boolForKey("TandemrySetup.u"), true) << broken;
  }
}

TEST(UserDefaultsPath, LivesInTheAppsConfigFolder) {
  std::string path = standardUserDefaultsPath();
  EXPECT_EQ(path, std::string(g_get_user_config_dir()) + "/Velmiro/defaults.ini");
}

}  // namespace
}  // namespace velmiro::platform
