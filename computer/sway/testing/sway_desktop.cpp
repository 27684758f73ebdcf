#include "computer/sway/testing/sway_desktop.h"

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
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/wayland_client.h"
#include "protocols/wlr-virtual-pointer-unstable-v1-client.h"

extern char** environ;

namespace velmiro::computer::sway {
namespace {

std::string temporaryFile(const std::string& content) {
  char path[] = "/tmp/velmiro-sway-test-XXXXXX";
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

std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!changes.count(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// Runs argv with standard input from `inputPath` and output to `outputPath`.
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

}  // namespace

std::string staged(const std::string& name) {
  const char* dir = std::getenv("VELMIRO_WAYLAND_STAGE_DIR");
  if (!dir) throw std::runtime_error("not inside scripts/with-wayland-desktop.sh");
  return std::string(dir) + "/" + name;
}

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
  std::map<std::string, std::optional<std::string>> changes(environment.begin(), environment.end());
  pid_ = spawn(argv, environmentWith(changes), "/dev/null", outputPath_);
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

Reply orvanes(const Json& request, const std::map<std::string, std::optional<std::string>>& environment) {
  std::string input = temporaryFile(request.dump());
  std::string output = temporaryFile("");
  pid_t pid = spawn({staged("orvanes")}, environmentWith(environment), input, output);
  int status = 0;
  waitpid(pid, &status, 0);
  Reply reply;
  reply.raw = readFile(output);
  unlink(input.c_str());
  unlink(output.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("orvanes did not exit with 0");
  auto parsed = parseJson(reply.raw);
  if (!parsed) throw std::runtime_error("orvanes wrote no JSON: " + reply.raw);
  reply.json = *parsed;
  return reply;
}

platform::wayland::SwayTree tree() {
  auto found = platform::wayland::readSessionSwayTree();
  if (!found) throw std::runtime_error("sway does not answer");
  return *found;
}

std::optional<platform::wayland::SwayWindow> windowOf(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<platform::wayland::SwayWindow> found;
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

std::optional<platform::wayland::SwayWindow> windowOf(pid_t pid) { return windowOf(pid, std::chrono::seconds(15)); }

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

std::optional<Screen> decodeImage(const Json& result) {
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
  Screen screen{width, height, {}};
  screen.pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < screen.pixels.size(); ++i) {
    screen.pixels[i] = (std::uint32_t(rgb[i * 3]) << 16) | (std::uint32_t(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2];
  }
  return screen;
}

void pointerClick(int x, int y) {
  auto client = platform::wayland::WaylandClient::connect();
  if (!client) throw std::runtime_error("no compositor");
  auto* seat = static_cast<wl_seat*>(client->bind(&wl_seat_interface, 1));
  auto* manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
      client->bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
  if (!seat || !manager) throw std::runtime_error("no virtual pointer");
  auto* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  auto outputs = platform::wayland::readOutputs(*client);
  double width = 0, height = 0;
  for (const auto& o : outputs) {
    width = std::max(width, o.bounds.x + o.bounds.width);
    height = std::max(height, o.bounds.y + o.bounds.height);
  }
  std::uint32_t t = 1;
  zwlr_virtual_pointer_v1_motion_absolute(pointer, t++, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                          static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  zwlr_virtual_pointer_v1_frame(pointer);
  client->roundtrip();
  constexpr std::uint32_t kLeft = 0x110;  // BTN_LEFT
  zwlr_virtual_pointer_v1_button(pointer, t++, kLeft, 1);
  zwlr_virtual_pointer_v1_frame(pointer);
  client->roundtrip();
  zwlr_virtual_pointer_v1_button(pointer, t++, kLeft, 0);
  zwlr_virtual_pointer_v1_frame(pointer);
  client->roundtrip();
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(manager);
  wl_seat_destroy(seat);
  client->roundtrip();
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

}  // namespace velmiro::computer::sway
