// The connection an action was invoked over, kept open after the request
// answered for as long as the app may still be running the action on it.
//
// GTK's accessibility bridge answers an action before it runs it, and runs it
// inside the call: the loop of a modal dialog the action opens runs there,
// and the connection the call came over takes no other message until that
// loop ends. When that connection closes meanwhile, the bridge's next key
// event (the person's or the agent's) makes it take the close inside the
// dialog's loop, and the app locks up for good. So the connection goes to a
// process of its own, `orvanes --hold-action PID WINDOWS`, which keeps it open,
// sending nothing, until the windows that the app opened after the action are
// gone (or, when it opened none, for a few seconds), or the app ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/workspace/workspace.h"

namespace velmiro::computer {

// How long a hold lasts when the app opened no window, and how long after its
// last new window closed (the action may still be finishing).
inline constexpr auto kHoldWithoutWindow = std::chrono::seconds(3);
inline constexpr auto kHoldAfterWindows = std::chrono::seconds(1);
inline constexpr auto kHoldLook = std::chrono::milliseconds(100);

// Whether a hold is over, looked at now: when it began, the windows of the app
// that were not there before the action, and when such a window was last seen.
struct HoldLook {
  std::chrono::steady_clock::time_point began;
  std::optional<std::chrono::steady_clock::time_point> lastNewWindow;
};
bool holdOver(HoldLook& look, std::chrono::steady_clock::time_point now, bool newWindowOpen, bool appRunning);

// The app's windows, as the desktop lists them.
std::vector<std::uint32_t> windowsOfApp(platform::workspace::Workspace& workspace, pid_t app);

class ActionHold {
 public:
  virtual ~ActionHold() = default;
  // Takes the connection's descriptor (closed here in every case once handed
  // on); false when no process could take it (it is then left open, and ends
  // with this process).
  virtual bool hold(int connection, pid_t app, const std::vector<std::uint32_t>& windowsBefore) = 0;
};

// The hand-over to `orvanes --hold-action`, the executable at `self`.
std::unique_ptr<ActionHold> makeProcessActionHold(std::string self);

// The holding process: descriptor 3 is the connection; it is closed when the
// hold is over.
void keepActionConnection(pid_t app, const std::set<std::uint32_t>& windowsBefore,
                          platform::workspace::Workspace& workspace);

// The windows as the holding process gets them, and back.
std::string windowsText(const std::vector<std::uint32_t>& windows);
std::optional<std::set<std::uint32_t>> windowsFromText(const std::string& text);

}  // namespace velmiro::computer
