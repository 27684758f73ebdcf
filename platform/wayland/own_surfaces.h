// This program's own surfaces out of screen copies. A wlroots compositor puts
// every surface in the frames it copies, the pointer overlay of a `--cursor`
// run included, and a client cannot read what lies beneath another's. So the
// overlay hides itself (draws nothing) for the moment of a copy: each process
// running this program's executable that shows one listens on an abstract Unix
// socket named after its user and process; a capture connects, asks it to
// hide, waits until the compositor has taken the hidden state, copies, and
// closes the connection, upon which the overlay shows again (also when the
// capturing process dies).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmiro::platform::wayland {

// The socket name (without its leading NUL) of process `pid` of user `uid`.
std::string ownSurfaceSocketName(uid_t uid, pid_t pid);

// Hides the overlays of the other processes of this program's executable for
// its lifetime. Throws std::runtime_error when one of them does not confirm
// within the limit.
class OwnSurfacesHidden {
 public:
  explicit OwnSurfacesHidden(std::chrono::steady_clock::time_point deadline);
  // The same for the given processes (of this user).
  OwnSurfacesHidden(std::chrono::steady_clock::time_point deadline, const std::vector<pid_t>& processes);
  ~OwnSurfacesHidden();
  OwnSurfacesHidden(const OwnSurfacesHidden&) = delete;
  OwnSurfacesHidden& operator=(const OwnSurfacesHidden&) = delete;
  std::size_t count() const { return connections_.size(); }

 private:
  std::vector<int> connections_;
};

// The overlay's side: listens on this process's socket. `hide` runs when the
// first capture asks, with a completion to call once the hidden state is
// with the compositor; `show` runs when the last capture is done. Both run
// on the thread that runs `serve` callbacks: the caller polls `descriptor()`
// and calls `serve()` when it is readable.
class OwnSurfaceServer {
 public:
  OwnSurfaceServer(std::function<void(std::function<void()> done)> hide, std::function<void()> show);
  ~OwnSurfaceServer();
  OwnSurfaceServer(const OwnSurfaceServer&) = delete;
  OwnSurfaceServer& operator=(const OwnSurfaceServer&) = delete;

  bool listening() const { return listener_ >= 0; }
  // Every descriptor to wait on for reading.
  std::vector<int> descriptors() const;
  // Handles whatever is readable now (never blocks).
  void serve();

 private:
  void confirm();
  int listener_ = -1;
  std::vector<int> clients_;
  std::vector<int> waiting_;  // asked, not yet confirmed
  bool hidden_ = false;
  bool hiding_ = false;
  std::function<void(std::function<void()>)> hide_;
  std::function<void()> show_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmiro::platform::wayland
