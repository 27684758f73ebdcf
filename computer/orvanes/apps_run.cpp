// The app list served with the least the desktop needs: on X11 it speaks to the
// X server and reads desktop entries, nothing else (no D-Bus, no accessibility,
// no capture). A run this cannot serve as the whole platform would goes to the
// whole platform before anything is written.
#include "computer/orvanes/apps_run.h"

#include <cstdlib>

#include "computer/orvanes/computer_main.h"
#include "computer/orvanes/handlers.h"
#include "computer/orvanes/request_budget.h"
#include "computer/orvanes/request_entry.h"
#include "platform/session/display_server.h"
#include "platform/session/session_checks.h"
#include "platform/x11/x11_lifecycle.h"

namespace velmiro::computer {
namespace {

// A title only the grapheme rules can clip: the whole platform serves the list.
class NeedsWholePlatform : public std::exception {};

std::optional<std::string> clipWithoutIcu(const std::optional<std::string>& title) {
  if (auto quick = quickClip(title)) return *quick;
  throw NeedsWholePlatform();
}

std::optional<std::string> clipShownWithoutIcu(const std::optional<std::string>& title) {
  if (auto quick = quickClipShown(title)) return *quick;
  throw NeedsWholePlatform();
}

// Handed on: this run's watchdog leaves the request to the whole platform's.
std::atomic<bool> handedOver{false};

}  // namespace

bool x11WithoutSystemBus() {
  using namespace platform::session;
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  SessionEnvironment environment;
  environment.sessionType = variable("XDG_SESSION_TYPE");
  environment.waylandDisplay = variable("WAYLAND_DISPLAY");
  environment.display = variable("DISPLAY");
  // Wayland sessions, a run without a display and a console that logind
  // could tell more of are the whole platform's. (The sessions of the lean
  // runs refuse to answer where a system bus is; one that appears after this
  // check ends the run as a platform failure.)
  return !isWaylandSession(environment) && !environment.display.empty() && !systemBusMayExist();
}

bool serveAppList(std::chrono::steady_clock::time_point started) {
  using namespace platform::session;
  if (!x11WithoutSystemBus()) return false;

  auto session = makeBuslessX11Session();
  auto workspace = platform::workspace::makeX11Workspace();
  std::chrono::steady_clock::time_point deadline = started + kRequestBudget;
  auto outOfTime = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
  platform::x11::setConnectionLostHandler([] { ComputerMain::writeAnswer(*exactForm(nativeFailure())); });
  ComputerMain::armWatchdog(deadline + kWatchdogGrace, &handedOver);
  Json response;
  try {
    Json result = appList(*session, *workspace, clipWithoutIcu, clipShownWithoutIcu);
    if (outOfTime()) throw timedOut();
    response = Json{{"success", true}, {"result", std::move(result)}};
  } catch (const NeedsWholePlatform&) {
    handedOver = true;
    return false;
  } catch (const ControlError& error) {
    response = refusal(outOfTime() ? timedOut() : error);
  } catch (...) {
    response = outOfTime() ? refusal(timedOut()) : nativeFailure();
  }
  auto text = exactForm(response);
  ComputerMain::writeAnswer(text ? *text : *exactForm(nativeFailure()));
  return true;
}

}  // namespace velmiro::computer
