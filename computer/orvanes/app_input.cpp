// Input to one app after its observation: the checks that the echo of that
// observation still describes the app, then one operation. Input reaches the
// target app alone, through its accessibility interface or as events sent to
// its window; the person's pointer, keyboard focus and active window stay
// theirs. Where an operation would need events that the app does not take from
// outside, it is refused before anything is sent, never reported as sent.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "base/json.h"
#include "base/unicode.h"
#include "computer/orvanes/app_window.h"
#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/brief_activation.h"
#include "computer/orvanes/control_error.h"
#include "computer/orvanes/elements.h"
#include "computer/orvanes/handlers.h"
#include "computer/orvanes/input_run.h"

namespace velmiro::computer::input {
namespace {

using platform::Point;
using platform::Rect;

constexpr const char* kStale = "Observe the app again before input.";
constexpr const char* kElementChanged = "That element changed. Observe the app again and use the new index.";
constexpr const char* kNoSuchElement =
    "No element has that index. Use an index from the app's observation, from 0 to 149.";
constexpr const char* kOutside = "Use coordinates inside the observed window image.";
constexpr const char* kSent = "Sent to that app only. Observe the app again to verify the result.";
// Events carry no answer: that the app acted on them is for the agent to see.
constexpr const char* kNotVerified =
    "Sent to that app only as input events, which it may ignore: that it took them is not verified. Observe the "
    "app again to see the result.";
constexpr const char* kVerified = "Done in that app only: it reads back as sent.";
// A window the action opened may be the app asking before it does what was
// asked (a dialog's question, an error): the action is not known to be done.
constexpr const char* kOpenedWindow =
    "Sent to that app only, and it opened a new window (new_windows), which may ask something before the action "
    "goes on: that it is done is not verified. Observe the app to see that window.";
constexpr const char* kToggleIgnored =
    "That app answered the press, but the check box still reads as before, so it did not change. Observe the "
    "app again.";
// How long an element of Firefox's page gets to name its actions.
constexpr int kActionNameReads = 60;
constexpr std::int64_t kLargestScroll = 2000;
constexpr int kRowLook = 3;
constexpr int kScrollAreaLook = 12;
// How long the answer waits for the window an unanswered action opens.
constexpr auto kNewWindowWait = std::chrono::milliseconds(500);
constexpr auto kNewWindowLook = std::chrono::milliseconds(20);

// A number's integer value, cut toward zero and kept within 64 bits.
std::optional<std::int64_t> numberValue(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    d = std::trunc(d);
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// A rectangle object whose values are all numbers; a missing key reads as not
// a number.
std::optional<Rect> rectOf(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, v] : value.items()) {
    if (!v.is_number()) return std::nullopt;
  }
  auto read = [&](const char* key) {
    auto it = value.find(key);
    return it == value.end() ? std::numeric_limits<double>::quiet_NaN() : it->get<double>();
  };
  return Rect{read("x"), read("y"), read("width"), read("height")};
}

bool isSelectRole(const std::string& role) {
  return role == ax::kRoleRow || role == ax::kRoleCell || role == ax::kRoleOutlineRow;
}

}  // namespace

// The element index a request names: a whole number, and an integer too
// large for 64 bits is one too (an index no element has), not an absent one.
std::optional<std::int64_t> elementIndexAt(const Json& request) {
  if (auto index = wholeNumberAt(request, "element")) return index;
  auto it = request.find("element");
  if (it != request.end() && it->is_number_unsigned()) return std::numeric_limits<std::int64_t>::max();
  return std::nullopt;
}

std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string cutCharacters(const std::string& text, std::size_t limit) {
  return truncateGraphemes(text, limit);
}

