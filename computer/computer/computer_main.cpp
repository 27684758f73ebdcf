#include "computer/computer/computer_main.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "computer/computer/control_error.h"
#include "computer/computer/handlers.h"
#include "computer/computer/request_budget.h"
#include "base/json.h"
#include "platform/desktop/desktop_backend.h"

namespace velmiro::computer {
namespace {

using nlohmann::json;

constexpr const char* kAppControlUnsupported = "App control requires macOS 12.3 or newer.";
constexpr const char* kScreenControlUnsupported = "Screen control requires macOS 12.3 or newer.";

// A request that is not JSON text with an object or array at the top level.
class UnreadableRequest : public std::runtime_error {
 public:
  UnreadableRequest() : std::runtime_error("unreadable request") {}
};

json parseRequest(const std::string& input) {
  if (input.size() > kRequestLimit) throw fail("invalid_arguments", kInvalidRequest);
  std::optional<json> parsed = parseJson(input);
  if (!parsed) throw UnreadableRequest();
  json request = std::move(*parsed);
  if (request.is_array()) throw fail("invalid_arguments", kInvalidRequest);
  if (!request.is_object()) throw UnreadableRequest();
  return request;
}

Task<json> route(std::string input, ComputerPlatform* platform) {
  json request = parseRequest(input);
  std::optional<std::string> operation;
  if (auto it = request.find("operation"); it != request.end() && it->is_string()) {
    operation = it->get<std::string>();
  }
  bool appMode = request.contains("app");
  if (auto expected = request.find("expected"); expected != request.end() && expected->is_object()) {
    auto mode = expected->find("mode");
    if (mode != expected->end() && mode->is_string() && *mode == "app") appMode = true;
  }
  auto supported = [platform] { return platform->session.controlSupported(); };

  if (operation == "apps") {
    if (!supported()) throw fail("unsupported", kAppControlUnsupported);
    co_return co_await listApps(platform);
  }
  if (!appMode) {
    if (operation == "set_text" || operation == "menu") {
      if (!supported()) throw fail("unsupported", kAppControlUnsupported);
      co_return co_await appInput(std::move(request), platform);
    }
    if (operation == "observe") {
      if (!supported()) throw fail("unsupported", kScreenControlUnsupported);
      co_return co_await observe(std::move(request), platform);
    }
    throw wholeScreenInputRefused();
  }
  if (!supported()) throw fail("unsupported", kAppControlUnsupported);
  if (operation == "observe") co_return co_await observeApp(std::move(request), platform);
  co_return co_await appInput(std::move(request), platform);
}

// The exact form of every response: the shared writer with slashes escaped.
std::optional<std::string> exactForm(const json& response) {
  return writeJson(response, JsonWriteOptions{.escapeSlash = true});
}

json nativeFailure() {
  return json{{"success", false},
              {"error_type", "native_control_failed"},
              {"error", kNativeControlFailed}};
}

// Reads standard input once for up to limit + 1 bytes; none on a read error.
std::optional<std::string> readRequest() {
  std::string input;
  input.resize(kRequestLimit + 1);
  std::size_t filled = 0;
  while (filled < input.size()) {
    ssize_t n = read(STDIN_FILENO, input.data() + filled, input.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  input.resize(filled);
  return input;
}

void writeAll(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed pipe: nobody reads the response
    written += static_cast<std::size_t>(n);
  }
}

// A run writes at most one response, whatever breaks after it, and the
// watchdog's thread never cuts into one being written.
std::mutex answering;
bool responded = false;

void writeResponse(const std::string& response) { ComputerMain::writeAnswer(response); }

GLogWriterOutput dropLog(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

Task<void> serve(ComputerPlatform* platform, MainExecutor* executor) {
  std::optional<std::string> input = readRequest();
  std::string response;
  if (input) {
    response = co_await ComputerMain::respond(std::move(*input), platform);
  } else {
    response = *exactForm(nativeFailure());
  }
  writeResponse(response);
  executor->quit();
}

// The pointer run lives in a module beside the executable, with the drawing
// libraries only it needs. Without the module there is no pointer to show; the
// run ends as it does without a display.
[[noreturn]] void runCursorModule() {
  std::string folder;
  if (char* exe = realpath("/proc/self/exe", nullptr)) {
    folder = exe;
    free(exe);
    folder.resize(folder.rfind('/') + 1);
  }
  if (void* module = dlopen((folder + "orvanes-cursor.so").c_str(), RTLD_NOW | RTLD_LOCAL)) {
    using Entry = void (*)();
    if (auto entry = reinterpret_cast<Entry>(dlsym(module, "velmiro_orvanes_cursor_main"))) entry();
  }
  std::_Exit(0);
}

}  // namespace

Task<std::string> ComputerMain::respond(std::string input, ComputerPlatform* platform) {
  RequestBudget budget(*platform);
  auto refusal = [](const ControlError& error) {
    return json{{"success", false}, {"error_type", error.code()}, {"error", error.message()}, {"dispatched", false}};
  };
  json response;
  try {
    json result = co_await route(std::move(input), platform);
    // Past the deadline, an input that was sent is answered as sent; any other
    // result may lack what the app did not tell in time.
    bool sent = result.is_object() && result.value("dispatched", false) == true;
    if (outOfTime(*platform) && !sent) throw timedOut();
    response = json{{"success", true}, {"result", std::move(result)}};
  } catch (const ControlError& error) {
    // Whatever failed once the time was up failed for want of it.
    response = refusal(outOfTime(*platform) ? timedOut() : error);
  } catch (...) {
    response = outOfTime(*platform) ? refusal(timedOut()) : nativeFailure();
  }
  // A result the writer refuses (a number that is not finite) ends as a
  // platform failure, still with exactly one response.
  if (auto text = exactForm(response)) co_return *text;
  co_return *exactForm(nativeFailure());
}

bool ComputerMain::writeAnswer(const std::string& response) {
  std::lock_guard<std::mutex> lock(answering);
  if (responded) return false;
  responded = true;
  writeAll(response);
  writeAll("\n");
  return true;
}

void ComputerMain::armWatchdog(std::chrono::steady_clock::time_point at) {
  std::string answer = *exactForm(json{{"success", false},
                                       {"error_type", stoppedBusy().code()},
                                       {"error", stoppedBusy().message()},
                                       {"dispatched", false}});
  std::thread([at, answer = std::move(answer)] {
    std::this_thread::sleep_until(at);
    writeAnswer(answer);
    std::_Exit(0);
  }).detach();
}

int ComputerMain::main(int argc, char** argv) {
  // Nothing is ever written to standard error, and a reader that went away does
  // not end the run with a signal. Libraries that print on their own (the X
  // library tells standard error when a display refuses the connection) write
  // into nothing.
  g_log_set_writer_func(dropLog, nullptr, nullptr);
  if (int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    dup2(null, STDERR_FILENO);
    if (null != STDERR_FILENO) close(null);
  }
  signal(SIGPIPE, SIG_IGN);
  // The pointer run answers nothing at all: its standard output goes nowhere too
  // (fontconfig and Pango may print on their own).
  if (argc > 1 && std::strcmp(argv[1], "--cursor") == 0) {
    if (int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
      dup2(null, STDOUT_FILENO);
      if (null != STDOUT_FILENO) close(null);
    }
    runCursorModule();
  }
  // What is left of the watch of the person's focus after an input request
  // answered (focus_watch.h): a run of its own, which answers nothing either.
  if (argc > 3 && std::strcmp(argv[1], "--give-focus-back") == 0) {
    if (int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
      dup2(null, STDOUT_FILENO);
      if (null != STDOUT_FILENO) close(null);
    }
    auto guard = guardFromText(argv[2]);
    char* end = nullptr;
    long remaining = std::strtol(argv[3], &end, 10);
    auto server = platform::session::chooseDisplayServer(platform::session::SessionEnvironment::fromProcess());
    platform::desktop::DesktopBackend desktop = platform::desktop::openDesktopBackend(server);
    if (guard && end && *end == '\0' && desktop.poster) {
      finishFocusWatch(*guard, std::chrono::milliseconds(remaining), *desktop.poster, *desktop.workspace);
    }
    std::_Exit(0);
  }
  auto server = platform::session::chooseDisplayServer(platform::session::SessionEnvironment::fromProcess());
  platform::desktop::onDisplayLost(server, [] { writeResponse(*exactForm(nativeFailure())); });
  platform::desktop::DesktopBackend desktop = platform::desktop::openDesktopBackend(server);
  ComputerPlatform platform{*desktop.session, *desktop.workspace, *desktop.accessibility, *desktop.launcher,
                            *desktop.capture, desktop.input.get()};
  platform.activation = desktop.activation.get();
  platform.poster = desktop.poster.get();
  std::optional<FileInputMemory> memory;
  if (auto path = inputMemoryPath()) {
    memory.emplace(*path);
    platform.memory = &*memory;
  }
  std::unique_ptr<FocusHandOff> focusHandOff;
  if (char* self = realpath("/proc/self/exe", nullptr)) {
    focusHandOff = makeProcessFocusHandOff(self);
    free(self);
    platform.focusHandOff = focusHandOff.get();
  }
  // The request's time runs from the start of the run; a moment after it, the
  // watchdog ends a run that is stuck where the deadline cannot reach.
  platform.deadline = std::chrono::steady_clock::now() + platform.budget;
  armWatchdog(platform.deadline + kWatchdogGrace);
  MainExecutor executor;
  auto handle = spawn(serve(&platform, &executor));
  executor.run();
  return 0;
}

}  // namespace velmiro::computer
