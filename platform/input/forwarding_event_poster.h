// An event poster that hands every call to another one: the base of a poster
// that changes a few of the calls (the rest go through as they are) and lives
// no longer than the poster it wraps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/event_poster.h"

namespace velmiro::platform::input {

class ForwardingEventPoster : public EventPoster {
 public:
  explicit ForwardingEventPoster(EventPoster& inner) : inner_(inner) {}

  void setKeyDelivery(KeyDelivery delivery) override { inner_.setKeyDelivery(delivery); }
  bool takesSentEvents(std::uint32_t window) override { return inner_.takesSentEvents(window); }
  bool waitForKeys(std::uint32_t window, double limit) override { return inner_.waitForKeys(window, limit); }
  bool hasKey(const std::string& name) override { return inner_.hasKey(name); }
  bool canType(char32_t character) override { return inner_.canType(character); }
  bool postKey(std::uint32_t window, const std::string& name, bool down,
               const std::vector<std::string>& held) override {
    return inner_.postKey(window, name, down, held);
  }
  bool postCharacter(std::uint32_t window, char32_t character) override {
    return inner_.postCharacter(window, character);
  }
  bool postCharacters(std::uint32_t window, const std::vector<char32_t>& characters) override {
    return inner_.postCharacters(window, characters);
  }
  bool postButton(std::uint32_t window, Point point, int button, bool down) override {
    return inner_.postButton(window, point, button, down);
  }
  std::optional<std::uint32_t> activeWindow() override { return inner_.activeWindow(); }
  void giveFocus(std::uint32_t window) override { inner_.giveFocus(window); }
  std::vector<std::uint32_t> stacking() override { return inner_.stacking(); }
  void placeBelow(std::uint32_t window, std::uint32_t sibling) override { inner_.placeBelow(window, sibling); }
  void pace(double seconds) override { inner_.pace(seconds); }
  bool pointerEvents() override { return inner_.pointerEvents(); }
  bool keysNeedActivation() override { return inner_.keysNeedActivation(); }

 private:
  EventPoster& inner_;
};

}  // namespace velmiro::platform::input
