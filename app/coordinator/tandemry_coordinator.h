// The computer connection's state inside the desktop app.
//
// STAND-IN: this build has the coordinator's interface only. The connection
// itself (its client, host, permissions and the page bridge's operations) comes
// with its own work; until then the coordinator opens no connection, sends
// nothing, pushes nothing to its presenter, and showSetup() answers false, so the
// app starts and runs without a computer connection.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/task.h"
#include "base/uuid.h"
#include "app/coordinator/computer_setup.h"
#include "platform/app/app.h"
#include "platform/web/web.h"

namespace velmiro {

class TandemryCoordinator {
 public:
  using WorkspaceSelection = std::function<Task<std::optional<std::string>>()>;
  using ClearHelperAccount = std::function<Task<void>()>;

  explicit TandemryCoordinator(std::optional<WorkspaceSelection> workspaceSelection = std::nullopt,
                               std::optional<ClearHelperAccount> clearHelperAccount = std::nullopt,
                               int verificationRetryTimeoutMS = 30000);

  // Held weakly: the presenter outlives nothing here.
  ComputerSetupPresenter* presenter = nullptr;
  const Uuid& accountRevision() const { return accountRevision_; }

  // The main window's view and window; replaces what an earlier window attached.
  void attach(const std::shared_ptr<platform::WebView>& webView, platform::Window* window);
  Task<void> revokeAccount(Uuid ifRevision);
  bool showSetup();
  void closeSetup();
  void refresh();
  void connect();
  void cancelConnect();
  void disconnect();
  void requestPermission(const std::string& permission);
  void revealPermissionApp(const std::string& permission);
  void openBackgroundSettings();
  std::optional<TaskHandle<void>> retryVerification();
  Task<void> shutdown();
  // The page document the bridge knew is gone.
  void documentInvalidated();

  int verificationRetryTimeoutMS() const { return verificationRetryTimeoutMS_; }
  std::shared_ptr<platform::WebView> attachedWebView() const { return webView_.lock(); }

 private:
  std::optional<WorkspaceSelection> workspaceSelection_;
  std::optional<ClearHelperAccount> clearHelperAccount_;
  int verificationRetryTimeoutMS_;
  Uuid accountRevision_ = Uuid::random();
  std::weak_ptr<platform::WebView> webView_;
  platform::Window* window_ = nullptr;
  bool presented_ = false;
};

}  // namespace velmiro
