#include "computer/gnome/testing/gnome_desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/crypto.h"
#include "base/glib_ptr.h"
#include "computer/computer/ax_read.h"
#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/ax_names.h"
#include "platform/accessibility/window_system.h"
#include "platform/wayland/gnome_bus.h"
#include "platform/wayland/gnome_companion.h"
#include "platform/wayland/gnome_pipewire.h"
#include "platform/wayland/gnome_portal.h"

extern char** environ;

namespace velmiro::computer::gnome {
namespace {

namespace ax = platform::accessibility;

std::string temporaryFile(const std::string& content) {
  char path[] = "/tmp/velmiro-gnome-test-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  if (!content.empty() && write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    throw std::runtime_error("write");
  }
  close(fd);
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!changes.count(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [name, value] : changes) out.push_back(name + "=" + value);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& inputPath, const std::string& outputPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set: run inside scripts/with-gnome-desktop.sh");
  return value;
}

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

// The process that owns a name on this session's bus (the machine may run
// other sessions with processes of the same program).
std::optional<pid_t> ownerOf(const char* name) {
  auto reply = GVariantRef::adopt(g_dbus_connection_call_sync(
      platform::wayland::gnome::sessionBus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr));
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<pid_t>(pid);
}

}  // namespace

std::string orvanesPath() { return variable("VELMIRO_GNOME_ORVANES"); }
std::string testAppPath() { return variable("VELMIRO_GNOME_TEST_APP"); }

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

App::App(std::vector<std::string> argv, std::map<std::string, std::string> environment) {
  outputPath_ = temporaryFile("");
  pid_ = spawn(argv, environmentWith(environment), "/dev/null", outputPath_);
}

App::~App() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // The window goes with the process; the next test starts without it.
    waitFor([this] { return !windowOf(pid_, std::chrono::milliseconds(0)).has_value(); }, std::chrono::seconds(5));
  }
  unlink(outputPath_.c_str());
}

std::string App::output() const { return readFile(outputPath_); }

Reply orvanes(const Json& request, const std::vector<std::string>& arguments) {
  std::string input = temporaryFile(request.dump());
  std::string output = temporaryFile("");
  std::vector<std::string> argv{orvanesPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  pid_t pid = spawn(argv, environmentWith({}), input, output);
  int status = 0;
  waitpid(pid, &status, 0);
  Reply reply;
  reply.raw = readFile(output);
  unlink(input.c_str());
  unlink(output.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("orvanes did not exit with 0: " + reply.raw);
  auto parsed = parseJson(reply.raw);
  if (!parsed) throw std::runtime_error("orvanes wrote no JSON: " + reply.raw);
  reply.json = *parsed;
  return reply;
}

platform::wayland::SwayTree windows() {
  auto found = platform::wayland::gnome::readCompanionWindows();
  if (!found) throw std::runtime_error("the companion extension does not answer");
  return *found;
}

std::optional<platform::wayland::SwayWindow> windowOf(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<platform::wayland::SwayWindow> found;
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

std::optional<std::uint32_t> focusedWindow() {
  auto now = windows();
  const auto* focused = now.focused();
  if (!focused) return std::nullopt;
  return focused->id;
}

bool answerScreenShareDialog(std::chrono::milliseconds limit) {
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

namespace {

bool personPointer(int x, int y, bool click) {
  auto bus = platform::wayland::gnome::openSessionBus();
  if (!bus) return false;
  auto call = [&](const std::string& path, const char* interface, const char* method, GVariant* parameters,
                  const GVariantType* reply) {
    return GVariantRef::adopt(g_dbus_connection_call_sync(bus.get(), "org.gnome.Mutter.RemoteDesktop", path.c_str(),
                                                          interface, method, parameters, reply,
                                                          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  };
  auto created = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr,
                      G_VARIANT_TYPE("(o)"));
  if (!created) return false;
  const char* path = nullptr;
  g_variant_get(created.get(), "(&o)", &path);
  std::string session = path;
  const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
  if (!call(session, kSession, "Start", nullptr, nullptr)) return false;
  // Relative motion needs no screen cast: from where the pointer is now.
  bool ok = false;
  for (int step = 0; step < 3; ++step) {
    auto now = platform::wayland::gnome::companionPointer();
    if (!now) break;
    if (now->x == x && now->y == y) {
      ok = true;
      break;
    }
    call(session, kSession, "NotifyPointerMotionRelative",
         g_variant_new("(dd)", static_cast<double>(x - now->x), static_cast<double>(y - now->y)), nullptr);
    waitFor([&] {
      auto moved = platform::wayland::gnome::companionPointer();
      return moved && moved->x == x && moved->y == y;
    }, std::chrono::seconds(2));
  }
  constexpr std::int32_t kLeft = 0x110;  // BTN_LEFT
  if (ok && click) {
    ok = call(session, kSession, "NotifyPointerButton", g_variant_new("(ib)", kLeft, TRUE), nullptr) &&
         call(session, kSession, "NotifyPointerButton", g_variant_new("(ib)", kLeft, FALSE), nullptr);
  }
  call(session, kSession, "Stop", nullptr, nullptr);
  return ok;
}

}  // namespace

bool personClick(int x, int y) { return personPointer(x, y, true); }
bool personMove(int x, int y) { return personPointer(x, y, false); }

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

std::optional<Picture> decodeImage(const Json& result) {
  auto encoded = stringAt(result, "image_base64");
  if (!encoded) return std::nullopt;
  auto jpeg = base64Decode(*encoded);
  if (!jpeg) return std::nullopt;
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  auto* data = reinterpret_cast<unsigned char*>(jpeg->data());
  if (tjDecompressHeader3(decoder, data, jpeg->size(), &width, &height, &subsampling, &colorspace) != 0) {
    tjDestroy(decoder);
    return std::nullopt;
  }
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  bool ok = tjDecompress2(decoder, data, jpeg->size(), rgb.data(), width, 0, height, TJPF_RGB, 0) == 0;
  tjDestroy(decoder);
  if (!ok) return std::nullopt;
  Picture picture{width, height, {}};
  picture.pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = (std::uint32_t(rgb[i * 3]) << 16) | (std::uint32_t(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2];
  }
  return picture;
}

Json expectedOf(const Json& observation) {
  return Json{{"pid", observation["app"]["pid"]},
              {"window_id", observation["window_id"]},
              {"bounds", observation["bounds"]},
              {"width", observation["width"]},
              {"height", observation["height"]},
              {"element_identities", observation["element_identities"]},
              {"mode", "app"}};
}

std::optional<std::int64_t> elementIndex(const Json& observation, const std::string& role,
                                         const std::optional<std::string>& label, int nth) {
  for (const auto& e : observation["elements"]) {
    if (stringAt(e, "role") != role) continue;
    if (label && stringAt(e, "label") != label) continue;
    if (boolAt(e, "enabled") == false) continue;
    if (nth-- == 0) return integerAt(e, "index");
  }
  return std::nullopt;
}

const Json* elementAt(const Json& observation, std::int64_t index) {
  for (const auto& e : observation["elements"]) {
    if (integerAt(e, "index") == index) return &e;
  }
  return nullptr;
}

}  // namespace velmiro::computer::gnome
