// The agent's pointer: an arrow with a pulse ring at its tip and a name pill,
// moved by command lines (one JSON object each). It hides after 20 seconds
// without a command and ends the process after 60.
//
// Everything runs on the executor's main context; time is the executor's
// monotonic clock, so a change of the wall clock neither ends the pointer early
// nor keeps it alive.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/executor.h"
#include "base/json.h"
#include "platform/overlay/overlay.h"

namespace velmiro::computer {

// A point of the global display space: pixels from the top-left corner of the
// primary display, y downward (the space of every other operation).
struct CursorPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const CursorPoint&, const CursorPoint&) = default;
};

// The label as shown: control and format characters (Cc, Cf) removed, then the
// first 32 Unicode scalar values. Expects valid UTF-8.
std::string cleanCursorLabel(std::string_view label);

// Ease-out cubic: 1 - (1 - t)^3.
double easeOutCubic(double t);
// The standard ease-out timing curve, cubic Bézier (0, 0), (0.58, 1), (1, 1).
double easeOut(double t);

class OrvaneCursor {
 public:
  static constexpr double kTipX = 26;  // from the left edge
  static constexpr double kTipY = 50;  // from the bottom edge
  static constexpr double kMaxLabelWidth = 220;
  static constexpr Duration kGlideTick = std::chrono::nanoseconds(16'666'667);
  static constexpr Duration kIdleTick = std::chrono::seconds(1);
  static constexpr Duration kPulseDuration = std::chrono::milliseconds(450);

  // Builds the pointer hidden with the label "orvane" and starts the idle rule.
  // `endProcess` ends the process with status 0 (the idle rule's end).
  OrvaneCursor(Executor& executor, platform::overlay::OverlayPanel& panel,
               std::function<void()> endProcess);
  ~OrvaneCursor();
  OrvaneCursor(const OrvaneCursor&) = delete;
  OrvaneCursor& operator=(const OrvaneCursor&) = delete;

  // One command line.
  void handle(std::string_view line);

  void setLabel(std::string_view label);
  platform::overlay::PanelOrigin origin(CursorPoint target);
  // A glide from hidden is a jump that runs `then` at once; a new glide or a hide
  // drops a running glide together with its `then`.
  void glide(CursorPoint to, Duration duration, std::function<void()> then = {});
  // Grows the ring from 0.35 to `scale` while it fades out; replaces a running pulse.
  void pulse(double scale);
  void hide();
  // The idle timer's tick.
  void idle();

  bool visible() const { return visible_; }
  bool gliding() const { return glideTimer_.has_value(); }
  const std::string& label() const { return picture_.label; }
  double labelWidth() const { return picture_.labelWidth; }

 private:
  void glideTick();
  void pulseTick();
  void scheduleIdle();

  Executor& executor_;
  platform::overlay::OverlayPanel& panel_;
  std::function<void()> endProcess_;
  platform::overlay::PanelPicture picture_;
  TimePoint lastCommand_;
  bool visible_ = false;

  struct Glide {
    platform::overlay::PanelOrigin start;
    platform::overlay::PanelOrigin target;
    TimePoint t0;
    Duration duration;
    std::function<void()> then;
  };
  std::optional<TimerId> glideTimer_;
  Glide glide_;

  std::optional<TimerId> pulseTimer_;
  TimePoint pulseStart_;
  double pulseScale_ = 1;

  TimerId idleTimer_ = 0;
  TimePoint nextIdle_;
};

// A point from two keys of a command: both must hold finite numbers (a boolean
// counts as 1 or 0).
std::optional<CursorPoint> point(const Json& command, const char* xKey, const char* yKey);

}  // namespace velmiro::computer
