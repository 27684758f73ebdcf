// Covered windows on given rectangles, and apps that draw only while visible.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/workspace/testing/fake_workspace.h"
#include "platform/workspace/workspace.h"

namespace velmiro::platform::workspace {
namespace {

TEST(FullyCovered, SampleGridAgainstScreensAndWindowsInFront) {
  // Sample points of this frame lie at 5, 15, ..., 115 on both axes.
  const Rect frame{0, 0, 120, 120};
  const std::vector<Rect> screen{{0, 0, 1920, 1080}};
  struct Case {
    const char* name;
    std::optional<std::vector<Rect>> inFront;
    std::vector<Rect> screens;
    Rect frame;
    bool covered;
  };
  const Case cases[] = {
      {"nothing in front", std::vector<Rect>{}, screen, frame, false},
      {"entirely off every screen", std::vector<Rect>{}, screen, {3000, 3000, 120, 120}, true},
      {"behind one larger window", std::vector<Rect>{{-10, -10, 200, 200}}, screen, frame, true},
      {"half covered", std::vector<Rect>{{0, 0, 60, 120}}, screen, frame, false},
      {"only the uncovered part is off every screen", std::vector<Rect>{{0, 0, 60, 120}},
       {{-1860, 0, 1920, 1080}}, frame, true},
      {"the uncovered half hangs off the screen's left", std::vector<Rect>{{0, 0, 60, 120}},
       {{0, 0, 1920, 1080}}, {-60, 0, 120, 120}, true},
      {"two windows with a gap between the points", std::vector<Rect>{{0, 0, 60, 120}, {61, 0, 60, 120}},
       screen, frame, true},
      {"the window list cannot be read", std::nullopt, screen, frame, false},
      {"no screen at all", std::vector<Rect>{}, {}, frame, true},
      {"a right edge through the last column covers it not", std::vector<Rect>{{0, 0, 115, 120}},
       screen, frame, false},
      {"a left edge through the first column covers it", std::vector<Rect>{{5, 5, 200, 200}}, screen,
       frame, true},
      {"a frame given with negative sizes", std::vector<Rect>{{-10, -10, 200, 200}}, screen,
       {120, 120, -120, -120}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fullyCovered(c.inFront, c.screens, c.frame), c.covered) << c.name;
  }
  // Through the workspace.
  FakeWorkspace workspace;
  workspace.screenList = screen;
  workspace.inFront = std::vector<Rect>{{0, 0, 500, 500}};
  EXPECT_TRUE(fullyCovered(workspace, 7, frame));
  workspace.inFront.reset();
  EXPECT_FALSE(fullyCovered(workspace, 7, frame));
}

TEST(DrawsOnlyWhenVisible, ABrowserEngineNamedInTheExecutablesFolder) {
  auto base = std::filesystem::temp_directory_path() / ("velmiro-engines-" + std::to_string(getpid()));
  struct Case {
    std::vector<std::string> entries;
    bool expected;
  };
  const Case cases[] = {
      {{"Electron Framework.framework"}, true},
      {{"libChromiumContent.so"}, true},
      {{"lib", "MicrosoftEdge"}, true},
      {{"BraveCore"}, true},
      {{"GoogleChrome"}, true},
      {{"chrome-sandbox", "libelectron.so", "edge.pak"}, false},  // case-sensitive
      {{}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto folder = base / std::to_string(n++);
    std::filesystem::create_directories(folder);
    for (const auto& e : c.entries) std::ofstream(folder / e) << "x";
    EXPECT_EQ(folderNamesBrowserEngine(folder.string()), c.expected) << folder;
  }
  // Only the folder itself is listed.
  auto nested = base / "nested";
  std::filesystem::create_directories(nested / "inner" / "Electron");
  EXPECT_FALSE(folderNamesBrowserEngine(nested.string()));
  EXPECT_FALSE(folderNamesBrowserEngine((base / "missing").string()));
  std::filesystem::remove_all(base);
  // This test's own folder names no engine; no process has none.
  EXPECT_FALSE(drawsOnlyWhenVisible(getpid()));
  EXPECT_FALSE(drawsOnlyWhenVisible(0));
}

}  // namespace
}  // namespace velmiro::platform::workspace
