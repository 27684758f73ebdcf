#include "app/coordinator/tandemry_coordinator.h"

namespace velmiro {

TandemryCoordinator::TandemryCoordinator(std::optional<WorkspaceSelection> workspaceSelection,
                                         std::optional<ClearHelperAccount> clearHelperAccount,
                                         int verificationRetryTimeoutMS)
    : workspaceSelection_(std::move(workspaceSelection)),
      clearHelperAccount_(std::move(clearHelperAccount)),
      verificationRetryTimeoutMS_(verificationRetryTimeoutMS) {}

void TandemryCoordinator::attach(const std::shared_ptr<platform::WebView>& webView, platform::Window* window) {
  webView_ = webView;
  window_ = window;
}

Task<void> TandemryCoordinator::revokeAccount(Uuid ifRevision) {
  if (!(ifRevision == accountRevision_)) co_return;
  // Signed out: no account is known any more.
  accountRevision_ = Uuid::random();
  co_return;
}

bool TandemryCoordinator::showSetup() {
  // The connection does not exist in this build: there is nothing to set up.
  return false;
}

void TandemryCoordinator::closeSetup() {
  presented_ = false;
  if (presenter) presenter->hideComputerSetup();
}

void TandemryCoordinator::refresh() {}
void TandemryCoordinator::connect() {}
void TandemryCoordinator::cancelConnect() {}
void TandemryCoordinator::disconnect() {}
void TandemryCoordinator::requestPermission(const std::string&) {}
void TandemryCoordinator::revealPermissionApp(const std::string&) {}
void TandemryCoordinator::openBackgroundSettings() {}
std::optional<TaskHandle<void>> TandemryCoordinator::retryVerification() { return std::nullopt; }
Task<void> TandemryCoordinator::shutdown() { co_return; }
void TandemryCoordinator::documentInvalidated() {}

}  // namespace velmiro
