// sway's IPC (the i3 IPC protocol over the Unix socket that SWAYSOCK names):
// one request and its reply at a time, each bounded in time. Any client that
// can open the socket may use it; sway asks for no consent.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

namespace velmiro::platform::wayland {

// Message types of the protocol (the ones used here).
enum class SwayMessage : std::uint32_t {
  runCommand = 0,
  getWorkspaces = 1,
  getOutputs = 3,
  getTree = 4,
  getVersion = 7,
  getSeats = 101,
};

inline constexpr std::chrono::milliseconds kSwayReplyLimit{1000};

class SwayIpc {
 public:
  // Connects to the socket; none when nothing listens there.
  static std::unique_ptr<SwayIpc> connect(const std::string& socketPath);
  // The socket of this process's session (SWAYSOCK); none when unset.
  static std::unique_ptr<SwayIpc> connectToSession();
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // Sends one message and reads its reply as JSON, waiting at most `limit`
  // for it; none when the socket fails, the reply is late or is not JSON.
  // After a failure the connection is closed and every later request fails.
  std::optional<Json> request(SwayMessage type, const std::string& payload = "",
                              std::chrono::milliseconds limit = kSwayReplyLimit);
  // Runs a command list; true when every command in it succeeded.
  bool command(const std::string& commands);
  // The socket, for its peer's credentials.
  int descriptor() const { return fd_; }

 private:
  explicit SwayIpc(int fd) : fd_(fd) {}
  void close();
  int fd_ = -1;
};

// This run's one connection to its session's sway (SWAYSOCK), shared by every
// part of the backend and every thread, one request at a time. It is opened
// at its first use and opened anew when a request on it failed, when sway
// closed it or when SWAYSOCK names another socket. Requests and commands
// answer as SwayIpc's do; none and false when no sway listens.
std::optional<Json> sessionSwayRequest(SwayMessage type, const std::string& payload = "",
                                       std::chrono::milliseconds limit = kSwayReplyLimit);
bool sessionSwayCommand(const std::string& commands);
// That connection's peer: none when no sway listens; its credentials none
// when the socket does not tell them.
struct SwayPeer {
  std::optional<ucred> credentials;
};
std::optional<SwayPeer> sessionSwayPeer();

// Whether a sway answers on the socket (GET_VERSION), within `limit`; on the
// session's connection when it is the session's socket.
bool swayAnswers(const std::string& socketPath, std::chrono::milliseconds limit = std::chrono::milliseconds(300));

// A command's criteria for one window ("[con_id=7]").
std::string windowCriteria(std::uint32_t window);

}  // namespace velmiro::platform::wayland
