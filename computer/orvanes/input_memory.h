// What input requests leave for the ones after them (each request is a process
// of its own): what the agent last clicked or focused in each window, so that
// typing into a window whose app does not tell its focused element while in
// the background knows which element the text is for; and when this program
// last typed keys, which the person's idle time counts as input like theirs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/geometry/rect.h"

namespace velmiro::computer {

// An element as the observation names it: its index in the window's element
// list, its raw role and its frame in global points.
struct RememberedTarget {
  std::int64_t index = 0;
  std::string role;
  platform::Rect frame;
  bool operator==(const RememberedTarget&) const = default;
};

class InputMemory {
 public:
  virtual ~InputMemory() = default;
  virtual std::optional<RememberedTarget> recall(pid_t pid, std::uint32_t window) = 0;
  virtual void remember(pid_t pid, std::uint32_t window, const RememberedTarget& target) = 0;
  // On the monotonic clock: when keys this program typed had all been taken.
  virtual std::optional<std::chrono::nanoseconds> lastTyped() = 0;
  virtual void rememberTyped(std::chrono::nanoseconds when) = 0;
};

// A file of this user's (mode 0600): the last 32 windows' targets and the last
// typing. An entry
// names its process by pid and start time, so that a pid used again by another
// process finds nothing. Requests that run at once take turns on a lock; a
// file that cannot be read or written is no memory, and loses nothing else.
class FileInputMemory final : public InputMemory {
 public:
  explicit FileInputMemory(std::string path) : path_(std::move(path)) {}
  std::optional<RememberedTarget> recall(pid_t pid, std::uint32_t window) override;
  void remember(pid_t pid, std::uint32_t window, const RememberedTarget& target) override;
  std::optional<std::chrono::nanoseconds> lastTyped() override;
  void rememberTyped(std::chrono::nanoseconds when) override;

 private:
  std::string path_;
};

// The file in the user's runtime folder; none when there is no such folder.
std::optional<std::string> inputMemoryPath();

}  // namespace velmiro::computer