Json InputRun::run() {
  // An earlier request's watch of the person's focus ends before this one
  // looks at anything: it must not take the focus from this request's own
  // brief activation.
  if (platform_->focusHandOff) platform_->focusHandOff->awaitEarlier();
  consoleSession(platform_->session);
  if (!platform_->session.accessibilityTrusted()) {
    throw fail("accessibility_denied", "Allow Keyboard and mouse in Velmiro's computer setup.");
  }
  readExpected();
  target_ = resolveWindow(platform_, pid_, windowId_);
  // Input on a guess of which accessibility window it is could act in another
  // window than the observed one.
  if (!target_.paired) throw fail("stale_observation", kStale);
  const Rect& f = target_.frame;
  if (!(std::abs(f.minX() - bounds_.x) < 2.0) || !(std::abs(f.minY() - bounds_.y) < 2.0) ||
      !(std::abs(f.standardWidth() - bounds_.width) < 2.0) ||
      !(std::abs(f.standardHeight() - bounds_.height) < 2.0)) {
    throw fail("desktop_changed", "The window moved or resized. Observe the app again.");
  }
  operation_ = stringAt(request_, "operation").value_or("");
  bool keyboard = operation_ == "type" || operation_ == "press_key" || operation_ == "set_text";
  // Secure input is on while another client holds the keyboard or while the
  // front app's focused element is a password field. The probe grabs the
  // keyboard for an instant, so it is made only when the frontmost test
  // passes; the tests are pure, so the order changes no outcome.
  if (keyboard && platform_->workspace.frontmostApplication() == std::optional<pid_t>(pid_)) {
    bool secure = platform_->input && platform_->input->secureInputEnabled();
    if (!secure) {
      focusedSeen_ = axElement(*target_.appElement, ax::kAttrFocusedUIElement);
      secure = *focusedSeen_ && axText(**focusedSeen_, ax::kAttrRole) ==
                                    std::optional<std::string>(ax::kRoleSecureTextField);
    }
    if (secure) throw fail("secure_input", "Secure input is active. The person must complete that interaction.");
  }

  // An app off the accessibility bus tells no focused window; its keys go to
  // the observed window itself.
  bool tellsFocus = target_.appElement->toolkit().has_value();
  if ((operation_ == "type" || operation_ == "press_key") && tellsFocus && !focusWindow()) {
    throw fail("target_not_focused", "Keys would go to another window of this app. Click a field in the observed window first.");
  }
  auto allow = request_.find("allow_activation");
  allowActivation_ = allow != request_.end() && allow->is_boolean() && allow->get<bool>();
  briefAllowed_ = allowActivation_ && activationAvailable() && !targetIsActive();

  FocusWatch watch(*this);
  try {
    if (operation_ == "click") {
      click();
    } else if (operation_ == "set_text") {
      setText();
    } else if (operation_ == "type") {
      typeText();
    } else if (operation_ == "press_key") {
      pressKey();
    } else if (operation_ == "scroll") {
      scroll();
    } else if (operation_ == "menu") {
      chooseMenu();
    } else {
      throw fail("invalid_arguments", "Unsupported app operation.");
    }
  } catch (...) {
    // An operation refused part way may still have made the app act (a
    // dialog that took the person's focus): the focus goes back all the same.
    watch.giveFocusBack();
    throw;
  }
  operationEnded_ = std::chrono::steady_clock::now();
  watch.giveFocusBack();
  if (windowsBeforeAction_) {
    newWindows_ = windowsSinceAction();
    // An app that has not answered may be opening a dialog, and an item named
    // with an ellipsis opens one: its window is what the answer can tell of it.
    for (auto waited = std::chrono::milliseconds(0);
         newWindows_.empty() && (actionUnanswered_ || opensWindow_ || pressDeferred_) && waited < kNewWindowWait;
         waited += kNewWindowLook) {
      std::this_thread::sleep_for(kNewWindowLook);
      newWindows_ = windowsSinceAction();
    }
  }
  endGrabOfAction();
  if (!newWindows_.empty() && !message_ && !deliveryVerified_) message_ = kOpenedWindow;

  Json result{{"dispatched", true},
              {"delivery_verified", deliveryVerified_},
              {"source_pid", static_cast<std::int64_t>(getpid())},
              {"method", method_},
              {"message", message_.value_or(deliveryVerified_ ? kVerified : method_ == "event" ? kNotVerified : kSent)}};
  if (pointer_) result["pointer"] = Json{{"x", pointer_->x}, {"y", pointer_->y}};
  if (shortcut_) result["shortcut"] = *shortcut_;
  if (focusedText_) result["focused_text"] = *focusedText_;
  if (charactersTyped_) result["characters_typed"] = *charactersTyped_;
  if (receivedBy_) result["received_by"] = *receivedBy_;
  if (activation_) result["activation"] = *activation_;
  if (documentSaved_) result["document_saved"] = *documentSaved_;
  if (actionUnanswered_) result["action"] = "invoked";
  if (popupClosed_) result["popup_closed"] = *popupClosed_;
  if (!newWindows_.empty()) result["new_windows"] = newWindows_;
  return result;
}

