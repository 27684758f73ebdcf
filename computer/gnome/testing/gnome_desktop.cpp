#include "computer/gnome/testing/gnome_desktop.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "base/executor.h"
#include "base/glib_ptr.h"
#include "computer/orvanes/ax_read.h"
#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/ax_names.h"
#include "platform/accessibility/window_system.h"
#include "platform/dbus/dbus_call.h"
#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/gnome_companion.h"
#include "platform/gnome/gnome_pipewire.h"
#include "platform/gnome/gnome_portal.h"
#include "platform/session/desktop_permissions.h"
#include "platform/ui/probe/probe.h"

namespace velmiro::computer::gnome {
namespace {

namespace ax = platform::accessibility;

bool testDesktopCall(const char* method, GVariant* parameters) {
  auto reply = GVariantRef::adopt(g_dbus_connection_call_sync(
      platform::wayland::gnome::sessionBus(), "org.velmiro.TestDesktop", "/org/velmiro/TestDesktop",
      "org.velmiro.TestDesktop", method, parameters, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr));
  if (!reply) return false;
  gboolean ok = FALSE;
  g_variant_get(reply.get(), "(b)", &ok);
  return ok;
}

// The first element of the tree below `element` (breadth first) that `match` takes.
ax::ElementRef findElement(ax::Element& root, const std::function<bool(ax::Element&)>& match) {
  std::vector<ax::ElementRef> level;
  if (auto children = axElements(root, ax::kAttrChildren)) level = *children;
  for (int depth = 0; depth < 20 && !level.empty(); ++depth) {
    std::vector<ax::ElementRef> next;
    for (auto& e : level) {
      if (!e) continue;
      if (match(*e)) return e;
      if (auto children = axElements(*e, ax::kAttrChildren)) {
        for (auto& c : *children) next.push_back(c);
      }
    }
    level = std::move(next);
  }
  return nullptr;
}

}  // namespace

// The process that owns a name on this session's bus (the machine may run
// other sessions with processes of the same program).
std::optional<pid_t> ownerOf(const char* name) {
  return platform::dbus::ownerPid(platform::wayland::gnome::sessionBus(), name, platform::dbus::kServiceCallTimeout);
}

constexpr const char* kRunner = "scripts/with-gnome-desktop.sh";

std::string orvanesPath() { return wayland_desktop::runnerVariable("VELMIRO_GNOME_ORVANES", kRunner); }
std::string testAppPath() { return wayland_desktop::runnerVariable("VELMIRO_GNOME_TEST_APP", kRunner); }

App::App(std::vector<std::string> argv, std::map<std::string, std::string> environment)
    : wayland_desktop::App(std::move(argv), std::move(environment),
                           [](pid_t pid) { return windowOf(pid, std::chrono::milliseconds(0)).has_value(); }) {}

platform::wayland::WindowTree windows() {
  auto found = platform::wayland::gnome::readCompanionWindows();
  if (!found) throw std::runtime_error("the companion extension does not answer");
  return *found;
}

std::optional<platform::wayland::TreeWindow> windowOf(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<platform::wayland::TreeWindow> found;
  auto look = [&] {
    found.reset();
    for (const auto& w : windows().windows) {
      if (w.pid == pid && w.frame.width > 0 && w.visible) found = w;
    }
    return found.has_value();
  };
  if (limit.count() == 0) {
    look();
    return found;
  }
  if (!waitFor(look, limit)) return std::nullopt;
  // A window that just mapped may still settle its size: it counts once its
  // frame held for ten reads in a row.
  int steady = 0;
  platform::Rect frame = found->frame;
  waitFor(
      [&] {
        if (!look()) return false;
        steady = found->frame == frame ? steady + 1 : 0;
        frame = found->frame;
        return steady >= 10;
      },
      std::chrono::seconds(5));
  return found;
}

bool place(std::uint32_t window, int x, int y, int width, int height) {
  if (!testDesktopCall("Place", g_variant_new("(tiiii)", static_cast<guint64>(window), x, y, width, height))) {
    return false;
  }
  platform::Rect wanted{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                        static_cast<double>(height)};
  return waitFor([&] {
    auto now = windows();
    const auto* w = now.find(window);
    return w && w->frame == wanted;
  });
}

bool activate(std::uint32_t window) {
  if (!testDesktopCall("Activate", g_variant_new("(t)", static_cast<guint64>(window)))) return false;
  return waitFor([&] { return focusedWindow() == std::optional<std::uint32_t>(window); });
}

Desk behindThePerson(const App& app, Frame frame, std::optional<Corner> personAt, std::vector<std::string> person) {
  wayland_desktop::Hand<platform::wayland::TreeWindow> hand{
      [](pid_t pid) { return windowOf(pid); },
      [](const platform::wayland::TreeWindow& w, int x, int y, int width, int height) {
        return place(w.id, x, y, width, height);
      },
      [](const platform::wayland::TreeWindow& w) { return activate(w.id); }};
  return wayland_desktop::behindThePerson(hand, app, frame, personAt, std::move(person));
}

std::optional<std::uint32_t> focusedWindow() {
  auto now = windows();
  const auto* focused = now.focused();
  if (!focused) return std::nullopt;
  return focused->id;
}

bool answerScreenShareDialog(std::chrono::milliseconds limit) {
  // Called on a thread of its own while the test's main loop waits for the
  // dialog's answer: the reads here run on a main context of this thread.
  MainExecutor own(false);
  auto accessibility = ax::makeSystemAccessibility(ax::atspi::makeGnomeWindowSystem());
  auto end = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
  };
  std::optional<pid_t> portal;
  if (!waitFor([&] { return (portal = ownerOf("org.freedesktop.impl.portal.desktop.gnome")).has_value(); }, left())) return false;
  ax::ElementRef row, share;
  // The dialog shows once the portal has made it; then its monitor row is
  // chosen (Share is insensitive until one is) and Share pressed.
  if (!waitFor(
          [&] {
            auto app = accessibility->applicationElement(*portal);
            if (!app) return false;
            for (auto& window : axWindows(*app)) {
              if (!window) continue;
              if (!row) row = findElement(*window, [](ax::Element& e) { return axText(e, ax::kAttrRole) == ax::kRoleRow; });
              if (!share) {
                share = findElement(*window, [](ax::Element& e) {
                  auto title = axText(e, ax::kAttrTitle).value_or("");
                  return axText(e, ax::kAttrRole) == ax::kRoleButton && title.ends_with("Share") &&
                         title.find("Cancel") == std::string::npos;
                });
              }
            }
            return row && share;
          },
          left())) {
    return false;
  }
  if (row->setAttributeValue(ax::kAttrSelected, ax::Value(true)) != ax::AxError::success) return false;
  return waitFor([&] { return share->performAction(ax::kActionPress) == ax::AxError::success; }, left());
}

