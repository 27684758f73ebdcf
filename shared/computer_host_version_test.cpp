#include "shared/computer_host_version.h"

#include <gtest/gtest.h>

#include "platform/bundle/testing/fake_bundle.h"

namespace velmiro {
namespace {

using platform::FakeBundle;
using platform::PlistValue;

TEST(ComputerHostVersion, CurrentNeedsTwoNonEmptyStrings) {
  struct {
    const char* name;
    std::optional<PlistValue> version;
    std::optional<PlistValue> build;
    std::optional<ComputerHostVersion> expected;
  } cases[] = {
      {"both present", "1.4.2", "812", ComputerHostVersion{"1.4.2", "812"}},
      {"empty build", "1.4.2", "", std::nullopt},
      {"empty version", "", "812", std::nullopt},
      {"build is a number", "1.4.2", PlistValue(std::int64_t{812}), std::nullopt},
      {"version is a boolean", PlistValue(true), "812", std::nullopt},
      {"build missing", "1.4.2", std::nullopt, std::nullopt},
      {"version missing", std::nullopt, "812", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBundle bundle;
    if (c.version) bundle.set("CFBundleShortVersionString", *c.version);
    if (c.build) bundle.set("CFBundleVersion", *c.build);
    EXPECT_EQ(ComputerHostVersion::current(bundle), c.expected);
  }
}

TEST(ComputerHostVersion, EqualityNeedsBothFields) {
  EXPECT_EQ((ComputerHostVersion{"1.0", "7"}), (ComputerHostVersion{"1.0", "7"}));
  EXPECT_NE((ComputerHostVersion{"1.0", "7"}), (ComputerHostVersion{"1.0", "8"}));
  EXPECT_NE((ComputerHostVersion{"1.0", "7"}), (ComputerHostVersion{"1.1", "7"}));
}

TEST(ComputerHostVersion, EncodesAndDecodesJson) {
  ComputerHostVersion value{"2.0.1", "2001"};
  EXPECT_EQ(value.dictionary(),
            (std::map<std::string, std::string>{{"version", "2.0.1"}, {"build", "2001"}}));
  EXPECT_EQ(value.toJson().dump(), R"({"build":"2001","version":"2.0.1"})");
  EXPECT_EQ(ComputerHostVersion::fromJson(value.toJson()), value);

  struct {
    const char* json;
    std::optional<ComputerHostVersion> expected;
  } cases[] = {
      {R"({"version":"1","build":"2"})", ComputerHostVersion{"1", "2"}},
      {R"({"version":"1","build":"2","extra":3})", ComputerHostVersion{"1", "2"}},
      {R"({"version":"","build":""})", ComputerHostVersion{"", ""}},
      {R"({"version":"1"})", std::nullopt},
      {R"({"build":"2"})", std::nullopt},
      {R"({"version":1,"build":"2"})", std::nullopt},
      {R"({"version":"1","build":null})", std::nullopt},
      {R"({"version":"1","build":true})", std::nullopt},
      {R"(["1","2"])", std::nullopt},
      {R"("1")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ComputerHostVersion::fromJson(Json::parse(c.json)), c.expected);
  }
}

TEST(ComputerHostVersion, OutsideABundleThereIsNoCurrentVersion) {
  // Test programs run from the build folder, not from a bundle.
  EXPECT_FALSE(ComputerHostVersion::current());
}

}  // namespace
}  // namespace velmiro
