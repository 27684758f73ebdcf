// The window manager's clients on X11, read from its EWMH properties in
// batches (platform/x11/xcb.h): a list costs two round trips whatever the
// number of windows. Private to this folder.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/workspace/desktop_entries.h"
#include "platform/workspace/workspace.h"
#include "platform/x11/ewmh.h"

namespace velmiro::platform::workspace {

// Window levels in the same scale as the window server's numbered levels.
inline constexpr int kNormalLayer = 0;
inline constexpr int kFloatingLayer = 3;
inline constexpr int kDockLayer = 20;
inline constexpr int kStatusLayer = 25;
inline constexpr int kDesktopLayer = INT_MIN + 25;

struct Client {
  xcb_window_t window = 0;
  bool exists = false;
  std::optional<pid_t> pid;
  bool normal = false;   // an ordinary top-level window of the app (normal or dialog)
  bool desktop = false;  // draws the desktop background
  bool dock = false;
  bool hidden = false;
  // A dialog of its app: transient for another window (WM_TRANSIENT_FOR) or
  // modal (_NET_WM_STATE_MODAL).
  bool dialog = false;
  int layer = kNormalLayer;
  std::optional<std::pair<std::string, std::string>> wmClass;  // (instance, class)
  std::optional<std::string> title;
  std::optional<std::string> gtkApplicationId;
  bool viewable = false;
  Rect rect;    // the client area in root coordinates
  Rect outer;   // with the window manager's frame (_NET_FRAME_EXTENTS)
  std::optional<std::uint32_t> desktopIndex;
};

struct RootState {
  std::vector<xcb_window_t> clientList;
  std::vector<xcb_window_t> stacking;  // bottom to top
  xcb_window_t active = 0;
  std::optional<std::uint32_t> currentDesktop;
};

// One request's reads over the shared connection.
class ClientReader {
 public:
  // The apps are named from `entries`, which may serve several readers.
  explicit ClientReader(DesktopEntries& entries) : entries_(entries) {}

  // False when there is no display.
  bool open();
  RootState rootState();
  // Every property of every window, in one batch.
  std::vector<Client> clients(const std::vector<xcb_window_t>& windows);
  // The apps owning the clients, in the order of their first client; only the
  // one of `only` when given.
  std::vector<RunningApp> apps(const std::vector<Client>& clients, std::optional<pid_t> only);

 private:
  struct Replies;
  std::optional<std::string> text(const x11::Property& p) const;
  void fill(Client& client, const Replies& replies) const;

  xcb_connection_t* c_ = nullptr;
  Display* display_ = nullptr;
  xcb_window_t root_ = 0;
  const x11::ewmh::Atoms* atoms_ = nullptr;
  std::string host_;
  DesktopEntries& entries_;
};

}  // namespace velmiro::platform::workspace