void InputRun::readExpected() {
  auto it = request_.find("expected");
  if (it == request_.end() || !it->is_object()) throw fail("stale_observation", kStale);
  expected_ = *it;
  auto number = [&](const char* key) -> const Json& {
    auto v = expected_.find(key);
    if (v == expected_.end() || !v->is_number()) throw fail("stale_observation", kStale);
    return *v;
  };
  pid_ = static_cast<pid_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(*numberValue(number("pid"))))));
  windowId_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*numberValue(number("window_id"))));
  auto bounds = expected_.find("bounds");
  if (bounds == expected_.end()) throw fail("stale_observation", kStale);
  auto rect = rectOf(*bounds);
  if (!rect) throw fail("stale_observation", kStale);
  bounds_ = *rect;
  imageWidth_ = number("width").get<double>();
  imageHeight_ = number("height").get<double>();
  if (!(imageWidth_ > 0) || !(imageHeight_ > 0)) throw fail("stale_observation", kStale);
}

// The element of that index in a fresh walk, when its identity still agrees.
ax::ElementRef InputRun::element(std::int64_t index) {
  // No observation ever lists an element there: the index is wrong, not stale.
  if (index < 0 || index >= static_cast<std::int64_t>(kElementLimit)) throw fail("invalid_arguments", kNoSuchElement);
  Json identities = Json::array();
  if (auto it = expected_.find("element_identities"); it != expected_.end() && it->is_array()) {
    bool objects = true;
    for (const auto& entry : *it) objects = objects && entry.is_object();
    if (objects) identities = *it;
  }
  const Json* identity = nullptr;
  for (const auto& entry : identities) {
    if (wholeNumberAt(entry, "index") == std::optional<std::int64_t>(index)) {
      identity = &entry;
      break;
    }
  }
  std::optional<Rect> frame;
  if (identity) {
    if (auto frameIt = identity->find("frame"); frameIt != identity->end()) frame = rectOf(*frameIt);
  }
  auto found = identified(index, identity ? stringAt(*identity, "role") : std::nullopt, frame);
  if (!found || !identity) throw fail("stale_observation", kElementChanged);
  return found;
}

ax::ElementRef InputRun::identified(std::int64_t index, const std::optional<std::string>& role,
                                    const std::optional<Rect>& frame) {
  listed_ = collectElements(target_.window);
  const auto& elements = *listed_;
  if (index < 0 || index >= static_cast<std::int64_t>(elements.size())) return nullptr;
  auto& found = elements[static_cast<std::size_t>(index)];
  if (!role || axText(*found, ax::kAttrRole) != role) return nullptr;
  auto now = axFrame(*found);
  if (!frame || !now) return nullptr;
  if (!(std::abs(now->minX() - frame->x) < 3.0) || !(std::abs(now->minY() - frame->y) < 3.0)) return nullptr;
  return found;
}

