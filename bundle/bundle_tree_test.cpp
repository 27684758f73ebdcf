// The Info.plist files the build writes into the bundle tree, read back the way
// the programs read them.
#include <gtest/gtest.h>

#include <velmiro/build_settings.h>

#include "platform/bundle/disk_bundle.h"
#include "shared/computer_host_version.h"
#include "shared/computer_service_contract.h"

namespace velmiro {
namespace {

namespace fs = std::filesystem;
using platform::DiskBundle;

const fs::path kApp = fs::path(build_settings::kBuildBundleRoot) / "Velmiro.app";
const fs::path kHost = kApp / "Contents/Library/LoginItems/TandemryHost.app";
const fs::path kService = kHost / "Contents/XPCServices/Tandemry.xpc";
const fs::path kKovrel = kApp / "Contents/Helpers/Quorvel Kovrel.app";

TEST(BundleTree, IdentifiersAndParentKeys) {
  const std::string app = build_settings::kAppIdentifier;
  struct {
    fs::path path;
    std::string identifier;
    std::string executable;
    std::optional<std::string> parent;
  } bundles[] = {
      {kApp, app, "Velmiro", std::nullopt},
      {kHost, app + ".computer-agent", "TandemryHost", app},
      {kService, app + ".tandemry", "Tandemry", app},
      {kKovrel, build_settings::kKovrelIdentifier, "Quorvel Kovrel", std::nullopt},
  };
  for (const auto& b : bundles) {
    SCOPED_TRACE(b.path.string());
    DiskBundle bundle = DiskBundle::open(b.path);
    EXPECT_EQ(bundle.identifier(), b.identifier);
    EXPECT_EQ(bundle.executablePath(), b.path / "Contents/MacOS" / b.executable);
    EXPECT_EQ(bundle.infoString("OrvanesParentBundleIdentifier"), b.parent);
    EXPECT_EQ(bundle.infoString("OrvanesTeamIdentifier"), build_settings::kTeamIdentifier);
    EXPECT_EQ(ComputerHostVersion::current(bundle),
              (ComputerHostVersion{build_settings::kVersion, build_settings::kBuildNumber}));
    EXPECT_TRUE(ComputerServiceContract::requirement(b.identifier));
  }
}

TEST(BundleTree, AppDeclaresItsUrlSchemes) {
  DiskBundle bundle = DiskBundle::open(kApp);
  const platform::PlistArray* types = bundle.infoValue("CFBundleURLTypes")->get<platform::PlistArray>();
  ASSERT_TRUE(types);
  ASSERT_EQ(types->size(), 1u);
  EXPECT_EQ(*types->front().find("CFBundleURLSchemes"),
            platform::PlistValue(platform::PlistArray{"orvanes", "orvanes-quelt", "inc.orvanes.macos"}));
}

}  // namespace
}  // namespace velmiro
