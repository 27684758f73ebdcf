// The person's focus after an input: when a window of the target app takes it
// within 0.5 s (a dialog the app opened, its window after a click that Qt
// answers by activating it), it goes back to the window the person had
// active, and the app's windows that came over that window go below it.
//
// A request answers before those 0.5 s are over: the rest of the watch is
// handed to a process of its own (`orvanes --give-focus-back`), which holds a
// lock that the next input request waits for, so that no watch ever takes the
// focus from that request's own brief activation.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/event_poster.h"
#include "platform/workspace/workspace.h"

namespace velmiro::computer {

inline constexpr auto kFocusWatchTime = std::chrono::milliseconds(500);
inline constexpr auto kFocusLookPause = std::chrono::milliseconds(20);

struct FocusGuard {
  pid_t target = 0;
  std::uint32_t person = 0;                // the window that was active
  std::vector<std::uint32_t> stackBefore;  // the windows, bottom to top
  bool operator==(const FocusGuard&) const = default;
};

// The guard of an input to `target`: none when no window is active, or when
// the active one is the target app's own (the person's focus inside their app
// is theirs to move).
std::optional<FocusGuard> guardFocus(pid_t target, platform::input::EventPoster& poster,
                                     platform::workspace::Workspace& workspace);

// One look: when a window of the target app is the active one, the focus goes
// back to the person's window and the app's windows now above it that were
// not before go below it. Whether it acted.
bool giveFocusBackOnce(const FocusGuard& guard, platform::input::EventPoster& poster,
                       platform::workspace::Workspace& workspace);

// The guard as the watch process gets it, and back; none for text that is not
// one.
std::string guardText(const FocusGuard& guard);
std::optional<FocusGuard> guardFromText(const std::string& text);

// Where the rest of a watch goes after a request answered.
class FocusHandOff {
 public:
  virtual ~FocusHandOff() = default;
  // Waits, at most 1 s, until no watch of an earlier request runs.
  virtual void awaitEarlier() = 0;
  // Hands the watch, for `remaining` more, to a process of its own; false when
  // that cannot be done (the watch then goes on in this request).
  virtual bool handOff(const FocusGuard& guard, std::chrono::milliseconds remaining) = 0;
};

// The hand-off to `orvanes --give-focus-back`, the executable at `self`, with
// the lock file in the user's runtime folder; none without one.
std::unique_ptr<FocusHandOff> makeProcessFocusHandOff(std::string self);

// The watch process: looks at the focus until `remaining` is over. Its lock
// is the descriptor it was handed (3), closed when it ends.
void finishFocusWatch(const FocusGuard& guard, std::chrono::milliseconds remaining,
                      platform::input::EventPoster& poster, platform::workspace::Workspace& workspace);

}  // namespace velmiro::computer
