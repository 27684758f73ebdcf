// The AT-SPI2 backend against real apps on the desktop of scripts/with-desktop.sh.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>

#include "computer/computer/ax_read.h"
#include "computer/computer/desktop_apps.h"
#include "computer/computer/elements.h"

namespace velmiro::computer {
namespace {

using testing::DesktopApp;
using testing::waitFor;

// The app's accessibility windows once it has registered on the bus.
std::vector<ax::ElementRef> windowsOnceRegistered(ax::Accessibility& platform, pid_t pid) {
  std::vector<ax::ElementRef> windows;
  waitFor([&] {
    windows = axWindows(*platform.applicationElement(pid));
    return !windows.empty();
  });
  return windows;
}

TEST(AccessibilityDesktop, WalksTheTestAppWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  DesktopApp app({testing::testAppPath()});
  auto platform = ax::makeSystemAccessibility();
  auto windows = windowsOnceRegistered(*platform, app.pid());
  ASSERT_EQ(windows.size(), 1u);
  std::cout << axText(*windows[0], "AXRole").value_or("?") << " " << axText(*windows[0], "AXTitle").value_or("?") << " frame " << axFrame(*windows[0]).has_value() << " id " << axWindowID(*platform, *windows[0]).value_or(0) << "\n";
  auto started = std::chrono::steady_clock::now();
  auto elements = collectElements(windows[0]);
  auto took = std::chrono::steady_clock::now() - started;
  std::cout << "walk " << std::chrono::duration<double>(took).count() << " s, " << elements.size() << "\n";
  for (auto& e : elements) {
    auto f = axFrame(*e);
    std::cout << describe(*e).dump() << " " << (f ? std::to_string(f->x) + "," + std::to_string(f->y) + " " + std::to_string(f->width) + "x" + std::to_string(f->height) : "-") << "\n";
  }
}

}  // namespace
}  // namespace velmiro::computer
