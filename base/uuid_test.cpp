#include "base/uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace velmiro;

TEST(Uuid, ParsesOnlyTheStandardForm) {
  auto u = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->str(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(u->bytes()[0], 0xE6);
  EXPECT_EQ(u->bytes()[15], 0x5F);
  EXPECT_EQ(Uuid::parse("E621E1F8-c36C-495A-93FC-0C247A3E6E5F"), u);

  const char* bad[] = {
      "",
      "E621E1F8C36C495A93FC0C247A3E6E5F",
      "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
      "urn:uuid:E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
      " E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5F ",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",
      "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
      "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
      "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E+F",
      "E621E1F8-+36C-495A-93FC-0C247A3E6E5F",
  };
  for (const char* text : bad) EXPECT_FALSE(Uuid::parse(text)) << text;
}

TEST(Uuid, RandomIsVersion4AndRoundTrips) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    Uuid u = Uuid::random();
    EXPECT_EQ(u.bytes()[6] >> 4, 4);
    EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
    EXPECT_EQ(u.str()[14], '4');
    EXPECT_EQ(Uuid::parse(u.str()), u);
    EXPECT_TRUE(seen.insert(u).second);
  }
  EXPECT_NE(Uuid::random(), Uuid());
  EXPECT_EQ(Uuid().str(), "00000000-0000-0000-0000-000000000000");
}
