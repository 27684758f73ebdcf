#include "computer/cursor/cursor.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace velmiro::computer {
namespace {

using platform::overlay::PanelOrigin;

constexpr std::size_t kLabelScalars = 32;

// Decodes one scalar of valid UTF-8 at text[i]; returns its length in bytes.
std::size_t decodeScalar(std::string_view text, std::size_t i, char32_t& scalar) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (i + length > text.size()) length = text.size() - i;
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(i + k) & 0x3F);
  scalar = value;
  return length;
}

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::string cleanCursorLabel(std::string_view label) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t i = 0; i < label.size() && count < kLabelScalars;) {
    char32_t scalar = 0;
    std::size_t length = decodeScalar(label, i, scalar);
    auto category = u_charType(static_cast<UChar32>(scalar));
    if (category != U_CONTROL_CHAR && category != U_FORMAT_CHAR) {
      kept.append(label.substr(i, length));
      ++count;
    }
    i += length;
  }
  return kept;
}

double easeOutCubic(double t) {
  double rest = 1 - t;
  return 1 - rest * rest * rest;
}

double easeOut(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // x(u) = 3(1-u)u²·0.58 + u³ rises monotonically, so bisection finds u.
  auto x = [](double u) { return 3 * (1 - u) * u * u * 0.58 + u * u * u; };
  double low = 0;
  double high = 1;
  for (int i = 0; i < 50; ++i) {
    double mid = (low + high) / 2;
    (x(mid) < t ? low : high) = mid;
  }
  double u = (low + high) / 2;
  return 3 * (1 - u) * u * u + u * u * u;
}

