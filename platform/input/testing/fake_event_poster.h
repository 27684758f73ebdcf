#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/input/event_poster.h"

namespace velmiro::platform::input {

// Records what was posted, one line each, in order:
//   "SHIFT down CMD+SHIFT"   a key, its direction and the modifiers held
//   "type a"                 a character (UTF-8)
//   "button 1 down 160,92"   a pointer button at a global point
//   "focus 7", "below 90 7", "pace 0.04"
//   "deliver typed", "deliver to window", "wait for keys 90"
class FakeEventPoster final : public EventPoster {
 public:
  std::vector<std::string> log;
  std::set<std::string> missingKeys;
  std::set<char32_t> untypable;
  // Every post fails.
  bool refuse = false;
  std::optional<std::uint32_t> active;
  // A button press makes this window the active one and raises it (as some
  // toolkits do).
  std::optional<std::uint32_t> activatedByPress;
  std::vector<std::uint32_t> stack;
  // Called after each successful post, with its log line.
  std::function<void(const std::string&)> onPost;
  // Windows whose clients refuse events sent to them.
  std::set<std::uint32_t> refusingSentEvents;
  KeyDelivery delivery = KeyDelivery::toWindow;

  void setKeyDelivery(KeyDelivery d) override {
    delivery = d;
    log.push_back(d == KeyDelivery::typed ? "deliver typed" : "deliver to window");
  }
  bool takesSentEvents(std::uint32_t window) override { return !refusingSentEvents.count(window); }
  bool waitForKeys(std::uint32_t window, double) override {
    log.push_back("wait for keys " + std::to_string(window));
    return true;
  }

  // A desktop whose keys reach only the window with the focus (Wayland): a
  // key for another window than `active` is refused. And one without pointer
  // events.
  bool focusOnly = false;
  bool noPointer = false;

  bool hasKey(const std::string& name) override { return !missingKeys.count(name); }
  bool canType(char32_t character) override { return !untypable.count(character); }
  bool postKey(std::uint32_t window, const std::string& name, bool down,
               const std::vector<std::string>& held) override;
  bool postCharacter(std::uint32_t window, char32_t character) override;
  bool postButton(std::uint32_t window, Point point, int button, bool down) override;
  std::optional<std::uint32_t> activeWindow() override { return active; }
  void giveFocus(std::uint32_t window) override;
  std::vector<std::uint32_t> stacking() override { return stack; }
  void placeBelow(std::uint32_t window, std::uint32_t sibling) override;
  void pace(double seconds) override;
  bool pointerEvents() override { return !noPointer; }
  bool keysNeedActivation() override { return focusOnly; }

  // The log without its pace lines.
  std::vector<std::string> posted() const;

 private:
  bool record(std::string line);
};

}  // namespace velmiro::platform::input
