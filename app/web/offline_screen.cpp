#include "app/web/offline_screen.h"

#include <algorithm>

#include "base/url.h"

namespace velmiro {

bool OfflineScreen::isOffline(const platform::NavigationError& error) {
  if (error.domain == "WebKitServiceWorker") return true;
  if (!error.urlErrorCode) return false;
  return std::find(std::begin(kOfflineErrorCodes), std::end(kOfflineErrorCodes), *error.urlErrorCode) !=
         std::end(kOfflineErrorCodes);
}

const std::string OfflineScreen::html = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Velmiro</title>
<style>
:root { --bg: #fff; --fg: #111418; --muted: #5f6670; --button-bg: #111418; --button-fg: #fff; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #111214; --fg: #f2f3f5; --muted: #9aa0a8; --button-bg: #f2f3f5; --button-fg: #111214; }
}
html, body { height: 100%; margin: 0; background: var(--bg); color: var(--fg); cursor: default; user-select: none; -webkit-user-select: none; }
body { display: flex; align-items: center; justify-content: center; padding: 24px; box-sizing: border-box; font: 15px/1.45 system-ui, -apple-system, sans-serif; }
main { max-width: 320px; margin: 0 auto; text-align: center; }
h1 { font-size: 20px; font-weight: 600; letter-spacing: -0.01em; margin: 0; }
p { margin: 8px 0 0; color: var(--muted); }
button { height: 40px; margin-top: 24px; padding: 0 16px; border: none; border-radius: 999px; background: var(--button-bg); color: var(--button-fg); font: inherit; font-weight: 500; }
button:hover { opacity: 0.9; }
button:focus-visible { outline: 2px solid var(--fg); outline-offset: 2px; }
</style>
</head>
<body>
<main role="status">
<h1>You're offline</h1>
<p>Velmiro will open when you're back online.</p>
<button type="button" id="retry">Try again</button>
</main>
<script>
(() => {
  const retry = () => location.reload();
  document.getElementById('retry').addEventListener('click', retry);
  addEventListener('online', retry);
  let delay = 3000;
  const probe = () => {
    fetch('/manifest.webmanifest', {method: 'HEAD', cache: 'no-store'}).then(retry, () => {
      delay = Math.min(delay * 2, 30000);
      setTimeout(probe, delay);
    });
  };
  addEventListener('load', () => setTimeout(probe, delay));
})();
</script>
</body>
</html>
)";

const char* const NewChat::script = "typeof window.OrvanesNewChat === 'function' && window.OrvanesNewChat() === true";

void NewChat::open(platform::WebView& webView, const WebOrigin& origin, std::function<bool()> isCurrent,
                   std::function<void()> reload) {
  if (!isCurrent()) return;
  auto url = webView.url();
  if (!url || !origin.matches(Url::parse(*url))) {
    reload();
    return;
  }
  webView.evaluateJavaScript(script, [isCurrent, reload](platform::ScriptResult result) {
    if (result.ok() && result.value && result.value->is_boolean() && result.value->get<bool>()) return;
    if (isCurrent()) reload();
  });
}

}  // namespace velmiro
