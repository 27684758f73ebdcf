#include "app/connection/computer_roster_observer.h"

#include <algorithm>

namespace velmiro {

namespace Verification = ComputerAccountVerification;

ComputerRosterObserver::ComputerRosterObserver() = default;

ComputerRosterObserver::~ComputerRosterObserver() {
  if (receipt_) receipt_->store->removeObserver(*this);
}

void ComputerRosterObserver::watch(Proof proof, WebOrigin origin, std::shared_ptr<platform::HttpCookieStore> store,
                                   Sync sync, Switched switched, Revoke revoke) {
  stop();
  if (!proof.signedInUserIDs || proof.signedInUserIDs->size() < 2 || !store) return;
  observedJar_ = proof.jar;
  receipt_ = Receipt{Uuid::random(), std::move(proof), std::move(origin), store};
  sync_ = std::move(sync);
  switched_ = std::move(switched);
  revoke_ = std::move(revoke);
  store->addObserver(*this);
  changed();
}

void ComputerRosterObserver::stop() {
  if (receipt_) receipt_->store->removeObserver(*this);
  receipt_.reset();
  sync_ = nullptr;
  revoke_ = nullptr;
  switched_ = nullptr;
}

void ComputerRosterObserver::endWrite() {
  if (--pendingWrites_ != 0) return;
  auto waiters = std::move(drained_);
  drained_.clear();
  for (auto& w : waiters) w.resume();
}

void ComputerRosterObserver::cookiesDidChange(platform::HttpCookieStore&) { changed(); }

void ComputerRosterObserver::changed() {
  dirty_ = true;
  if (task_) return;
  task_ = spawn(run(this, alive_.token()));
}

Task<void> ComputerRosterObserver::settle() {
  if (!task_) co_return;
  auto task = *task_;
  co_await task.value();
}

Task<void> ComputerRosterObserver::finish() {
  if (pendingWrites_ > 0) {
    auto start = [this](Resumer<void> r) { drained_.push_back(r); };
    co_await withContinuation<void>(start);
  }
  if (receipt_) changed();
  if (task_) {
    auto task = *task_;
    co_await task.value();
  }
  stop();
}

Task<void> ComputerRosterObserver::run(ComputerRosterObserver* self, Alive alive) {
  while (true) {
    if (!alive) co_return;
    if (!self->dirty_ || !self->receipt_) {
      self->task_.reset();
      co_return;
    }
    co_await pass(self, alive);
  }
}

Task<void> ComputerRosterObserver::pass(ComputerRosterObserver* self, Alive alive) {
  self->dirty_ = false;
  Receipt r = *self->receipt_;
  Uuid id = r.id;
  Verification::IsCurrent isCurrent = [self, alive, id] { return alive && self->holds(id); };

  auto first = co_await Verification::cookies(r.store);
  if (!isCurrent()) co_return;
  auto digest = Verification::jar(first, r.origin);
  if (digest == self->observedJar_) co_return;
  bool proveAgain = !digest;
  if (!proveAgain) {
    auto devices = ComputerAccountPolicy::endpoint(r.origin, r.proof.userID);
    std::optional<Url> accounts = devices ? Verification::accountsURL(*devices) : std::nullopt;
    if (!accounts) {
      proveAgain = true;
    } else {
      auto listed = co_await outcomeOf(Verification::roster(*accounts, first, isCurrent));
      if (listed.error) {
        co_await fail(self, alive, id);
        co_return;
      }
      const ComputerAccountPolicy::SignedInUsers& users = *listed.value;
      auto second = co_await Verification::cookies(r.store);
      if (!isCurrent()) co_return;
      if (Verification::auth(first, r.origin) != Verification::auth(second, r.origin)) {
        self->dirty_ = true;
        co_return;
      }
      bool allPresent = true;
      for (const auto& u : r.proof.signedInUserIDs.value_or(std::vector<std::string>{})) {
        if (std::find(users.ids.begin(), users.ids.end(), u) == users.ids.end()) allPresent = false;
      }
      if (allPresent) {
        if (users.current != r.proof.userID && self->switched_) self->switched_();
        if (alive) self->observedJar_ = digest;
        co_return;
      }
      proveAgain = true;
    }
  }

  auto proved = co_await outcomeOf(Verification::verify(r.proof.userID, r.proof.token, r.origin, r.store, isCurrent));
  if (proved.error) {
    co_await fail(self, alive, id);
    co_return;
  }
  if (!isCurrent()) co_return;
  Proof& fresh = *proved.value;
  if (self->sync_) {
    auto sync = self->sync_;
    auto synced = co_await outcomeOf(sync(fresh));
    if (synced.error) {
      co_await fail(self, alive, id);
      co_return;
    }
    if (!isCurrent()) co_return;
  }
  if (fresh.signedInUserIDs && fresh.signedInUserIDs->size() >= 2) {
    self->observedJar_ = fresh.jar;
    self->receipt_->proof = std::move(fresh);
  } else {
    self->stop();
  }
}

Task<void> ComputerRosterObserver::fail(ComputerRosterObserver* self, Alive alive, Uuid id) {
  if (!alive || !self->holds(id) || !self->revoke_) co_return;
  auto revoke = self->revoke_;
  co_await revoke();
}

}  // namespace velmiro
