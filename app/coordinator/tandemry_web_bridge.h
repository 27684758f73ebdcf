// The page bridge "tandemry" between the web page and the computer connection.
//
// STAND-IN: the bridge checks the sender of every message (the top frame of a
// document on the app's origin, in its own web view, while open) and answers
// each message exactly once; as the connection does not exist in this build,
// every trusted message is answered with the error "unavailable" and
// untrusted ones with "untrusted_document". Its script defines no page object,
// so the web app sees no computer connection.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/task.h"
#include "base/uuid.h"
#include "app/coordinator/tandemry_coordinator.h"
#include "platform/web/web.h"
#include "shared/web_origin.h"

namespace velmiro {

class TandemryWebBridge final : public platform::ScriptMessageHandlerWithReply {
 public:
  using Request = std::function<Task<nlohmann::json>(std::string operation, nlohmann::json params)>;
  using ReadRevocation = std::function<Task<std::string>()>;

  TandemryWebBridge(WebOrigin origin, TandemryCoordinator& computer, std::optional<Request> request = std::nullopt,
                    std::optional<ReadRevocation> readRevocation = std::nullopt);

  static std::string script(const WebOrigin& origin);

  void attach(const std::shared_ptr<platform::WebView>& webView);
  void started(std::optional<platform::NavigationId> navigation);
  void committed(std::optional<platform::NavigationId> navigation);
  void failed(std::optional<platform::NavigationId> navigation);
  void invalidate();

  void didReceiveScriptMessage(const platform::ScriptMessage& message, platform::ScriptReply reply) override;

  bool isClosed() const { return closed_; }

 private:
  WebOrigin origin_;
  TandemryCoordinator& computer_;
  std::optional<Request> request_;
  std::optional<ReadRevocation> readRevocation_;
  std::weak_ptr<platform::WebView> webView_;
  bool navigating_ = true;
  bool closed_ = false;
  std::optional<platform::NavigationId> navigation_;
  Uuid generation_ = Uuid::random();
};

}  // namespace velmiro
