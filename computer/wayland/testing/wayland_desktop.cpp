#include "computer/wayland/testing/wayland_desktop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/crypto.h"
#include "base/executor.h"
#include "base/task.h"

extern char** environ;

namespace velmiro::computer::wayland_desktop {

std::string runnerVariable(const char* name, const char* runner) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set: run inside " + runner);
  return value;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> environmentWith(const Environment& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!changes.count(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

std::string temporaryFile(const std::string& content) {
  char path[] = "/tmp/velmiro-wayland-test-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  if (!content.empty() && write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    close(fd);
    unlink(path);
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

App::App(std::vector<std::string> argv, std::map<std::string, std::string> environment,
         std::function<bool(pid_t)> hasWindow)
    : hasWindow_(std::move(hasWindow)) {
  outputPath_ = temporaryFile("");
  pid_ = spawn(argv, environmentWith(Environment(environment.begin(), environment.end())), "/dev/null", outputPath_);
}

App::~App() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // The window goes with the process; the next test starts without it.
    waitFor([this] { return !hasWindow_(pid_); }, std::chrono::seconds(5));
  }
  unlink(outputPath_.c_str());
}

std::string App::output() const { return readFile(outputPath_); }

Reply runOrvanes(const std::vector<std::string>& argv, const Json& request, const Environment& environment) {
  std::string input = temporaryFile(request.dump());
  std::string output = temporaryFile("");
  pid_t pid = spawn(argv, environmentWith(environment), input, output);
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

Json observeReady(const Requester& request, const std::string& app, std::size_t least) {
  Json last;
  waitFor(
      [&] {
        last = request({{"operation", "observe"}, {"app", app}});
        return last["success"] == true && last["result"]["elements"].size() >= least;
      },
      std::chrono::seconds(15));
  return last;
}

Json input(const Requester& request, const Json& observation, Json inputRequest) {
  inputRequest["app"] = observation["app"]["name"];
  inputRequest["expected"] = expectedOf(observation);
  return request(inputRequest);
}

Reply Orvanes::run(const Json& request, const std::vector<std::string>& arguments,
                   const Environment& environment) const {
  std::vector<std::string> argv{path()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runOrvanes(argv, request, environment);
}

Json Orvanes::observeReady(const std::string& app, std::size_t least) const {
  return wayland_desktop::observeReady([this](const Json& r) { return run(r).json; }, app, least);
}

Json Orvanes::input(const Json& observation, Json request) const {
  return wayland_desktop::input([this](const Json& r) { return run(r).json; }, observation, std::move(request));
}

Json Orvanes::observed(const std::string& app, std::size_t least) const {
  Json reply = observeReady(app, least);
  if (reply["success"] != true) {
    ADD_FAILURE() << app << " was not observed: " << reply.dump().substr(0, 600);
    return Json();
  }
  return reply["result"];
}

std::optional<Orvanes::TextSet> Orvanes::setTextArea(const std::string& app, std::size_t least,
                                                     const std::string& text) const {
  Json observation = observed(app, least);
  if (observation.is_null()) return std::nullopt;
  auto area = elementIndex(observation, "TextArea");
  if (!area) {
    ADD_FAILURE() << app << " shows no text area: " << observation["elements"].dump().substr(0, 1500);
    return std::nullopt;
  }
  Json set = input(observation, {{"operation", "set_text"}, {"element", *area}, {"text", text}});
  if (set["success"] != true) {
    ADD_FAILURE() << "set_text: " << set.dump();
    return std::nullopt;
  }
  return TextSet{observation, *area};
}

void expectDisplayFrameLeavesOutThePointer(int x, int y) {
  Json display = desktopOrvanes().run({{"operation", "observe"}}).json;
  ASSERT_EQ(display["success"], true) << display.dump().substr(0, 400);
  auto frame = decodeImage(display["result"]);
  ASSERT_TRUE(frame);
  int fx = (x + 3) * 1600 / 1920, fy = (y + 9) * 900 / 1080;
  EXPECT_FALSE(near(frame->at(fx, fy), kAccent, 60)) << std::hex << frame->at(fx, fy);
  EXPECT_TRUE(near(frame->at(fx, fy), 0xffffff, 40)) << std::hex << frame->at(fx, fy);
}

double whiteShare(const Picture& picture) {
  int white = 0, samples = 0;
  for (int y = picture.height / 3; y < picture.height * 2 / 3; y += 8) {
    for (int x = picture.width / 4; x < picture.width * 3 / 4; x += 8) {
      ++samples;
      if ((picture.at(x, y) & 0xf0f0f0) == 0xf0f0f0) ++white;
    }
  }
  return samples ? static_cast<double>(white) / samples : 0;
}

bool arrowAt(const Picture& picture, int x, int y) { return near(picture.at(x + 3, y + 9), kAccent, 40); }

void expectNeedsActivation(const Json& refused) {
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["error_type"], "native_control_failed") << refused.dump();
  EXPECT_NE(refused.value("error", "").find("allow_activation"), std::string::npos) << refused.dump();
}

std::optional<std::size_t> charactersSentBeforeTheFocusLeft(const Json& typed) {
  EXPECT_EQ(typed["success"], false) << typed.dump();
  EXPECT_EQ(typed["error_type"], "target_not_focused") << typed.dump();
  std::string message = typed.value("error", "");
  if (message.rfind("Only ", 0) != 0) {
    ADD_FAILURE() << message;
    return std::nullopt;
  }
  return std::stoul(message.substr(5));
}

bool listsWindow(const Json& reply, const std::string& name, std::uint32_t window, bool frontmost) {
  for (const auto& app : reply["result"]["apps"]) {
    if (app["name"] != name) continue;
    for (const auto& w : app["windows"]) {
      if (w["window_id"] == window && w["on_screen"] == true) return app["frontmost"] == frontmost;
    }
  }
  return false;
}

std::optional<std::optional<std::string>> requestRow(std::shared_ptr<platform::session::DesktopPermissions> permissions,
                                                     const std::string& id, std::chrono::seconds limit) {
  MainExecutor executor;
  std::optional<std::optional<std::string>> outcome;
  auto run = [](std::shared_ptr<platform::session::DesktopPermissions> permissions, std::string id,
                std::optional<std::optional<std::string>>* outcome, MainExecutor* executor) -> Task<void> {
    *outcome = co_await permissions->request(std::move(id));
    executor->quit();
  };
  auto handle = velmiro::spawn(run(std::move(permissions), id, &outcome, &executor));
  executor.schedule(limit, [&] { executor.quit(); });
  if (!outcome) executor.run();
  return outcome;
}

namespace {
constexpr const char* kAccessibilityBusCall =
    "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method ";
}  // namespace

bool setAccessibilitySetting(bool on) {
  std::string command = std::string(kAccessibilityBusCall) +
                        "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<" + (on ? "true" : "false") +
                        ">' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::optional<bool> accessibilitySetting() {
  std::string command =
      std::string(kAccessibilityBusCall) + "org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string answer;
  char buffer[128];
  while (std::fgets(buffer, sizeof buffer, pipe)) answer += buffer;
  if (pclose(pipe) != 0) return std::nullopt;
  if (answer.find("true") != std::string::npos) return true;
  if (answer.find("false") != std::string::npos) return false;
  return std::nullopt;
}

AccessibilityAllowed::AccessibilityAllowed()
    : before(accessibilitySetting().value_or(false)), on(setAccessibilitySetting(true)) {}

AccessibilityAllowed::~AccessibilityAllowed() {
  if (!before) setAccessibilitySetting(false);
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

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance) {
      return false;
    }
  }
  return true;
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

std::vector<std::int64_t> dropDownButtons(const Json& observation) {
  std::vector<std::int64_t> found;
  const Json* dropDown = nullptr;
  auto within = [](const Json& inner, const Json& outer) {
    double x = inner[0], y = inner[1], w = inner[2], h = inner[3];
    double ox = outer[0], oy = outer[1], ow = outer[2], oh = outer[3];
    return x >= ox && y >= oy && x + w <= ox + ow && y + h <= oy + oh;
  };
  for (const auto& e : observation["elements"]) {
    if (stringAt(e, "role") == "PopUpButton" && boolAt(e, "enabled") != false) {
      dropDown = &e;
      continue;
    }
    if (dropDown && stringAt(e, "role") == "Button" && e.contains("frame") && dropDown->contains("frame") &&
        within(e["frame"], (*dropDown)["frame"])) {
      found.push_back(*integerAt(e, "index"));
    }
    dropDown = nullptr;
  }
  return found;
}

std::pair<int, int> desktopCentreOf(const Json& observation, std::int64_t index) {
  const Json& f = (*elementAt(observation, index))["frame"];
  const Json& b = observation["bounds"];
  return {static_cast<int>(b["x"].get<double>() + f[0].get<double>() + f[2].get<double>() / 2),
          static_cast<int>(b["y"].get<double>() + f[1].get<double>() + f[3].get<double>() / 2)};
}

CursorRun::CursorRun(const std::string& program) {
  int in[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  std::string path = program;
  char* argv[] = {path.data(), const_cast<char*>("--cursor"), nullptr};
  EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  input_ = in[1];
}

CursorRun::~CursorRun() {
  close(input_);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

void CursorRun::send(const std::string& line) {
  std::string bytes = line + "\n";
  EXPECT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

}  // namespace velmiro::computer::wayland_desktop
