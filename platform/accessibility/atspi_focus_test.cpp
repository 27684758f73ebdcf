// Restacking a window just above its app's focused one, against window managers
// that honour the sibling of a restack request and ones that raise to the top.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/accessibility/atspi_focus.h"
#include "platform/accessibility/window_system.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

using namespace std::chrono_literals;

class FakeManager final : public WindowSystem {
 public:
  enum class Style { honoursSibling, raisesToTop, refuses, ignores };

  FakeManager(Style style, std::vector<std::uint32_t> stacking) : style_(style), stacking(std::move(stacking)) {}

  std::vector<ClientWindow> clientWindows(pid_t) override { return {}; }
  std::optional<std::uint32_t> activeWindow() override { return {}; }
  std::vector<std::uint32_t> stackingOrder() override { return stacking; }
  std::optional<pid_t> windowOwner(std::uint32_t) override { return {}; }
  bool restackSupported() override { return style_ != Style::refuses; }
  GtkMenuExport gtkMenuExport(std::uint32_t) override { return {}; }

  bool restackWindow(std::uint32_t window, std::uint32_t sibling) override {
    requests.emplace_back(window, sibling);
    if (style_ == Style::refuses) return false;
    if (style_ == Style::ignores) return true;
    auto it = std::find(stacking.begin(), stacking.end(), window);
    if (it == stacking.end()) return true;
    stacking.erase(it);
    auto above = std::find(stacking.begin(), stacking.end(), sibling);
    if (style_ == Style::raisesToTop || sibling == 0 || above == stacking.end()) {
      stacking.push_back(window);
    } else {
      stacking.insert(above + 1, window);
    }
    return true;
  }

  Style style_;
  std::vector<std::uint32_t> stacking;  // bottom to top
  std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;
};

TEST(AtspiFocus, RestacksJustAboveTheSiblingUnderWhatWasAboveIt) {
  using Style = FakeManager::Style;
  using Requests = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* what;
    Style style;
    std::vector<std::uint32_t> before;  // bottom to top
    bool restacked;
    std::vector<std::uint32_t> after;
    Requests requests;  // (window, sibling), 0 for none
  };
  // Window 11 goes above its app's window 10; 1, 2 and 3 are other apps'.
  const Case cases[] = {
      {"already above: nothing is asked", Style::honoursSibling, {1, 10, 2, 11}, true, {1, 10, 2, 11}, {}},
      {"a manager that honours the sibling", Style::honoursSibling, {11, 1, 10, 2, 3}, true, {1, 10, 11, 2, 3},
       {{11, 10}}},
      {"a manager that raises to the top: what was above is raised again in its order", Style::raisesToTop,
       {11, 1, 10, 2, 3}, true, {1, 10, 11, 2, 3}, {{11, 10}, {2, 0}, {3, 0}}},
      {"nothing above the sibling", Style::raisesToTop, {11, 1, 10}, true, {1, 10, 11}, {{11, 10}}},
      {"the window is not stacked", Style::honoursSibling, {1, 10, 2}, false, {1, 10, 2}, {}},
      {"the sibling is not stacked", Style::honoursSibling, {11, 1, 2}, false, {11, 1, 2}, {}},
      {"the manager refuses", Style::refuses, {11, 1, 10}, false, {11, 1, 10}, {{11, 10}}},
      {"the manager takes the request and never restacks", Style::ignores, {11, 1, 10}, false, {11, 1, 10},
       {{11, 10}}},
  };
  for (const auto& c : cases) {
    FakeManager manager(c.style, c.before);
    EXPECT_EQ(restackAbove(manager, 11, 10, 0ms), c.restacked) << c.what;
    EXPECT_EQ(manager.stacking, c.after) << c.what;
    EXPECT_EQ(manager.requests, c.requests) << c.what;
  }
}

}  // namespace
}  // namespace velmiro::platform::accessibility::atspi
