// Follows account switches in the web view's cookies while the connection
// serves one of several signed-in accounts.
//
// After every cookie change it recomputes the account jar digest; when that
// changed it reads the accounts roster and then does nothing, reports that the
// web app's current account switched, proves the account again and hands the
// fresh proof on (`sync`), or asks for the account to be revoked. It sends
// nothing to the host itself. Main executor only; at most one check task runs,
// and changes during a pass cause exactly one more pass.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/connection/computer_account_verification.h"
#include "base/lifetime.h"
#include "base/task.h"
#include "base/uuid.h"
#include "platform/web/cookie_store.h"
#include "shared/web_origin.h"

namespace velmiro {

class ComputerRosterObserver final : public platform::HttpCookieStoreObserver {
 public:
  using Proof = ComputerAccountVerification::Proof;
  using Sync = std::function<Task<void>(Proof)>;
  using Revoke = std::function<Task<void>()>;
  using Switched = std::function<void()>;

  ComputerRosterObserver();
  ~ComputerRosterObserver() override;
  ComputerRosterObserver(const ComputerRosterObserver&) = delete;
  ComputerRosterObserver& operator=(const ComputerRosterObserver&) = delete;

  // Watches the store for the proof's account while it lists two or more
  // signed-in accounts; otherwise stays idle.
  void watch(Proof proof, WebOrigin origin, std::shared_ptr<platform::HttpCookieStore> store, Sync sync,
             Switched switched, Revoke revoke);
  void stop();
  void beginWrite() { ++pendingWrites_; }
  void endWrite();
  // Returns once the check task running now, if any, has ended.
  Task<void> settle();
  // Waits for the page bridge's writes, runs one last pass and stops watching.
  Task<void> finish();

  void cookiesDidChange(platform::HttpCookieStore& store) override;

  bool isWatching() const { return receipt_.has_value(); }
  const std::optional<Sha256Digest>& observedJar() const { return observedJar_; }
  std::optional<Proof> proof() const { return receipt_ ? std::optional<Proof>(receipt_->proof) : std::nullopt; }

 private:
  struct Receipt {
    Uuid id;
    Proof proof;
    WebOrigin origin;
    std::shared_ptr<platform::HttpCookieStore> store;
  };
  using Alive = LifetimeGuard::Token;
  void changed();
  static Task<void> run(ComputerRosterObserver* self, Alive alive);
  static Task<void> pass(ComputerRosterObserver* self, Alive alive);
  static Task<void> fail(ComputerRosterObserver* self, Alive alive, Uuid id);
  bool holds(const Uuid& id) const { return receipt_ && receipt_->id == id; }

  std::optional<Receipt> receipt_;
  Sync sync_;
  Revoke revoke_;
  Switched switched_;
  std::optional<Sha256Digest> observedJar_;
  std::optional<TaskHandle<void>> task_;
  bool dirty_ = false;
  int pendingWrites_ = 0;
  std::vector<Resumer<void>> drained_;
  // Last: an observer released mid-pass is never touched by its tasks.
  LifetimeGuard alive_;
};

}  // namespace velmiro
