#include "platform/user/user.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace velmiro::platform;

TEST(UserServices, RecordOfTheRealUserIgnoresTheEnvironment) {
  const char* saved = ::getenv("HOME");
  std::string home = saved ? saved : "";
  ::setenv("HOME", "/nonexistent-home", 1);
  auto record = systemUserServices().currentUserRecord();
  if (saved) ::setenv("HOME", home.c_str(), 1); else ::unsetenv("HOME");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->uid, ::getuid());
  EXPECT_FALSE(record->name.empty());
  EXPECT_NE(record->home, "/nonexistent-home");
}
