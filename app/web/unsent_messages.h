// The web app's offline outbox, and the loop that keeps the web app working
// until it has sent what it holds.
#pragma once

#include <functional>
#include <memory>

#include "base/task.h"
#include "platform/network/network_monitor.h"
#include "platform/web/web.h"
#include "shared/web_origin.h"

namespace velmiro {

struct UnsentMessages {
  // True while the page's local storage holds an outbox entry.
  static constexpr const char* script =
      "Object.keys(localStorage).some(key => key.startsWith('quelt:offline-outbox:actions:v1:'))";
  // Nudges the web app to send now.
  static constexpr const char* onlineEvent = "window.dispatchEvent(new Event('online'))";
  static constexpr int kChecksPerRound = 60;
  static constexpr double kMaximumBackOffMinutes = 60;

  // Works in `view` until the outbox is seen empty (after `finish`), or until
  // the task is cancelled (then `finish` is not run). Each round begins with
  // `start`; a round without an empty outbox backs off 1, 2, 4 ... 60 minutes.
  // Never fails.
  static Task<void> send(std::shared_ptr<platform::WebView> view, WebOrigin origin, std::function<void()> start,
                         std::function<void()> finish, platform::NetworkPathMonitorFactory monitors = {});
};

}  // namespace velmiro
