#include "app/web/unsent_messages.h"

#include <algorithm>
#include <chrono>

#include "base/executor.h"

namespace velmiro {
namespace {

using namespace std::chrono_literals;

// The outbox check: true (empty), false (holds messages) or none (inconclusive).
Task<std::optional<bool>> outboxHolds(std::shared_ptr<platform::WebView> view, WebOrigin origin) {
  std::optional<Url> url;
  if (auto text = view->url()) url = Url::parse(*text);
  if (view->isLoading() || !origin.matches(url)) co_return std::nullopt;
  auto evaluate = [view](Resumer<platform::ScriptResult> r) {
    view->evaluateJavaScript(UnsentMessages::script, [r](platform::ScriptResult result) { r.resume(std::move(result)); });
  };
  platform::ScriptResult result = co_await withCancellableContinuation<platform::ScriptResult>(evaluate);
  if (!result.ok() || !result.value || !result.value->is_boolean()) co_return std::nullopt;
  co_return result.value->get<bool>();
}

Task<void> loop(std::shared_ptr<platform::WebView> view, WebOrigin origin, std::function<void()> start,
                std::function<void()> finish, platform::NetworkPathMonitor& monitor) {
  Executor& executor = Executor::current();
  TimePoint notBefore = executor.now();
  double backOff = 1.0;
  bool waiting = false;
  co_await sleepFor(2s);
  for (;;) {
    bool online = monitor.isSatisfied();
    while (!online || (waiting && executor.now() < notBefore)) {
      co_await sleepFor(2s);
      waiting = online;
      online = monitor.isSatisfied();
    }
    // A round.
    if (start) start();
    int count = 0;
    view->evaluateJavaScript(UnsentMessages::onlineEvent);
    co_await sleepFor(1s);
    bool succeeded = false;
    for (;;) {
      std::optional<bool> holds = co_await outboxHolds(view, origin);
      if (holds && !*holds) {
        succeeded = true;
        break;
      }
      if (count == UnsentMessages::kChecksPerRound - 1) break;
      ++count;
      if (count % 10 == 0) view->evaluateJavaScript(UnsentMessages::onlineEvent);
      co_await sleepFor(1s);
    }
    bool cancelled = co_await isCancelled();
    if (cancelled) co_return;
    if (finish) finish();
    if (succeeded) co_return;
    notBefore = executor.now() + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(backOff * 60));
    co_await sleepFor(2s);
    backOff = std::min(backOff * 2, UnsentMessages::kMaximumBackOffMinutes);
    waiting = true;
  }
}

}  // namespace

Task<void> UnsentMessages::send(std::shared_ptr<platform::WebView> view, WebOrigin origin, std::function<void()> start,
                                std::function<void()> finish, platform::NetworkPathMonitorFactory monitors) {
  std::unique_ptr<platform::NetworkPathMonitor> monitor =
      monitors ? monitors() : platform::makeNetworkPathMonitor();
  try {
    co_await loop(std::move(view), std::move(origin), std::move(start), std::move(finish), *monitor);
  } catch (const CancelledError&) {
    // A cancelled resend simply ends; the outbox stays for the web app.
  }
}

}  // namespace velmiro
