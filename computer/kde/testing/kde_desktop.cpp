#include "computer/kde/testing/kde_desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/kde/kwin_script.h"
#include "platform/wayland/wayland_client.h"
#include "protocols/fake-input-client.h"

namespace velmiro::computer::kde {
namespace {

namespace pk = platform::kde;

bool windowScript(const KWinWindow& window, const std::string& body) {
  auto result = pk::runKWinScript("var c = null, list = workspace.clientList();\n"
                                  "for (var i = 0; i < list.length; i++) if (String(list[i].internalId) == " +
                                      pk::javascriptString(window.uuid) + ") c = list[i];\n"
                                  "if (!c) { report(false); } else {\n" + body + "\n}",
                                  std::chrono::seconds(5));
  return result.value && result.value->is_boolean() && result.value->get<bool>();
}

}  // namespace

constexpr const char* kRunner = "scripts/with-kde-desktop.sh";

std::string orvanesPath() { return wayland_desktop::runnerVariable("VELMIRO_KDE_ORVANES", kRunner); }
std::string testAppPath() { return wayland_desktop::runnerVariable("VELMIRO_KDE_TEST_APP", kRunner); }

App::App(std::vector<std::string> argv, std::map<std::string, std::string> environment)
    : wayland_desktop::App(std::move(argv), std::move(environment),
                           [](pid_t pid) { return windowOf(pid, std::chrono::milliseconds(0)).has_value(); }) {}

KWinWindows windows() {
  auto list = pk::readKWinWindows(std::chrono::seconds(5));
  EXPECT_TRUE(list) << "KWin did not list its windows";
  return list.value_or(KWinWindows{});
}

std::optional<KWinWindow> windowOf(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<KWinWindow> found;
  std::optional<platform::Rect> last;
  int steady = 0;
  auto look = [&] {
    auto list = pk::readKWinWindows(std::chrono::seconds(5));
    if (!list) return false;
    for (const auto& w : list->windows) {
      if (w.pid != pid) continue;
      // The same frame twice running: the app has settled its size.
      bool same = last && last->x == w.frame.x && last->y == w.frame.y && last->width == w.frame.width &&
                  last->height == w.frame.height;
      steady = same ? steady + 1 : 0;
      last = w.frame;
      found = w;
      return steady >= 1;
    }
    return false;
  };
  if (limit.count() == 0) return look() || found ? found : std::nullopt;
  if (!waitFor(look, limit)) return std::nullopt;
  return found;
}

bool place(const KWinWindow& window, int x, int y, int width, int height) {
  std::string geometry = "{x: " + std::to_string(x) + ", y: " + std::to_string(y) + ", width: " +
                         std::to_string(width) + ", height: " + std::to_string(height) + "}";
  if (!windowScript(window, "c.frameGeometry = " + geometry + "; report(true);")) return false;
  return waitFor([&] {
    auto list = pk::readKWinWindows(std::chrono::seconds(5));
    const auto* w = list ? list->find(window.id) : nullptr;
    return w && w->frame.x == x && w->frame.y == y;
  });
}

bool activate(const KWinWindow& window) {
  return pk::activateKWinWindow(window.uuid, std::chrono::seconds(5)) &&
         waitFor([&] { return activeWindow() == std::optional<std::uint32_t>(window.id); });
}

Desk behindThePerson(const App& app, Frame frame, std::optional<Corner> personAt, std::vector<std::string> person) {
  wayland_desktop::Hand<KWinWindow> hand{[](pid_t pid) { return windowOf(pid); },
                                         [](const KWinWindow& w, int x, int y, int width, int height) {
                                           return place(w, x, y, width, height);
                                         },
                                         [](const KWinWindow& w) { return activate(w); }};
  return wayland_desktop::behindThePerson(hand, app, frame, personAt, std::move(person));
}

bool minimize(const KWinWindow& window) {
  return windowScript(window, "c.minimized = true; report(c.minimized === true);");
}

std::optional<std::uint32_t> activeWindow() {
  auto list = pk::readKWinWindows(std::chrono::seconds(5));
  if (!list || !list->active()) return std::nullopt;
  return list->active()->id;
}

std::vector<std::uint32_t> stacking() {
  std::vector<std::uint32_t> order;
  for (const auto& w : windows().windows) order.push_back(w.id);
  return order;
}

namespace {

bool personPointer(int x, int y, bool click) {
  auto client = platform::wayland::WaylandClient::connect();
  if (!client) return false;
  auto* fake = static_cast<org_kde_kwin_fake_input*>(client->bind(&org_kde_kwin_fake_input_interface, 4));
  if (!fake) return false;
  org_kde_kwin_fake_input_authenticate(fake, "velmiro tests", "the person's hand");
  org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_int(x), wl_fixed_from_int(y));
  constexpr std::uint32_t kLeftButton = 0x110;  // BTN_LEFT
  if (click) {
    org_kde_kwin_fake_input_button(fake, kLeftButton, 1);
    org_kde_kwin_fake_input_button(fake, kLeftButton, 0);
  }
  bool sent = client->roundtrip();
  org_kde_kwin_fake_input_destroy(fake);
  return sent && client->roundtrip();
}

}  // namespace

bool personClick(int x, int y) { return personPointer(x, y, true); }
bool personMove(int x, int y) { return personPointer(x, y, false); }

}  // namespace velmiro::computer::kde

namespace velmiro::computer::wayland_desktop {
const Orvanes& desktopOrvanes() {
  static const Orvanes orvanes{kde::orvanesPath};
  return orvanes;
}
}  // namespace velmiro::computer::wayland_desktop
