#include "app/coordinator/tandemry_web_bridge.h"

namespace velmiro {

TandemryWebBridge::TandemryWebBridge(WebOrigin origin, TandemryCoordinator& computer, std::optional<Request> request,
                                     std::optional<ReadRevocation> readRevocation)
    : origin_(std::move(origin)),
      computer_(computer),
      request_(std::move(request)),
      readRevocation_(std::move(readRevocation)) {}

std::string TandemryWebBridge::script(const WebOrigin&) {
  // No page object until the connection exists.
  return "(() => {})();";
}

void TandemryWebBridge::attach(const std::shared_ptr<platform::WebView>& webView) { webView_ = webView; }

void TandemryWebBridge::started(std::optional<platform::NavigationId> navigation) {
  navigation_ = navigation;
  navigating_ = true;
  generation_ = Uuid::random();
  computer_.documentInvalidated();
}

void TandemryWebBridge::committed(std::optional<platform::NavigationId> navigation) {
  if (navigation == navigation_) navigating_ = false;
}

void TandemryWebBridge::failed(std::optional<platform::NavigationId>) {}

void TandemryWebBridge::invalidate() {
  closed_ = true;
  generation_ = Uuid::random();
  computer_.documentInvalidated();
}

void TandemryWebBridge::didReceiveScriptMessage(const platform::ScriptMessage& message, platform::ScriptReply reply) {
  auto view = webView_.lock();
  const auto& o = message.frameInfo.securityOrigin;
  bool trusted = !closed_ && view && message.webView == view.get() && message.frameInfo.isMainFrame &&
                 origin_.matches(o.protocol, o.host, o.port);
  if (!trusted) {
    reply.reject("untrusted_document");
    return;
  }
  reply.reject("unavailable");
}

}  // namespace velmiro
