// "observe" in app mode: one window of the named app as an image, with its
// numbered actionable elements.
#include <unistd.h>

#include <cmath>
#include <future>
#include <limits>

#include "base/crypto.h"
#include "computer/orvanes/app_window.h"
#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/control_error.h"
#include "computer/orvanes/elements.h"
#include "computer/orvanes/frame_capture.h"
#include "computer/orvanes/handlers.h"
#include "computer/orvanes/observe_notes.h"
#include "computer/orvanes/own_apps.h"
#include "computer/orvanes/request_budget.h"

namespace velmiro::computer {
namespace {

using platform::workspace::RunningApp;

constexpr int kLaunchedAttempts = 10;
constexpr auto kRetryPause = std::chrono::milliseconds(300);
constexpr auto kRaisePause = std::chrono::milliseconds(700);
constexpr auto kEmptyProbePause = std::chrono::milliseconds(400);
// How long an unhidden app may take to show its windows again before the
// focus is given back (the window manager focuses them as they map).
constexpr auto kUnhideWait = std::chrono::milliseconds(1000);
constexpr auto kUnhidePoll = std::chrono::milliseconds(50);

constexpr const char* kTreeUnreadable =
    "That window's accessibility tree answers in a form that cannot be read, so its elements are unknown. "
    "Observe again; if this persists, the app cannot be controlled.";
constexpr const char* kNotPaired =
    "That window could not be matched with its controls, so it was not observed. Observe the app again.";
constexpr const char* kNotCaptured =
    "The window could not be captured (it may be minimized or on another desktop). Use operation "
    "menu, or ask the person to show it.";

const char* noElementsNote(ComputerPlatform& platform, ax::Element& appElement) {
  using namespace elements_note;
  if (appElement.toolkit()) return kNoControls;
  auto requested = platform.accessibility.appTreesRequested();
  if (!requested) return kNoAccessibility;
  return *requested ? kTreeOffAsked : kTreeOff;
}

Json summary(const std::optional<RunningApp>& app) {
  if (!app) return Json{{"pid", 0}, {"bundle_id", ""}, {"name", ""}};
  return Json{{"pid", app->pid},
              {"bundle_id", app->bundleIdentifier.value_or("")},
              {"name", app->localizedName.value_or("")}};
}

// Half away from zero, as a whole number.
std::int64_t roundAway(double v) {
  double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
  if (!std::isfinite(r) || std::abs(r) > 9e15) return 0;
  return static_cast<std::int64_t>(r);
}

// "window_id" as an unsigned 32-bit number; a value that is not a number asks
// for no particular window.
std::optional<std::uint32_t> requestedWindow(const Json& request) {
  auto it = request.find("window_id");
  if (it == request.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) return static_cast<std::uint32_t>(it->get<std::int64_t>());
  double d = it->get<double>();
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  if (d < -9.2e18 || d > 9.2e18) return 0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(d));
}

// The frames of the app's windows on screen, once it is no longer hidden; none
// while it is. The window manager takes the hidden state off before the window
// is viewable again, and may still move it just after.
std::optional<std::vector<platform::Rect>> shownFrames(ComputerPlatform* platform, pid_t pid) {
  auto app = platform->workspace.runningApplication(pid);
  if (!app) return std::vector<platform::Rect>{};
  if (app->hidden) return std::nullopt;
  std::vector<platform::Rect> frames;
  try {
    for (const auto& w : platform->workspace.shareableWindows(true, true)) {
      if (w.ownerPid == pid && w.layer == 0) frames.push_back(w.frame);
    }
  } catch (const platform::workspace::WorkspaceError&) {
    return std::vector<platform::Rect>{};
  }
  if (frames.empty()) return std::nullopt;
  return frames;
}

// A capture of one complete frame of the window, started. Only a failed wait
// for the frame means the window cannot be captured; the stream's own failures
// pass on unchanged. A stream that does not start is the outcome's error.
Task<Outcome<std::unique_ptr<StartedCapture>>> startWindowCapture(ComputerPlatform* platform,
                                                                   std::uint32_t windowId, platform::Rect frame) {
  co_return co_await outcomeOf(startCapture(&platform->capture, platform::capture::WindowContent{windowId}, frame,
                                            false, kWindowQueueLabel,
                                            std::make_exception_ptr(fail("window_unavailable", kNotCaptured))));
}

Task<void> dropCapture(Outcome<std::unique_ptr<StartedCapture>>& started) {
  if (started.value && *started.value) co_await (*started.value)->drop();
  started = {};
}

// Whether the window's own accessibility answers can be read: a role that is
// text and children that are a list of elements, or none of either. A tree
// answering in other forms is not an empty window; an app that does not
// answer at all (off the bus, stopped) is, as before.
bool treeReadable(ax::Element& window) {
  auto fine = [](ax::AxError error) { return error != ax::AxError::failure; };
  auto role = window.copyAttributeValue(ax::kAttrRole);
  if (role.error == ax::AxError::success ? !(role.value && std::holds_alternative<std::string>(*role.value))
                                         : !fine(role.error)) {
    return false;
  }
  auto children = window.copyAttributeValue(ax::kAttrChildren);
  if (children.error != ax::AxError::success) return fine(children.error);
  return axElements(window, ax::kAttrChildren).has_value();
}

// The window's actionable elements: each one's description with its index and
// its frame in image pixels, and its identity (role and frame in points).
void readElements(const ax::ElementRef& window, const platform::Rect& frame, double sx, double sy,
                  Json& descriptions, Json& identities) {
  auto elements = collectElements(window);
  // Each description reads the same few attributes: ask for all of them at once.
  for (const auto& element : elements) {
    element->readAhead({ax::kAttrPosition, ax::kAttrRole, ax::kAttrTitle, ax::kAttrDescription, ax::kAttrValue,
                        ax::kAttrEnabled, ax::kAttrRole});
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto& element = *elements[i];
    auto f = axFrame(element);
    if (!f) continue;
    Json description = describe(element);
    description["index"] = i;
    description["frame"] = Json::array({roundAway((f->minX() - frame.minX()) * sx),
                                        roundAway((f->minY() - frame.minY()) * sy),
                                        roundAway(f->width * sx), roundAway(f->height * sy)});
    descriptions.push_back(std::move(description));
    identities.push_back(
        Json{{"index", i}, {"role", axText(element, ax::kAttrRole).value_or("")}, {"frame", rectangle(*f)}});
  }
}

}  // namespace

