#include "computer/sway/testing/sway_desktop.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "platform/wlroots/sway_ipc.h"
#include "platform/wayland/wayland_client.h"
#include "platform/wlroots/sway_tree.h"
#include "protocols/wlr-virtual-pointer-unstable-v1-client.h"

namespace velmiro::computer::sway {
using wayland_desktop::environmentWith;
using wayland_desktop::readFile;
using wayland_desktop::spawn;
using wayland_desktop::temporaryFile;

std::string staged(const std::string& name) {
  const char* dir = std::getenv("VELMIRO_WAYLAND_STAGE_DIR");
  if (!dir) throw std::runtime_error("not inside scripts/with-wayland-desktop.sh");
  return std::string(dir) + "/" + name;
}

App::App(std::vector<std::string> argv, std::map<std::string, std::string> environment)
    : wayland_desktop::App(std::move(argv), std::move(environment),
                           [](pid_t pid) { return windowOf(pid, std::chrono::milliseconds(0)).has_value(); }) {}

Reply orvanes(const Json& request, const wayland_desktop::Environment& environment) {
  return wayland_desktop::desktopOrvanes().run(request, {}, environment);
}

platform::wayland::WindowTree tree() {
  auto found = platform::wayland::readSessionSwayTree();
  if (!found) throw std::runtime_error("sway does not answer");
  return *found;
}

WindowPlaces windowPlaces() {
  WindowPlaces out;
  for (const auto& w : tree().windows) {
    out.emplace_back(w.id, w.frame.x, w.frame.y, w.frame.width, w.frame.height, w.focused);
  }
  return out;
}

std::optional<platform::wayland::TreeWindow> windowOf(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<platform::wayland::TreeWindow> found;
  waitFor(
      [&] {
        found.reset();
        for (const auto& w : tree().windows) {
          if (w.pid == pid && w.frame.width > 0) found = w;
        }
        return found.has_value();
      },
      limit);
  if (!found || limit.count() == 0) return found;
  // A window that just mapped may still change its decorations (sway's title
  // bar or the app's own) and so its frame: it counts once its frame and
  // place held for ten reads in a row.
  int steady = 0;
  platform::Rect frame = found->frame, outer = found->outer;
  waitFor(
      [&] {
        auto current = tree();
        const auto* now = current.find(found->id);
        if (!now) return true;
        if (now->frame == frame && now->outer == outer) return ++steady >= 10;
        frame = now->frame;
        outer = now->outer;
        steady = 0;
        return false;
      },
      limit);
  auto current = tree();
  if (const auto* now = current.find(found->id)) found = *now;
  return found;
}

std::optional<platform::wayland::TreeWindow> windowOf(pid_t pid) { return windowOf(pid, std::chrono::seconds(15)); }

bool swayCommand(const std::string& commands) {
  auto ipc = platform::wayland::SwayIpc::connectToSession();
  return ipc && ipc->command(commands);
}

bool place(std::uint32_t window, int x, int y, int width, int height) {
  std::string criteria = platform::wayland::windowCriteria(window);
  if (!swayCommand(criteria + " resize set " + std::to_string(width) + " " + std::to_string(height) + "; " + criteria +
                   " move absolute position " + std::to_string(x) + " " + std::to_string(y))) {
    return false;
  }
  return waitFor([&] {
    auto current = tree();
    const auto* w = current.find(window);
    return w && std::abs(w->outer.x - x) < 1 && std::abs(w->outer.y - y) < 1;
  });
}

Desk behindThePerson(const App& app, Frame frame, std::vector<std::string> person) {
  wayland_desktop::Hand<platform::wayland::TreeWindow> hand{
      [](pid_t pid) { return windowOf(pid); },
      [](const platform::wayland::TreeWindow& w, int x, int y, int width, int height) {
        return place(w.id, x, y, width, height);
      },
      [](const platform::wayland::TreeWindow& w) {
        return swayCommand(platform::wayland::windowCriteria(w.id) + " focus") &&
               waitFor([&] { return tree().focused() && tree().focused()->id == w.id; });
      }};
  return wayland_desktop::behindThePerson(hand, app, frame, Corner{1100, 100}, std::move(person));
}

std::optional<Screen> grimScreen() {
  std::string output = temporaryFile("");
  pid_t pid = spawn({"grim", "-t", "ppm", output}, environmentWith({}), "/dev/null", "/dev/null");
  int status = 0;
  waitpid(pid, &status, 0);
  std::string ppm = readFile(output);
  unlink(output.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::istringstream in(ppm);
  std::string magic;
  int width = 0, height = 0, depth = 0;
  in >> magic >> width >> height >> depth;
  in.get();
  if (magic != "P6" || width <= 0 || height <= 0 || depth != 255) return std::nullopt;
  std::size_t offset = static_cast<std::size_t>(in.tellg());
  if (ppm.size() < offset + static_cast<std::size_t>(width) * height * 3) return std::nullopt;
  Screen screen{width, height, {}};
  screen.pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < screen.pixels.size(); ++i) {
    auto p = reinterpret_cast<const unsigned char*>(ppm.data() + offset + i * 3);
    screen.pixels[i] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  }
  return screen;
}

VirtualPointer::VirtualPointer() : client_(platform::wayland::WaylandClient::connect()) {
  if (!client_) throw std::runtime_error("no compositor");
  seat_ = static_cast<wl_seat*>(client_->bind(&wl_seat_interface, 1));
  manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(client_->bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
  if (!seat_ || !manager_) throw std::runtime_error("no virtual pointer");
  pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, seat_);
  for (const auto& o : platform::wayland::readOutputs(*client_)) {
    width_ = std::max(width_, o.bounds.x + o.bounds.width);
    height_ = std::max(height_, o.bounds.y + o.bounds.height);
  }
  client_->roundtrip();
}

VirtualPointer::~VirtualPointer() {
  zwlr_virtual_pointer_v1_destroy(pointer_);
  zwlr_virtual_pointer_manager_v1_destroy(manager_);
  wl_seat_destroy(seat_);
  client_->roundtrip();
}

void VirtualPointer::click(int x, int y) {
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, time_++, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                          static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_));
  zwlr_virtual_pointer_v1_frame(pointer_);
  client_->roundtrip();
  constexpr std::uint32_t kLeft = 0x110;  // BTN_LEFT
  zwlr_virtual_pointer_v1_button(pointer_, time_++, kLeft, 1);
  zwlr_virtual_pointer_v1_frame(pointer_);
  client_->roundtrip();
  zwlr_virtual_pointer_v1_button(pointer_, time_++, kLeft, 0);
  zwlr_virtual_pointer_v1_frame(pointer_);
  client_->roundtrip();
}

void pointerClick(int x, int y) { VirtualPointer().click(x, y); }

}  // namespace velmiro::computer::sway

namespace velmiro::computer::wayland_desktop {
const Orvanes& desktopOrvanes() {
  static const Orvanes orvanes{[] { return sway::staged("orvanes"); }};
  return orvanes;
}
}  // namespace velmiro::computer::wayland_desktop
