// Idle time on a wlroots desktop. Wayland tells a client no "idle for N
// seconds"; its idle protocols (ext-idle-notify, and on wlroots 0.15 KDE's)
// tell when the seat has been idle for a time-out of the client's choosing and
// when input resumed. A thread of its own watches a one-second time-out, so
// the idle time is known to within that second: 0 while input came within the
// last second, else the time since then plus that second. It counts from when
// the watch began, and input sent by virtual devices counts too.
#include <poll.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/activity/activity.h"
#include "platform/wayland/wayland_client.h"
#include "protocols/ext-idle-notify-v1-client.h"
#include "protocols/kde-idle-client.h"

namespace velmiro::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kTimeoutMs = 1000;

struct IdleState {
  std::mutex lock;
  std::optional<Clock::time_point> idleSince;  // when the last input was, once idle
  bool watching = false;
};

void idled(IdleState& state) {
  std::lock_guard guard(state.lock);
  state.idleSince = Clock::now() - std::chrono::milliseconds(kTimeoutMs);
}
void resumed(IdleState& state) {
  std::lock_guard guard(state.lock);
  state.idleSince.reset();
}

const ext_idle_notification_v1_listener kExtListener{
    [](void* data, ext_idle_notification_v1*) { idled(*static_cast<IdleState*>(data)); },
    [](void* data, ext_idle_notification_v1*) { resumed(*static_cast<IdleState*>(data)); }};
const org_kde_kwin_idle_timeout_listener kKdeListener{
    [](void* data, org_kde_kwin_idle_timeout*) { idled(*static_cast<IdleState*>(data)); },
    [](void* data, org_kde_kwin_idle_timeout*) { resumed(*static_cast<IdleState*>(data)); }};

// Runs while the connection lasts, for the life of the process at most; it
// shares the state with the activity object, which may go first.
void watch(std::shared_ptr<IdleState> holder, std::unique_ptr<wayland::WaylandClient> client) {
  IdleState* state = holder.get();
  auto* seat = static_cast<wl_seat*>(client->bind(&wl_seat_interface, 1));
  auto* notifier = static_cast<ext_idle_notifier_v1*>(client->bind(&ext_idle_notifier_v1_interface, 1));
  auto* kde = notifier ? nullptr : static_cast<org_kde_kwin_idle*>(client->bind(&org_kde_kwin_idle_interface, 1));
  if (!seat || (!notifier && !kde)) return;
  if (notifier) {
    auto* n = ext_idle_notifier_v1_get_idle_notification(notifier, kTimeoutMs, seat);
    ext_idle_notification_v1_add_listener(n, &kExtListener, state);
  } else {
    auto* t = org_kde_kwin_idle_get_idle_timeout(kde, seat, kTimeoutMs);
    org_kde_kwin_idle_timeout_add_listener(t, &kKdeListener, state);
  }
  {
    std::lock_guard guard(state->lock);
    state->watching = true;
  }
  while (client->dispatchUntil([] { return false; }, std::chrono::hours(1)) || !client->broken()) {
  }
  std::lock_guard guard(state->lock);
  state->watching = false;
  state->idleSince.reset();
}

class WlrActivity final : public Activity {
 public:
  WlrActivity() {
    auto client = wayland::WaylandClient::onSessionConnection();
    if (client) std::thread(watch, state_, std::move(client)).detach();
  }

  double secondsSinceLastInput() override {
    std::lock_guard guard(state_->lock);
    if (!state_->idleSince) return 0;
    return std::chrono::duration<double>(Clock::now() - *state_->idleSince).count();
  }

 private:
  std::shared_ptr<IdleState> state_ = std::make_shared<IdleState>();
};

}  // namespace

std::unique_ptr<Activity> makeWlrActivity() { return std::make_unique<WlrActivity>(); }

}  // namespace velmiro::platform
