// Makes sure, once until the client next drops its connection, that the
// connection host that answers runs the version that belongs to this app:
// probe, restart at most once per attempt, probe again. Callers that arrive
// while an attempt is in flight share it and its outcome.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/lifetime.h"
#include "base/task.h"
#include "base/uuid.h"
#include "shared/computer_host_version.h"

namespace velmiro {

// The version probe could not reach the host at all; a reason to restart it.
class ComputerHostProbeError : public std::runtime_error {
 public:
  enum class Kind { unavailable };
  explicit ComputerHostProbeError(Kind kind = Kind::unavailable)
      : std::runtime_error("the connection host cannot be reached"), kind_(kind) {}
  Kind kind() const { return kind_; }
  bool operator==(const ComputerHostProbeError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

class ComputerHostPreparation {
 public:
  using ReadVersion = std::function<Task<std::optional<ComputerHostVersion>>()>;
  using Restart = std::function<Task<void>()>;

  ComputerHostPreparation() = default;
  ComputerHostPreparation(const ComputerHostPreparation&) = delete;
  ComputerHostPreparation& operator=(const ComputerHostPreparation&) = delete;

  // Returns once the host reports `expected`. Fails with the probe's or the
  // restart's error, or with HostVersionMismatchError when the restarted host
  // still reports another version or none.
  Task<void> ensure(ComputerHostVersion expected, ReadVersion readVersion, Restart restart);

  // The host was lost: the next ensure() checks again. A preparation in flight
  // goes on and may still set ready.
  void invalidate() { ready_ = false; }

  bool ready() const { return ready_; }
  bool preparing() const { return pending_.has_value(); }

 private:
  static Task<void> prepare(LifetimeGuard::Token alive, ComputerHostVersion expected, ReadVersion readVersion,
                            Restart restart);

  bool ready_ = false;
  std::optional<std::pair<Uuid, TaskHandle<void>>> pending_;
  // Released with the preparation (and with the client that hands in the
  // probe and the restart): nothing of either is touched afterwards.
  LifetimeGuard alive_;
};

}  // namespace velmiro
