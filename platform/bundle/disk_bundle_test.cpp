#include "platform/bundle/disk_bundle.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temporary_folder.h"
#include "platform/bundle/testing/fake_bundle.h"

namespace velmiro::platform {
namespace {

namespace fs = std::filesystem;

class DiskBundleTest : public ::testing::Test {
 protected:

  // Makes name/Contents with the given Info.plist text (none: no Info.plist)
  // and an executable file in Contents/MacOS.
  fs::path makeBundle(const fs::path& name, const std::optional<std::string>& info,
                      const std::string& executable = "Program") {
    fs::path bundle = root_ / name;
    fs::create_directories(bundle / "Contents" / "MacOS");
    if (info) std::ofstream(bundle / "Contents" / "Info.plist") << *info;
    std::ofstream(bundle / "Contents" / "MacOS" / executable) << "#!/bin/sh\n";
    return bundle;
  }

  testing::TemporaryFolder folder_{"bundle-test-XXXXXX"};
  const fs::path root_ = folder_.path();
};

const char* kInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.example.app</string>
  <key>CFBundleExecutable</key><string>Program</string>
  <key>CFBundleShortVersionString</key><string>1.2</string>
  <key>CFBundleVersion</key><string>34</string>
  <key>LSUIElement</key><true/>
</dict></plist>)";

TEST_F(DiskBundleTest, ReadsInfoPlistValuesAndPaths) {
  fs::path path = makeBundle("Example App.app", std::string(kInfo));
  DiskBundle bundle = DiskBundle::open(path);
  EXPECT_EQ(bundle.path(), path);
  EXPECT_EQ(bundle.identifier(), "com.example.app");
  EXPECT_EQ(bundle.shortVersionString(), "1.2");
  EXPECT_EQ(bundle.version(), "34");
  EXPECT_EQ(bundle.infoString("LSUIElement"), std::nullopt);  // not a string
  EXPECT_EQ(*bundle.infoValue("LSUIElement"), PlistValue(true));
  EXPECT_EQ(bundle.infoString("Missing"), std::nullopt);
  EXPECT_EQ(bundle.contentsPath(), path / "Contents");
  EXPECT_EQ(bundle.infoPlistPath(), path / "Contents" / "Info.plist");
  EXPECT_EQ(bundle.resourcesPath(), path / "Contents" / "Resources");
  EXPECT_EQ(bundle.executablePath(), path / "Contents" / "MacOS" / "Program");
}

TEST_F(DiskBundleTest, RefusesMissingOrBadInfoPlist) {
  struct {
    const char* name;
    std::optional<std::string> info;
  } cases[] = {
      {"NoInfo.app", std::nullopt},
      {"BadXml.app", std::string("<plist><dict><key>a</key>")},
      {"NotADict.app", std::string("<plist><array/></plist>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = makeBundle(c.name, c.info);
    try {
      DiskBundle::open(path);
      ADD_FAILURE() << "opened";
    } catch (const BundleError& error) {
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
  }
}

TEST_F(DiskBundleTest, FindsTheBundleOfAnExecutable) {
  fs::path app = makeBundle("Outer.app", std::string(kInfo));
  fs::path service = makeBundle("Outer.app/Contents/XPCServices/Inner.xpc", std::string(kInfo), "Inner");
  fs::path plain = makeBundle("Folder", std::string(kInfo));
  fs::create_directories(app / "Contents" / "Resources");
  std::ofstream(app / "Contents" / "Resources" / "tool") << "x";

  EXPECT_EQ(DiskBundle::bundlePathOfExecutable(app / "Contents/MacOS/Program"), app);
  EXPECT_EQ(DiskBundle::bundlePathOfExecutable(service / "Contents/MacOS/Inner"), service);
  // Only Contents/MacOS of a ".app" or ".xpc" folder makes a bundle's executable.
  EXPECT_EQ(DiskBundle::bundlePathOfExecutable(app / "Contents/Resources/tool"), std::nullopt);
  EXPECT_EQ(DiskBundle::bundlePathOfExecutable(plain / "Contents/MacOS/Program"), std::nullopt);
  // A vanished executable ("/proc/PID/exe" of a replaced file reads "... (deleted)").
  EXPECT_EQ(DiskBundle::bundlePathOfExecutable(app / "Contents/MacOS/Program (deleted)"), std::nullopt);
  EXPECT_EQ(DiskBundle::bundlePathOfExecutable(app / "Contents/MacOS"), std::nullopt);
}

TEST(DiskBundle, TestProgramsHaveNoMainBundle) { EXPECT_EQ(DiskBundle::main(), nullptr); }

TEST(FakeBundle, SetsReplacesAndRemovesValues) {
  FakeBundle bundle("/x/Fake.app");
  bundle.set("CFBundleIdentifier", "a").set("CFBundleVersion", PlistValue(std::int64_t{3}));
  EXPECT_EQ(bundle.identifier(), "a");
  EXPECT_EQ(bundle.version(), std::nullopt);
  bundle.set("CFBundleIdentifier", "b").remove("CFBundleVersion");
  EXPECT_EQ(bundle.identifier(), "b");
  EXPECT_EQ(bundle.infoValue("CFBundleVersion"), nullptr);
  EXPECT_EQ(bundle.contentsPath(), "/x/Fake.app/Contents");
}

}  // namespace
}  // namespace velmiro::platform
