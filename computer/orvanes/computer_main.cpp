#include "computer/orvanes/computer_main.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "computer/orvanes/control_error.h"
#include "computer/orvanes/handlers.h"
#include "computer/orvanes/request_budget.h"
#include "computer/orvanes/request_entry.h"
#include "base/json.h"
#include "platform/desktop/desktop_backend.h"

namespace velmiro::computer {
namespace {


constexpr const char* kAppControlUnsupported = "App control is not supported on this desktop.";
constexpr const char* kScreenControlUnsupported = "Screen control is not supported on this desktop.";

Task<Json> route(std::string input, ComputerPlatform* platform) {
  ParsedRequest parsed = parseRequest(input);
  Json request = std::move(parsed.request);
  const std::optional<std::string>& operation = parsed.operation;
  bool appMode = parsed.appMode;
  auto supported = [platform] { return platform->session.controlSupported(); };
  // The session's own reason (a desktop not supported yet) wins over the
  // platform version's.
  auto unsupported = [platform](const char* message) {
    return fail("unsupported", platform->session.unsupportedReason().value_or(message));
  };

  if (operation == "apps") {
    if (!supported()) throw unsupported(kAppControlUnsupported);
    co_return co_await listApps(platform);
  }
  if (!appMode) {
    if (operation == "set_text" || operation == "menu") {
      if (!supported()) throw unsupported(kAppControlUnsupported);
      co_return co_await appInput(std::move(request), platform);
    }
    if (operation == "observe") {
      if (!supported()) throw unsupported(kScreenControlUnsupported);
      co_return co_await observe(std::move(request), platform);
    }
    throw wholeScreenInputRefused();
  }
  if (!supported()) throw unsupported(kAppControlUnsupported);
  if (operation == "observe") co_return co_await observeApp(std::move(request), platform);
  co_return co_await appInput(std::move(request), platform);
}

void writeResponse(const std::string& response) { ComputerMain::writeAnswer(response); }

// The session's backend, opened the one way every run of this program opens
// it (a request's, the focus watch's); `displayLost` runs when the display's
// connection breaks mid-run.
platform::desktop::DesktopBackend openSessionBackend(std::function<void()> displayLost = nullptr) {
  auto environment = platform::session::SessionEnvironment::fromProcess();
  auto server = platform::session::chooseDisplayServer(environment);
  if (displayLost) platform::desktop::onDisplayLost(server, std::move(displayLost));
  return platform::desktop::openDesktopBackend(server, environment);
}

GLogWriterOutput dropLog(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

Task<void> serveOne(std::string input, ComputerPlatform* platform, MainExecutor* executor) {
  std::string response = co_await ComputerMain::respond(std::move(input), platform);
  writeResponse(response);
  executor->quit();
}

}  // namespace

Task<std::string> ComputerMain::respond(std::string input, ComputerPlatform* platform) {
  RequestBudget budget(*platform);
  Json response;
  try {
    Json result = co_await route(std::move(input), platform);
    // Past the deadline, an input that was sent is answered as sent; any other
    // result may lack what the app did not tell in time.
    bool sent = result.is_object() && result.value("dispatched", false) == true;
    if (outOfTime(*platform) && !sent) throw timedOut();
    response = Json{{"success", true}, {"result", std::move(result)}};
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

void ComputerMain::quietLibraries() { g_log_set_writer_func(dropLog, nullptr, nullptr); }

void ComputerMain::giveFocusBack(int argc, char** argv) {
  quietLibraries();
  if (argc <= 3) return;
  auto guard = guardFromText(argv[2]);
  char* end = nullptr;
  long remaining = std::strtol(argv[3], &end, 10);
  platform::desktop::DesktopBackend desktop = openSessionBackend();
  ComputerPlatform platform{desktop.parts()};
  if (guard && end && *end == '\0' && platform.poster) {
    finishFocusWatch(*guard, std::chrono::milliseconds(remaining), *platform.poster, platform.workspace);
  }
}

void ComputerMain::holdAction(int argc, char** argv) {
  quietLibraries();
  if (argc <= 3) return;
  char* end = nullptr;
  long pid = std::strtol(argv[2], &end, 10);
  auto before = windowsFromText(argv[3]);
  if (!end || *end != '\0' || pid <= 0 || !before) return;
  auto environment = platform::session::SessionEnvironment::fromProcess();
  auto server = platform::session::chooseDisplayServer(environment);
  platform::desktop::DesktopBackend desktop = platform::desktop::openDesktopBackend(server, environment);
  keepActionConnection(static_cast<pid_t>(pid), *before, *desktop.workspace);
}

void ComputerMain::serve(std::string input, std::chrono::steady_clock::time_point started) {
  quietLibraries();
  platform::desktop::DesktopBackend desktop =
      openSessionBackend([] { writeResponse(*exactForm(nativeFailure())); });
  ComputerPlatform platform{desktop.parts()};
  std::optional<FileInputMemory> memory;
  if (auto path = inputMemoryPath()) {
    memory.emplace(*path);
    platform.memory = &*memory;
  }
  std::unique_ptr<FocusHandOff> focusHandOff;
  std::unique_ptr<ActionHold> actionHold;
  if (char* self = realpath("/proc/self/exe", nullptr)) {
    focusHandOff = makeProcessFocusHandOff(self);
    actionHold = makeProcessActionHold(self);
    free(self);
    platform.focusHandOff = focusHandOff.get();
    platform.actionHold = actionHold.get();
  }
  // The request's time runs from the start of the run; a moment after it, the
  // watchdog ends a run that is stuck where the deadline cannot reach.
  platform.deadline = started + platform.budget;
  armWatchdog(platform.deadline + kWatchdogGrace);
  MainExecutor executor;
  auto handle = spawn(serveOne(std::move(input), &platform, &executor));
  executor.run();
}

}  // namespace velmiro::computer
