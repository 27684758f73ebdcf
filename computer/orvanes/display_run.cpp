// The display screenshot over the least of a backend: its session, its
// workspace and its capture (no accessibility, no launcher, no input), shared
// by the lean modules' runs (screen_run.cpp on X11, wlr_screen_run.cpp on
// sway).
#include <atomic>
#include <stdexcept>

#include "computer/orvanes/apps_run.h"
#include "computer/orvanes/computer_main.h"
#include "computer/orvanes/handlers.h"
#include "computer/orvanes/request_budget.h"
#include "computer/orvanes/request_entry.h"

namespace velmiro::computer {
namespace {

// What a display screenshot never asks for.
class NoAccessibility final : public platform::accessibility::Accessibility {
 public:
  platform::accessibility::ElementRef applicationElement(pid_t) override { throw std::logic_error("no accessibility"); }

 protected:
  std::optional<platform::accessibility::WindowNumberGetter> lookUpWindowNumberGetter() override {
    return std::nullopt;
  }
};

class NoLauncher final : public platform::launch::Launcher {
 public:
  std::optional<std::string> findEntry(const std::string&) override { throw std::logic_error("no launcher"); }
  Task<pid_t> launch(std::string) override { throw std::logic_error("no launcher"); }
  std::optional<std::uint32_t> activeWindow() override { throw std::logic_error("no launcher"); }
  void activateWindow(std::uint32_t) override { throw std::logic_error("no launcher"); }
  void unhide(pid_t) override { throw std::logic_error("no launcher"); }
};

std::atomic<bool> handedOver{false};

Task<void> serveOne(Json request, ComputerPlatform* platform, MainExecutor* executor, bool* served) {
  auto outOfTime = [platform] { return std::chrono::steady_clock::now() >= platform->deadline; };
  Json response;
  *served = true;
  try {
    Json result = co_await observe(std::move(request), platform);
    if (outOfTime()) throw timedOut();
    response = Json{{"success", true}, {"result", std::move(result)}};
  } catch (const platform::session::SystemBusNeeded&) {
    *served = false;
  } catch (const ControlError& error) {
    response = refusal(outOfTime() ? timedOut() : error);
  } catch (...) {
    response = outOfTime() ? refusal(timedOut()) : nativeFailure();
  }
  if (*served) {
    auto text = exactForm(response);
    ComputerMain::writeAnswer(text ? *text : *exactForm(nativeFailure()));
  } else {
    handedOver = true;
  }
  executor->quit();
}

}  // namespace

bool serveDisplayObservation(platform::session::Session& session, platform::workspace::Workspace& workspace,
                             platform::capture::ScreenCapture& capture, std::string input,
                             std::chrono::steady_clock::time_point started) {
  Json request = parseRequest(input).request;
  NoAccessibility accessibility;
  NoLauncher launcher;
  ComputerPlatform platform{{session, workspace, accessibility, launcher, capture}};
  platform.deadline = started + platform.budget;
  ComputerMain::armWatchdog(platform.deadline + kWatchdogGrace, &handedOver);
  bool served = false;
  MainExecutor executor;
  auto handle = spawn(serveOne(std::move(request), &platform, &executor, &served));
  executor.run();
  return served;
}

}  // namespace velmiro::computer
