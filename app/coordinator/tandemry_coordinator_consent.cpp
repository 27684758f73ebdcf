// The consent sheets and the working folder the page bridge asks for: the
// connect consent, the personal sign-in sheet and the folder panel with its
// wait for the account's verification. Members of TandemryCoordinator.
#include "app/coordinator/tandemry_coordinator.h"

#include <system_error>

#include "app/connection/tandemry_error.h"

namespace velmiro {

namespace {

Json folderObject(const std::string& path, const std::string& name) { return Json{{"path", path}, {"name", name}}; }

}  // namespace

// ---- Consent sheets and the working folder ---------------------------------

Task<int> TandemryCoordinator::showSheet(std::shared_ptr<platform::Window> window, platform::Alert alert) {
  auto start = [window, alert](Resumer<int> r) { window->beginSheet(alert, [r](int response) { r.resume(response); }); };
  co_return co_await withContinuation<int>(start);
}

Task<std::optional<std::string>> TandemryCoordinator::showFolderPanel(std::shared_ptr<platform::Window> window) {
  auto start = [window](Resumer<std::optional<std::string>> r) {
    bool shown = window->beginFolderPanel(platform::FolderPanel{"Choose a working folder", "Choose"},
                                          [r](std::optional<std::string> path) { r.resume(std::move(path)); });
    if (!shown) r.resume(std::optional<std::string>());
  };
  co_return co_await withContinuation<std::optional<std::string>>(start);
}

Task<bool> TandemryCoordinator::authorizeConnect(std::string expectedUserID) {
  if (!verifiedFor(expectedUserID)) co_return false;
  auto window = parentWindow_.lock();
  if (!window) co_return false;
  if (nativeConsentAccount_ == expectedUserID) {
    nativeConsentAccount_.reset();
    co_return true;
  }
  if (window->hasAttachedSheet()) {
    showSetup();
    co_return false;
  }
  Uuid generation = attempt_.generation;
  Alive alive = alive_.token();
  platform::Alert alert{"Connect this computer?",
                        "Stays connected when you quit Velmiro. Your new private chats can use this computer.",
                        {"Connect", "Cancel"},
                        1};
  int response = co_await showSheet(window, alert);
  if (!alive) co_return false;
  co_return response == 0 && attempt_.generation == generation && verifiedFor(expectedUserID);
}

Task<void> TandemryCoordinator::waitForWorkspaceVerification(std::string expectedUserID, Uuid revision) {
  if (!(workspaceRevision_ == revision)) throw TandemryError::cancelled();
  if (!accountKnown_ && matches(expectedUserID)) {
    Uuid id = Uuid::random();
    Alive alive = alive_.token();
    TimerId timer = Executor::current().schedule(kWorkspaceVerificationWait, [this, alive, id] {
      if (alive && workspaceVerificationWaiter_ && workspaceVerificationWaiter_->id == id) {
        finishWorkspaceVerification(false);
      }
    });
    auto start = [this, id](Resumer<bool> r) { workspaceVerificationWaiter_ = Waiter{id, r}; };
    bool verified = co_await withContinuation<bool>(start);
    if (!alive) throw TandemryError::cancelled();
    Executor::current().cancelTimer(timer);
    if (verified && verifiedFor(expectedUserID) && workspaceRevision_ == revision) co_return;
    throw TandemryError::cancelled();
  }
  if (verifiedFor(expectedUserID) && workspaceRevision_ == revision) co_return;
  throw TandemryError::cancelled();
}

Task<std::optional<Json>> TandemryCoordinator::selectWorkspace(std::string expectedUserID) {
  if (!matches(expectedUserID) || (accountKnown_ && !verified_)) throw TandemryError("account_unverified");
  if (selectingWorkspace_) throw TandemryError("busy");
  if (!workspaceSelection_ && !parentWindow_.lock()) throw TandemryError("busy");
  Uuid revision = workspaceRevision_;
  selectingWorkspace_ = true;
  Alive alive = alive_.token();
  Outcome<std::optional<Json>> chosen = co_await outcomeOf(chooseWorkspace(expectedUserID, revision));
  if (alive) {
    workspacePanel_ = false;
    selectingWorkspace_ = false;
  }
  if (chosen.error) std::rethrow_exception(chosen.error);
  co_return std::move(*chosen.value);
}

Task<std::optional<Json>> TandemryCoordinator::chooseWorkspace(std::string expectedUserID, Uuid revision) {
  Alive alive = alive_.token();
  co_await waitForWorkspaceVerification(expectedUserID, revision);
  if (!verifiedFor(expectedUserID) || !(workspaceRevision_ == revision)) throw TandemryError::cancelled();
  std::optional<std::string> path;
  if (workspaceSelection_) {
    auto choose = *workspaceSelection_;
    path = co_await choose();
  } else {
    auto window = parentWindow_.lock();
    if (!window || window->hasAttachedSheet()) throw TandemryError("busy");
    workspacePanel_ = true;
    path = co_await showFolderPanel(window);
  }
  if (!alive) throw TandemryError::cancelled();
  if (!(workspaceRevision_ == revision)) throw TandemryError::cancelled();
  if (!path || path->empty() || path->front() != '/') co_return std::nullopt;
  co_await waitForWorkspaceVerification(expectedUserID, revision);
  if (!verifiedFor(expectedUserID) || !(workspaceRevision_ == revision)) throw TandemryError::cancelled();
  std::error_code ec;
  auto resolved = std::filesystem::canonical(std::filesystem::path(*path), ec);
  if (ec) resolved = std::filesystem::path(*path).lexically_normal();
  std::string name = resolved.filename().string();
  if (name.empty()) name = resolved.string();
  co_return folderObject(resolved.string(), name);
}

bool TandemryCoordinator::canReturnWorkspaceSelection(const std::string& expectedUserID, const Uuid& revision) const {
  return verifiedFor(expectedUserID) && workspaceRevision_ == revision;
}

void TandemryCoordinator::verifyPersonalAccount(const std::string& expectedUserID) const {
  if (!verifiedFor(expectedUserID)) throw TandemryError("account_unverified");
}

Task<bool> TandemryCoordinator::authorizePersonalLogin(std::string expectedUserID, std::string agent) {
  if (!verifiedFor(expectedUserID)) throw TandemryError("account_unverified");
  auto window = parentWindow_.lock();
  if ((agent != "codex" && agent != "claude") || !window) throw TandemryError::invalidRequest();
  if (personalLoginPanel_ || window->hasAttachedSheet()) throw TandemryError("busy");
  platform::Alert alert =
      agent == "codex"
          ? platform::Alert{"Sign in with ChatGPT?",
                            "Opens Codex\u2019s official sign-in. Your credentials are managed by Codex.",
                            {"Continue", "Cancel"},
                            1}
          : platform::Alert{"Sign in with Claude?",
                            "Opens Claude Code\u2019s official sign-in in Terminal. Your credentials are managed by "
                            "Claude Code.",
                            {"Continue", "Cancel"},
                            1};
  personalLoginPanel_ = true;
  Alive alive = alive_.token();
  int response = co_await showSheet(window, alert);
  if (!alive) co_return false;
  personalLoginPanel_ = false;
  if (!verifiedFor(expectedUserID)) throw TandemryError("account_unverified");
  co_return response == 0;
}

}  // namespace velmiro
