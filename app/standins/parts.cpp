#include "app/standins/parts.h"

#include <velmiro/build_settings.h>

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

constexpr const char* kNoPageObject = "(() => {})();";

class OnboardingStandIn final : public OnboardingFlow {
 public:
  void showComputerSetup(const ComputerSetup&, bool) override {}
  void hideComputerSetup() override {}
  // No install step yet: continue at once.
  void offerInstallation(std::function<void(bool)> decided) override {
    if (decided) decided(true);
  }
  Task<bool> welcomeIfNeeded(std::shared_ptr<platform::WebView>) override { co_return false; }
};

class SessionObserverStandIn final : public SessionObserver {
 public:
  void start() override {}
  void refresh() override {}
};

class UpdaterStandIn final : public Updater {
 public:
  void start() override {}
};

class DesktopSignInStandIn final : public DesktopSignIn {
 public:
  explicit DesktopSignInStandIn(WebOrigin origin) : bridge_(makeUnavailableBridge(std::move(origin))) {}
  std::shared_ptr<platform::ScriptMessageHandlerWithReply> handler() override { return bridge_; }
  std::string script(const WebOrigin&) override { return kNoPageObject; }
  void signIn(int) override {}
  bool receive(const Url&) override { return false; }

 private:
  std::shared_ptr<platform::ScriptMessageHandlerWithReply> bridge_;
};

}  // namespace

bool desktopAuthPolicyExists(const MacAppConfiguration& configuration) {
  auto production = WebOrigin::from(Url::parse(build_settings::kProductionWebOrigin));
  return production && configuration.origin() == *production;
}

std::shared_ptr<OnboardingFlow> makeOnboardingStandIn(TandemryCoordinator&, const Url&) {
  return std::make_shared<OnboardingStandIn>();
}
std::shared_ptr<SessionObserver> makeSessionObserverStandIn(const Url&, std::chrono::seconds, std::chrono::seconds) {
  return std::make_shared<SessionObserverStandIn>();
}
std::shared_ptr<Updater> makeUpdaterStandIn() { return std::make_shared<UpdaterStandIn>(); }
std::shared_ptr<DesktopSignIn> makeDesktopSignInStandIn(const WebOrigin& origin) {
  return std::make_shared<DesktopSignInStandIn>(origin);
}
std::shared_ptr<platform::ScriptMessageHandlerWithReply> makeUnavailableBridge(WebOrigin origin) {
  return std::make_shared<UnavailableBridge>(std::move(origin));
}

}  // namespace velmiro
