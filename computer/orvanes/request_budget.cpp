#include "computer/orvanes/request_budget.h"

#include "platform/dbus/dbus_call.h"
#include "platform/input/forwarding_event_poster.h"

namespace velmiro::computer {
namespace {

using platform::input::EventPoster;

}  // namespace

bool outOfTime(const ComputerPlatform& platform) { return std::chrono::steady_clock::now() >= platform.deadline; }

ControlError timedOut() {
  return fail("capture_timeout",
              "That app answers too slowly, and the request ran out of time. Nothing was sent. Observe the app "
              "again, or ask the person to check it.");
}

ControlError stoppedBusy() {
  return fail("capture_timeout", "The request ran out of time. Observe the app again to see what it did.");
}

// The request's events: the first goes only before the deadline; once one
// went, the rest of that input follows it, so that no input is cut in half.
class RequestBudget::Gate final : public platform::input::ForwardingEventPoster {
 public:
  Gate(EventPoster& inner, const ComputerPlatform& platform) : ForwardingEventPoster(inner), platform_(platform) {}

  bool postKey(std::uint32_t window, const std::string& name, bool down,
               const std::vector<std::string>& held) override {
    return open() && ForwardingEventPoster::postKey(window, name, down, held);
  }
  bool postCharacter(std::uint32_t window, char32_t character) override {
    return open() && ForwardingEventPoster::postCharacter(window, character);
  }
  bool postCharacters(std::uint32_t window, const std::vector<char32_t>& characters) override {
    return open() && ForwardingEventPoster::postCharacters(window, characters);
  }
  bool postButton(std::uint32_t window, platform::Point point, int button, bool down) override {
    return open() && ForwardingEventPoster::postButton(window, point, button, down);
  }

 private:
  bool open() {
    if (!started_ && outOfTime(platform_)) return false;
    started_ = true;
    return true;
  }

  const ComputerPlatform& platform_;
  bool started_ = false;
};

RequestBudget::RequestBudget(ComputerPlatform& platform) : platform_(platform), original_(platform.poster) {
  // A run that started the clock already (before reading the request) keeps it.
  if (platform.deadline == std::chrono::steady_clock::time_point::max()) {
    platform.deadline = std::chrono::steady_clock::now() + platform.budget;
    ownsDeadline_ = true;
  }
  platform.accessibility.setDeadline(platform.deadline);
  // The backends' own D-Bus calls (the compositor, the portal, the bus) are
  // held to the same end.
  platform::dbus::setRequestDeadline(platform.deadline);
  if (original_) {
    gate_ = std::make_unique<Gate>(*original_, platform);
    platform.poster = gate_.get();
  }
}

RequestBudget::~RequestBudget() {
  platform_.poster = original_;
  platform_.accessibility.setDeadline(std::nullopt);
  platform::dbus::setRequestDeadline(std::nullopt);
  if (ownsDeadline_) platform_.deadline = std::chrono::steady_clock::time_point::max();
}

}  // namespace velmiro::computer
