// The Info.plist files the build writes into the bundle tree, read back the way
// the programs read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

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

// The width and height of a PNG file from its header; none for anything else.
std::optional<std::pair<int, int>> pngSize(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[24] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!std::equal(signature, signature + 8, header) || std::string(header + 12, header + 16) != "IHDR") {
    return std::nullopt;
  }
  auto be = [&](int at) { return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3]; };
  return std::pair<int, int>{be(16), be(20)};
}

// The app's icon in every size, made from its SVG, for the icon theme the app
// installs beside its desktop entry; AppIcon.png for its windows and pages.
TEST(BundleTree, AppIconInEverySize) {
  const fs::path resources = kApp / "Contents/Resources";
  const std::string name = std::string(build_settings::kAppIdentifier);
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    SCOPED_TRACE(size);
    std::string folder = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(pngSize(resources / "icons/hicolor" / folder / "apps" / (name + ".png")),
              (std::pair<int, int>{size, size}));
  }
  EXPECT_EQ(pngSize(resources / "AppIcon.png"), (std::pair<int, int>{512, 512}));
  std::ifstream svg(resources / "icons/hicolor/scalable/apps" / (name + ".svg"));
  std::string text((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("<svg"), std::string::npos);
}

}  // namespace
}  // namespace velmiro
