// "observe" outside app mode: one JPEG of a whole display, without this
// program's own windows, with the geometry of every display and the frontmost
// app; refused when the frontmost app or the display changed meanwhile.
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "base/crypto.h"
#include "computer/orvanes/control_error.h"
#include "computer/orvanes/frame_capture.h"
#include "computer/orvanes/handlers.h"

namespace velmiro::computer {
namespace {


ControlError displayUnavailable() {
  return fail("display_unavailable", "That display is unavailable. Observe an available display.");
}

// The requested identifier: none for no number; a number outside the 32-bit
// range names no display (kept as a value no display has).
struct RequestedDisplay {
  bool given = false;
  std::optional<std::uint32_t> id;  // none: out of range
};

RequestedDisplay requestedDisplay(const Json& request) {
  auto it = request.find("display_id");
  if (it == request.end()) return {};
  const Json& value = *it;
  if (value.is_boolean()) return {true, value.get<bool>() ? 1u : 0u};
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return {true, std::nullopt};
    return {true, static_cast<std::uint32_t>(v)};
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return {true, std::nullopt};
    return {true, static_cast<std::uint32_t>(v)};
  }
  if (value.is_number_float()) {
    double v = std::trunc(value.get<double>());
    if (!(v >= 0 && v <= std::numeric_limits<std::uint32_t>::max())) return {true, std::nullopt};
    return {true, static_cast<std::uint32_t>(v)};
  }
  return {};
}

}  // namespace

ActiveApp activeApp(ComputerPlatform* platform) {
  auto unavailable = [] {
    return fail("session_unavailable",
                "Unlock this computer and use its active desktop before computer control.");
  };
  ActiveApp active;
  // A Linux desktop often has no active window at all (focus on the root):
  // that is "no frontmost app", pid 0, not a locked session.
  if (auto front = platform->workspace.frontmost()) {
    active.app = std::move(front->app);
    if (!active.app || active.app->terminated) throw unavailable();
    active.pid = front->pid;
  }
  consoleSession(platform->session);
  return active;
}

Json appSummary(const ActiveApp& active) {
  return Json{{"pid", active.pid},
              {"bundle_id", active.app ? active.app->bundleIdentifier.value_or("") : ""},
              {"name", active.app ? active.app->localizedName.value_or("") : ""}};
}

Task<Json> observe(Json request, ComputerPlatform* platform) {
  auto& capture = platform->capture;
  if (!platform->session.screenCaptureAccess()) {
    throw fail("screen_recording_denied", "Allow Screen Recording in Velmiro's computer setup.");
  }
  ActiveApp before = activeApp(platform);
  // A failure to read the displays is the platform's own error.
  std::vector<platform::capture::DisplayInfo> displays = capture.displays();
  RequestedDisplay requested = requestedDisplay(request);
  std::optional<std::uint32_t> id = requested.given ? requested.id : capture.mainDisplayId();
  bool listed = false;
  if (id) {
    for (const auto& d : displays) {
      if (d.id == *id) {
        listed = true;
        break;
      }
    }
  }
  if (!listed) throw displayUnavailable();
  std::optional<platform::Rect> bounds = capture.displayBounds(*id);
  if (!bounds) throw displayUnavailable();

  ImagePtr image = co_await captureFrame(&capture, platform::capture::DisplayContent{*id}, *bounds,
                                         true, kDisplayQueueLabel);

  // The JPEG is made while the desktop is checked again; a change still wins
  // over a failed encoding. The encoder's thread holds the only reference to
  // the frame and gives its megabytes back after the JPEG is out: the answer
  // does not wait for that.
  const int width = image->width;
  const int height = image->height;
  std::promise<std::string> promise;
  std::future<std::string> encoded = promise.get_future();
  std::thread([&capture, image = std::move(image), promise = std::move(promise)]() mutable {
    try {
      promise.set_value(encodeJpeg(capture, *image));
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
    image.reset();
  }).detach();
  // Whatever way this returns, the encoder is done with `capture` first.
  struct EncoderDone {
    std::future<std::string>& encoded;
    ~EncoderDone() {
      if (encoded.valid()) encoded.wait();
    }
  } encoderDone{encoded};
  ActiveApp after = activeApp(platform);
  if (after.pid != before.pid || capture.displayBounds(*id) != bounds) {
    encoded.wait();
    throw fail("desktop_changed", "The active app or display changed during capture. Observe again.");
  }
  std::string jpeg = encoded.get();

  Json entries = Json::array();
  for (const auto& d : displays) {
    entries.push_back(Json{{"id", d.id},
                           {"bounds", rectangle(capture.displayBounds(d.id).value_or(platform::Rect{}))}});
  }
  co_return Json{{"width", width},
                 {"height", height},
                 {"display_id", *id},
                 {"bounds", rectangle(*bounds)},
                 {"displays", std::move(entries)},
                 {"frontmost", appSummary(before)},
                 {"image_base64", base64Encode(jpeg)},
                 {"image_content_type", "image/jpeg"}};
}

}  // namespace velmiro::computer
