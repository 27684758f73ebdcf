#include "app/connection/computer_host_preparation.h"

#include "app/connection/tandemry_error.h"

namespace velmiro {

namespace {

void checkAlive(const LifetimeGuard::Token& alive) {
  if (!alive) throw TandemryError::cancelled();
}

}  // namespace

Task<void> ComputerHostPreparation::prepare(LifetimeGuard::Token alive, ComputerHostVersion expected,
                                            ReadVersion readVersion, Restart restart) {
  bool restartNeeded = false;
  checkAlive(alive);
  try {
    std::optional<ComputerHostVersion> found = co_await readVersion();
    if (found && *found == expected) co_return;
    restartNeeded = true;
  } catch (const ComputerHostProbeError&) {
    restartNeeded = true;
  }
  // Any other failure of the first probe has left the function by now.
  if (restartNeeded) {
    checkAlive(alive);
    co_await restart();
    checkAlive(alive);
    std::optional<ComputerHostVersion> found = co_await readVersion();
    if (found && *found == expected) co_return;
    throw HostVersionMismatchError();
  }
}

Task<void> ComputerHostPreparation::ensure(ComputerHostVersion expected, ReadVersion readVersion,
                                           Restart restart) {
  if (ready_) co_return;
  LifetimeGuard::Token alive = alive_.token();
  if (pending_) {
    // Join the attempt in flight; only its starter updates the state.
    TaskHandle<void> joined = pending_->second;
    co_await joined.value();
    co_return;
  }
  Uuid attempt = Uuid::random();
  TaskHandle<void> task =
      spawn(prepare(alive, std::move(expected), std::move(readVersion), std::move(restart)));
  pending_.emplace(attempt, task);
  Outcome<void> prepared = co_await outcomeOf(task.value());
  if (!alive) {
    if (prepared.error) std::rethrow_exception(prepared.error);
    throw TandemryError::cancelled();
  }
  bool mine = pending_ && pending_->first == attempt;
  if (mine) pending_.reset();
  if (prepared.error) std::rethrow_exception(prepared.error);
  if (mine) ready_ = true;
}

}  // namespace velmiro
