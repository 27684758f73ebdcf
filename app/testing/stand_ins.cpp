#include "app/testing/stand_ins.h"

namespace velmiro {
namespace {

class UnavailableBridge final : public platform::ScriptMessageHandlerWithReply {
 public:
  explicit UnavailableBridge(WebOrigin origin) : origin_(std::move(origin)) {}
  void didReceiveScriptMessage(const platform::ScriptMessage& m, platform::ScriptReply reply) override {
    const auto& o = m.frameInfo.securityOrigin;
    if (!m.frameInfo.isMainFrame || !origin_.matches(o.protocol, o.host, o.port)) {
      reply.reject("untrusted_document");
      return;
    }
    reply.reject("unavailable");
  }

 private:
  WebOrigin origin_;
};


class OnboardingStandIn final : public OnboardingFlow {
 public:
  void showComputerSetup(const ComputerSetup&, bool) override {}
  void hideComputerSetup() override {}
  void showDesktopAuth(const DesktopAuthStatus&, bool) override {}
  void hideDesktopAuth(bool) override {}
  void offerInstallation(std::function<void(bool)> decided) override {
    if (decided) decided(true);
  }
  Task<bool> welcomeIfNeeded(CookieReader) override { co_return false; }
};

}  // namespace

std::shared_ptr<OnboardingFlow> makeOnboardingStandIn(TandemryCoordinator&, const Url&) {
  return std::make_shared<OnboardingStandIn>();
}

std::shared_ptr<platform::ScriptMessageHandlerWithReply> makeUnavailableBridge(WebOrigin origin) {
  return std::make_shared<UnavailableBridge>(std::move(origin));
}

}  // namespace velmiro