// Image pixels of the request's key as a global point.
Point InputRun::globalPoint(const char* key) {
  auto it = request_.find(key);
  if (it == request_.end() || !it->is_array() || it->size() != 2) throw fail("invalid_arguments", kOutside);
  for (const auto& v : *it) {
    if (!v.is_number() || v.is_boolean() || !std::isfinite(v.get<double>())) {
      throw fail("invalid_arguments", kOutside);
    }
  }
  double x = (*it)[0].get<double>();
  double y = (*it)[1].get<double>();
  if (!(x >= 0 && x < imageWidth_ && y >= 0 && y < imageHeight_)) throw fail("invalid_arguments", kOutside);
  const Rect& f = target_.frame;
  return Point{f.minX() + x * f.standardWidth() / imageWidth_, f.minY() + y * f.standardHeight() / imageHeight_};
}

ax::ElementRef InputRun::pressable(ax::ElementRef e, int levels) {
  for (int i = 0; e && i < levels; ++i) {
    auto actions = axActions(*e);
    if (std::find(actions.begin(), actions.end(), ax::kActionPress) != actions.end()) return e;
    e = axElement(*e, ax::kAttrParent);
  }
  return nullptr;
}

ax::ElementRef InputRun::enclosingRow(const ax::ElementRef& start) {
  auto e = axElement(*start, ax::kAttrParent);
  for (int i = 0; e && i < kRowLook; ++i) {
    auto role = axText(*e, ax::kAttrRole).value_or("");
    if (role == ax::kRoleRow || role == ax::kRoleOutlineRow) return e;
    e = axElement(*e, ax::kAttrParent);
  }
  return nullptr;
}

void InputRun::click() {
  bool right = stringAt(request_, "button") == std::optional<std::string>("right");
  std::int64_t count = wholeNumberAt(request_, "click_count").value_or(1);
  if (count != 1 && count != 2) throw fail("invalid_arguments", "Use one or two clicks.");
  ax::ElementRef target;
  Point point;
  if (auto index = elementIndexAt(request_)) {
    target = element(*index);
    // A frame that cannot be read again gives no point to aim at: the corner
    // of the screen is not the element.
    auto frame = axFrame(*target);
    if (!frame) throw fail("stale_observation", kElementChanged);
    Rect f = frame->standardized();
    point = Point{f.x + f.width / 2, f.y + f.height / 2};
  } else {
    point = globalPoint("point");
    target = elementAt(point);
  }
  pointer_ = point;
  // The observed window becomes the app's focused one where it can; the click
  // goes on either way.
  focusWindow();
  // A check box tells whether the press took: its state reads otherwise after.
  std::optional<std::int64_t> checkedBefore;
  if (count == 1 && !right && target &&
      axText(*target, ax::kAttrRole) == std::optional<std::string>(ax::kRoleCheckBox)) {
    checkedBefore = axNumber(*target, ax::kAttrValue);
  }
  if (count == 1 && target && byAccessibility(target, right, point)) {
    rememberTarget(target, elementIndexAt(request_));
    if (checkedBefore && method_ == "accessibility" && !actionUnanswered_) confirmToggled(*target, *checkedBefore);
    return;
  }
  postClick(point, right, count);
  if (target) rememberTarget(target, elementIndexAt(request_));
}

// The check box's state read until it differs from `before`; one that the
// app answered the press for and that still reads off did not change. One
// that still reads on may be a toggle button of a group, which a press keeps
// on: that answer stays unverified.
void InputRun::confirmToggled(ax::Element& box, std::int64_t before) {
  std::optional<std::int64_t> now;
  if (readBackUntil(kTypedReadBackReads, [&] {
        now = axNumber(box, ax::kAttrCheckedNow);
        return !now || *now != before;
      })) {
    if (now) deliveryVerified_ = true;
    return;
  }
  if (before == 0) throw fail("native_control_failed", kToggleIgnored);
}