Task<Json> observeApp(Json request, ComputerPlatform* platform) {
  consoleSession(platform->session);
  if (!platform->session.screenCaptureAccess()) {
    throw fail("screen_recording_denied", "Allow Screen Recording in Velmiro's computer setup.");
  }
  if (!platform->session.accessibilityTrusted()) {
    throw fail("accessibility_denied", "Allow Keyboard and mouse in Velmiro's computer setup.");
  }
  auto named = request.find("app");
  // An empty name would match the first app by prefix: the observation (and
  // the input after it) would act on an app nobody named.
  if (named == request.end() || !named->is_string() || named->get<std::string>().empty()) {
    throw fail("invalid_arguments", "Name the app to observe.");
  }
  std::string name = named->get<std::string>();

  bool launched = false;
  RunningApp app;
  if (auto found = findApp(name, platform->workspace)) {
    app = *found;
  } else {
    app = co_await launchInBackground(name, platform);
    launched = true;
  }
  refuseOwnApp(app.pid);

  if (app.hidden) {
    auto previous = platform->launcher.activeWindow();
    platform->launcher.unhide(app.pid);
    // Until its windows show and stay put for one poll, within a bound.
    std::optional<std::vector<platform::Rect>> before;
    for (auto waited = std::chrono::milliseconds(0); waited < kUnhideWait; waited += kUnhidePoll) {
      auto now = shownFrames(platform, app.pid);
      if (now && before && *now == *before) break;
      before = std::move(now);
      co_await sleepFor(kUnhidePoll);
    }
    keepFocus(platform, previous, app.pid);
  }

  std::optional<std::uint32_t> windowId = requestedWindow(request);
  int attempts = launched ? kLaunchedAttempts : 1;
  std::optional<AppWindow> resolved;
  for (int attempt = 0; !resolved; ++attempt) {
    bool retry = false;
    try {
      resolved = resolveWindow(platform, app.pid, windowId);
      // A launched app may show its window before its accessibility window.
      if (!resolved->paired && attempt + 1 < attempts) {
        resolved.reset();
        retry = true;
      }
    } catch (const ControlError& error) {
      retry = error.code() == "window_unavailable" && attempt + 1 < attempts && !outOfTime(*platform);
      if (!retry) throw;
    }
    if (retry) co_await sleepFor(kRetryPause);
  }

  // Its image with another window's elements would mislead the agent.
  if (!resolved->paired) throw fail("window_unavailable", kNotPaired);

  bool raised = false;
  if (platform::workspace::drawsOnlyWhenVisible(resolved->app.pid) &&
      platform::workspace::fullyCovered(platform->workspace, resolved->windowId, resolved->frame)) {
    if (resolved->window->performAction(ax::kActionRaise) == ax::AxError::success) {
      raised = true;
      co_await sleepFor(kRaisePause);
      resolved = resolveWindow(platform, app.pid, resolved->windowId);
      if (!resolved->paired) throw fail("window_unavailable", kNotPaired);
    }
  }

  // The window's picture is taken on the capture's own thread while its
  // elements are probed. A window without elements yet is given its pause and
  // a picture from after it.
  auto capture = co_await startWindowCapture(platform, resolved->windowId, resolved->frame);
  if (collectElements(resolved->window, 1).empty()) {
    co_await dropCapture(capture);
    co_await sleepFor(kEmptyProbePause);
  }
  // An app that used up the request's time gets no capture: its elements
  // would not be read anyway.
  if (outOfTime(*platform)) {
    co_await dropCapture(capture);
    throw timedOut();
  }
  if (!capture.value && !capture.error) {
    capture = co_await startWindowCapture(platform, resolved->windowId, resolved->frame);
  }
  if (capture.error) std::rethrow_exception(capture.error);
  ImagePtr image = co_await (*capture.value)->image();
  // The picture is encoded on a thread of its own while the elements are
  // read; a picture that cannot be encoded still fails the observation before
  // anything the reads throw.
  std::future<std::string> encoded = std::async(
      std::launch::async, [capture = &platform->capture, image] { return encodeJpeg(*capture, *image); });
  const platform::Rect& frame = resolved->frame;
  double sx = image->width / frame.width;
  double sy = image->height / frame.height;

  Json descriptions = Json::array();
  Json identities = Json::array();
  try {
    readElements(resolved->window, frame, sx, sy, descriptions, identities);
    if (descriptions.empty() && !treeReadable(*resolved->window)) throw fail("window_unavailable", kTreeUnreadable);
  } catch (...) {
    encoded.get();
    throw;
  }
  std::string jpeg = encoded.get();
  std::optional<RunningApp> frontmost;
  if (auto front = platform->workspace.frontmost()) frontmost = std::move(front->app);

  Json observation{{"width", image->width},
                   {"height", image->height},
                   {"display_id", 0},
                   {"bounds", rectangle(frame)},
                   {"window_id", resolved->windowId},
                   {"window_title", clipTitleShown(resolved->captureWindow.title, 120).value_or("")},
                   {"app", summary(app)},
                   {"frontmost", summary(frontmost)},
                   {"launched", launched},
                   {"raised", raised},
                   {"elements", std::move(descriptions)},
                   {"element_identities", std::move(identities)},
                   {"image_base64", base64Encode(jpeg)},
                   {"image_content_type", "image/jpeg"}};
  if (observation["elements"].empty()) {
    observation["elements_note"] = noElementsNote(*platform, *resolved->appElement);
  }
  co_return observation;
}

}  // namespace velmiro::computer