std::optional<std::size_t> textLengthOnceAtLeast(pid_t pid, std::size_t least, std::chrono::milliseconds limit) {
  MainExecutor own(false);
  auto accessibility = ax::makeSystemAccessibility(ax::atspi::makeGnomeWindowSystem());
  ax::ElementRef area;
  std::size_t length = 0;
  bool reached = waitFor(
      [&] {
        if (!area) {
          auto app = accessibility->applicationElement(pid);
          if (!app) return false;
          for (auto& window : axWindows(*app)) {
            if (window && !area) {
              area = findElement(*window, [](ax::Element& e) { return axText(e, ax::kAttrRole) == ax::kRoleTextArea; });
            }
          }
          if (!area) return false;
        }
        length = axText(*area, ax::kAttrValue).value_or("").size();
        return length >= least;
      },
      limit);
  if (!reached) return std::nullopt;
  return length;
}

bool personClick(int x, int y) { return platform::ui::probe::personPointer(x, y, true); }
bool personMove(int x, int y) { return platform::ui::probe::personPointer(x, y, false); }

std::optional<Picture> screen() {
  platform::wayland::gnome::PortalCast cast;
  if (cast.start(false, false, std::chrono::seconds(5)) != platform::wayland::gnome::PortalCast::Result::started) {
    return std::nullopt;
  }
  auto frame = platform::wayland::gnome::grabPipewireFrame(cast.node(), dup(cast.pipewireFd()), std::chrono::seconds(5));
  if (!frame) return std::nullopt;
  Picture picture{frame->width, frame->height, {}};
  picture.pixels.resize(static_cast<std::size_t>(frame->width) * frame->height);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    const std::uint8_t* p = frame->pixels.data() + i * 4;
    picture.pixels[i] = (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
  }
  return picture;
}

std::pair<std::string, int> run(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::optional<std::optional<std::string>> requestRow(const std::string& id, std::chrono::seconds limit) {
  auto permissions = platform::session::makeDesktopPermissions();
  if (!permissions) return std::nullopt;
  return wayland_desktop::requestRow(std::move(permissions), id, limit);
}

}  // namespace velmiro::computer::gnome

namespace velmiro::computer::wayland_desktop {
const Orvanes& desktopOrvanes() {
  static const Orvanes orvanes{gnome::orvanesPath};
  return orvanes;
}
}  // namespace velmiro::computer::wayland_desktop