// The deepest element at the point inside the observed window, never in
// another window of the app that lies over it or beside it.
ax::ElementRef InputRun::elementAt(Point point) {
  if (target_.window.get() != target_.appElement.get()) return target_.window->elementAtPosition(point);
  return target_.appElement->elementAtPosition(point);
}

bool InputRun::byAccessibility(const ax::ElementRef& target, bool right, Point point) {
  if (right) {
    auto actions = axActions(*target);
    if (std::find(actions.begin(), actions.end(), ax::kActionShowMenu) != actions.end() &&
        invoke(target, ax::kActionShowMenu) == ax::AxError::success) {
      method_ = "accessibility";
      return true;
    }
    return false;
  }
  std::string role = axText(*target, ax::kAttrRole).value_or("");
  bool text = textRoles().count(role) > 0;
  if (text) {
    if (auto row = enclosingRow(target); row && axBool(*row, ax::kAttrSelected) == std::optional<bool>(false) &&
                                         row->setAttributeValue(ax::kAttrSelected, true) == ax::AxError::success) {
      method_ = "accessibility_select";
      return true;
    }
    if (target->setAttributeValue(ax::kAttrFocused, true) == ax::AxError::success) {
      if (request_.contains("point")) placeCaret(*target, point);
      method_ = "accessibility_focus";
      return true;
    }
  }
  // A GTK 3 drop-down's list holds the person's keyboard and pointer while it
  // is open: its item is chosen by name instead, and it is not opened.
  if (role == ax::kRolePopUpButton) {
    auto toolkit = target->toolkit();
    auto gtk = [](const std::string& name) {
      return name.size() == 3 && std::tolower(static_cast<unsigned char>(name[0])) == 'g' &&
             std::tolower(static_cast<unsigned char>(name[1])) == 't' &&
             std::tolower(static_cast<unsigned char>(name[2])) == 'k';
    };
    if (toolkit && gtk(toolkit->name) && toolkit->version.starts_with("3.")) {
      std::string items;
      for (const auto& name : dropDownItems(target)) items += (items.empty() ? "" : ", ") + name;
      throw fail("invalid_arguments",
                 "That drop-down's list would hold the person's keyboard and pointer while open, so it was not "
                 "opened. Choose its item with set_text and the item's name" +
                     (items.empty() ? std::string(".") : ": " + cutCharacters(items, 600) + ".") + " Nothing was sent.");
    }
  }
  bool ownAction = awaitActions(*target, role);
  auto press = ownAction ? pressable(target, 1) : pressable(target);
  if (press && invoke(press, ax::kActionPress) == ax::AxError::success) {
    method_ = "accessibility";
    return true;
  }
  if ((isSelectRole(role) || axBool(*target, ax::kAttrSelected)) &&
      target->setAttributeValue(ax::kAttrSelected, true) == ax::AxError::success) {
    method_ = "accessibility_select";
    return true;
  }
  return false;
}

// Firefox names the actions of a page's elements only once they were first
// asked for (the page's details then come over from the process that shows
// it): a button, check box, radio button or link of its that names none yet
// is asked again for a moment before it is taken to have none. Such an
// element is pressed by its own action only (true): its containers' "click"
// is not its press.
bool InputRun::awaitActions(ax::Element& target, const std::string& role) {
  auto toolkit = target_.appElement->toolkit();
  if (!toolkit || toolkit->name != "Gecko") return false;
  if (role != ax::kRoleButton && role != ax::kRoleCheckBox && role != ax::kRoleRadioButton && role != ax::kRoleLink) {
    return false;
  }
  // A read after each pause, the last one too.
  (void)readBackUntil(kActionNameReads + 1, [&] { return !axActions(target).empty(); });
  return true;
}

bool InputRun::readBackUntil(int reads, const std::function<bool()>& settled) {
  for (int read = 0; read < reads; ++read) {
    if (read > 0) {
      if (platform_->activation) {
        platform_->activation->sleep(kReadBackPause);
      } else if (platform_->poster) {
        platform_->poster->pace(std::chrono::duration<double>(kReadBackPause).count());
      }
    }
    if (settled()) return true;
  }
  return false;
}