std::optional<CursorPoint> point(const Json& command, const char* xKey,
                                 const char* yKey) {
  auto coordinate = [&](const char* key) -> std::optional<double> {
    auto it = command.find(key);
    if (it == command.end()) return std::nullopt;
    double value;
    if (it->is_boolean()) {
      value = it->get<bool>() ? 1 : 0;
    } else if (it->is_number()) {
      value = it->get<double>();
    } else {
      return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  };
  auto x = coordinate(xKey);
  auto y = coordinate(yKey);
  if (!x || !y) return std::nullopt;
  return CursorPoint{*x, *y};
}

OrvaneCursor::OrvaneCursor(Executor& executor, platform::overlay::OverlayPanel& panel,
                           std::function<void()> endProcess)
    : executor_(executor),
      panel_(panel),
      endProcess_(std::move(endProcess)),
      lastCommand_(executor.now()) {
  setLabel("orvane");
  nextIdle_ = executor_.now();
  scheduleIdle();
}

OrvaneCursor::~OrvaneCursor() {
  executor_.cancelTimer(idleTimer_);
  if (glideTimer_) executor_.cancelTimer(*glideTimer_);
  if (pulseTimer_) executor_.cancelTimer(*pulseTimer_);
}

void OrvaneCursor::handle(std::string_view line) {
  std::optional<Json> parsed = parseJson(line);
  if (!parsed || !parsed->is_object()) return;
  const Json& command = *parsed;
  std::optional<std::string> op = stringAt(command, "op");
  if (!op) return;
  lastCommand_ = executor_.now();
  if (auto label = stringAt(command, "label"); label && !label->empty()) setLabel(*label);

  using std::chrono::milliseconds;
  if (*op == "move") {
    if (auto p = point(command, "x", "y")) glide(*p, milliseconds(250));
  } else if (*op == "click") {
    if (auto p = point(command, "x", "y")) glide(*p, milliseconds(200), [this] { pulse(1.5); });
  } else if (*op == "drag") {
    auto from = point(command, "x", "y");
    auto to = point(command, "to_x", "to_y");
    if (from && to) {
      CursorPoint end = *to;
      glide(*from, milliseconds(200), [this, end] {
        pulse(1.1);
        glide(end, milliseconds(450), [this] { pulse(1.1); });
      });
    }
  } else if (*op == "key") {
    if (visible_) pulse(0.9);
  } else if (*op == "hide") {
    hide();
  }
}

void OrvaneCursor::setLabel(std::string_view label) {
  picture_.label = cleanCursorLabel(label);
  picture_.labelWidth =
      std::min(kMaxLabelWidth, std::ceil(panel_.labelWidth(picture_.label)));
  panel_.draw(picture_);
}

PanelOrigin OrvaneCursor::origin(CursorPoint target) {
  double height = panel_.primaryScreenHeight().value_or(0);
  return {target.x - kTipX, height - target.y - kTipY};
}

void OrvaneCursor::glide(CursorPoint to, Duration duration, std::function<void()> then) {
  if (glideTimer_) {
    executor_.cancelTimer(*glideTimer_);
    glideTimer_.reset();
  }
  PanelOrigin target = origin(to);
  if (!visible_) {
    visible_ = true;
    panel_.moveTo(target);
    panel_.show();
    if (then) then();
    return;
  }
  panel_.show();
  glide_ = Glide{panel_.origin(), target, executor_.now(), duration, std::move(then)};
  glideTimer_ = executor_.schedule(kGlideTick, [this] { glideTick(); });
}

void OrvaneCursor::glideTick() {
  // Progress comes from the clock, not from the count of ticks: a late tick
  // catches up and the last one lands exactly on the target.
  double t = std::min(1.0, seconds(executor_.now() - glide_.t0) / seconds(glide_.duration));
  double e = easeOutCubic(t);
  PanelOrigin at{glide_.start.x + (glide_.target.x - glide_.start.x) * e,
                 glide_.start.y + (glide_.target.y - glide_.start.y) * e};
  if (t >= 1) at = glide_.target;
  panel_.moveTo(at);
  if (t < 1) {
    glideTimer_ = executor_.schedule(kGlideTick, [this] { glideTick(); });
    return;
  }
  glideTimer_.reset();
  // The follow-up may start the next glide, which must find this one finished.
  std::function<void()> then = std::move(glide_.then);
  glide_.then = nullptr;
  if (then) then();
}

void OrvaneCursor::pulse(double scale) {
  if (pulseTimer_) executor_.cancelTimer(*pulseTimer_);
  pulseStart_ = executor_.now();
  pulseScale_ = scale;
  picture_.ringScale = 0.35;
  picture_.ringOpacity = 0.9;
  panel_.draw(picture_);
  pulseTimer_ = executor_.schedule(kGlideTick, [this] { pulseTick(); });
}

void OrvaneCursor::pulseTick() {
  double t = std::min(1.0, seconds(executor_.now() - pulseStart_) / seconds(kPulseDuration));
  double e = easeOut(t);
  picture_.ringScale = 0.35 + (pulseScale_ - 0.35) * e;
  picture_.ringOpacity = t >= 1 ? 0 : 0.9 * (1 - e);
  panel_.draw(picture_);
  if (t < 1) {
    pulseTimer_ = executor_.schedule(kGlideTick, [this] { pulseTick(); });
  } else {
    pulseTimer_.reset();
  }
}

void OrvaneCursor::hide() {
  if (!visible_) return;
  visible_ = false;
  if (glideTimer_) {
    executor_.cancelTimer(*glideTimer_);
    glideTimer_.reset();
    glide_.then = nullptr;
  }
  panel_.hide();
}

void OrvaneCursor::idle() {
  Duration elapsed = executor_.now() - lastCommand_;
  if (elapsed > std::chrono::seconds(20)) hide();
  if (elapsed > std::chrono::seconds(60)) endProcess_();
}

void OrvaneCursor::scheduleIdle() {
  // Ticks stay one second apart from construction, however late one runs.
  nextIdle_ += kIdleTick;
  Duration after = std::max(Duration::zero(), nextIdle_ - executor_.now());
  idleTimer_ = executor_.schedule(after, [this] {
    scheduleIdle();
    idle();
  });
}

}  // namespace velmiro::computer