// The caret at the character boundary nearest to the click.
void InputRun::placeCaret(ax::Element& target, Point point) {
  auto found = target.copyParameterizedAttributeValue(ax::kParamRangeForPosition, ax::GeometryValue(point));
  if (found.error != ax::AxError::success || !found.value) return;
  auto* geometry = std::get_if<ax::GeometryValue>(&*found.value);
  auto* range = geometry ? std::get_if<ax::TextRange>(geometry) : nullptr;
  if (!range || range->location < 0 || range->length < 1) return;
  std::int64_t caret = range->location;
  ax::GeometryValue one = ax::TextRange{caret, 1};
  auto character = target.copyParameterizedAttributeValue(ax::kParamStringForRange, one);
  auto* s = character.value ? std::get_if<std::string>(&*character.value) : nullptr;
  if (character.error == ax::AxError::success && s && *s != "\n" && *s != "\r") {
    auto bounds = target.copyParameterizedAttributeValue(ax::kParamBoundsForRange, one);
    auto* g = bounds.value ? std::get_if<ax::GeometryValue>(&*bounds.value) : nullptr;
    auto* rect = g ? std::get_if<Rect>(g) : nullptr;
    if (bounds.error == ax::AxError::success && rect && point.x > rect->x + rect->width / 2) ++caret;
  }
  // The click itself went through; a caret the text does not take stays where
  // the toolkit put it.
  (void)target.setAttributeValue(ax::kAttrSelectedTextRange, ax::GeometryValue(ax::TextRange{caret, 0}));
}

void InputRun::scroll() {
  Point point = globalPoint("point");
  auto delta = [&](const char* key) {
    auto v = wholeNumberAt(request_, key);
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max() ||
        std::abs(*v) > kLargestScroll) {
      throw fail("invalid_arguments", "Scroll deltas must be between -2000 and 2000 pixels.");
    }
    return *v;
  };
  std::int64_t dx = delta("dx");
  std::int64_t dy = delta("dy");
  pointer_ = point;
  if (dx == 0) {
    auto e = elementAt(point);
    for (int i = 0; e && i < kScrollAreaLook; ++i) {
      auto bar = axText(*e, ax::kAttrRole) == std::optional<std::string>(ax::kRoleScrollArea)
                     ? axElement(*e, ax::kAttrVerticalScrollBar)
                     : nullptr;
      std::optional<double> value;
      if (bar) {
        auto read = bar->copyAttributeValue(ax::kAttrValue);
        if (read.error == ax::AxError::success && read.value) {
          if (auto* d = std::get_if<double>(&*read.value)) value = *d;
          if (auto* n = std::get_if<std::int64_t>(&*read.value)) value = static_cast<double>(*n);
        }
      }
      auto frame = value ? axFrame(*e) : std::nullopt;
      if (frame && frame->standardHeight() > 0) {
        double moved = std::min(1.0, std::max(0.0, *value + (static_cast<double>(dy) / frame->standardHeight()) * -0.25));
        if (bar->setAttributeValue(ax::kAttrValue, moved) == ax::AxError::success) {
          method_ = "accessibility";
          return;
        }
        break;
      }
      e = axElement(*e, ax::kAttrParent);
    }
  }
  postWheel(point, dx, dy);
}

}  // namespace velmiro::computer::input

namespace velmiro::computer {

Task<Json> appInput(Json request, ComputerPlatform* platform) {
  input::InputRun run(platform, std::move(request));
  Json result = run.run();
  // The app gets a moment to act before the agent looks again: 0.1 s from the
  // end of the input, in which the watch of the person's focus was started.
  auto left = std::chrono::milliseconds(100) - (std::chrono::steady_clock::now() - run.operationEnded());
  co_await sleepFor(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0)));
  co_return result;
}

}  // namespace velmiro::computer
