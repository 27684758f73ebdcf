#include "computer/orvanes/focus_watch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include "base/json.h"
#include <set>
#include <thread>

#include "computer/orvanes/action_hold.h"
#include "computer/orvanes/runtime_files.h"
#include "platform/paths/paths.h"

extern char** environ;

namespace velmiro::computer {
namespace {

using std::chrono::steady_clock;

// The descriptor a watch process holds its lock on.
constexpr int kLockDescriptor = 3;
constexpr auto kLongestLockWait = std::chrono::seconds(1);

std::set<std::uint32_t> windowsOf(platform::workspace::Workspace& workspace, pid_t pid) {
  auto owned = windowsOfApp(workspace, pid);
  return {owned.begin(), owned.end()};
}

std::optional<std::string> lockPath() { return runtimeFile("focus.lock"); }

class ProcessFocusHandOff final : public FocusHandOff {
 public:
  explicit ProcessFocusHandOff(std::string self) : self_(std::move(self)) {}
  ~ProcessFocusHandOff() override {
    if (lock_ >= 0) close(lock_);
  }

  void awaitEarlier() override {
    auto path = lockPath();
    if (!path) return;
    lock_ = open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0) return;
    // Held for the rest of this request, and by its own watch after it.
    auto end = steady_clock::now() + kLongestLockWait;
    while (flock(lock_, LOCK_EX | LOCK_NB) != 0 && steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  bool handOff(const FocusGuard& guard, std::chrono::milliseconds remaining) override {
    if (self_.empty()) return false;
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) posix_spawn_file_actions_adddup2(&actions, null, fd);
    if (lock_ >= 0) posix_spawn_file_actions_adddup2(&actions, lock_, kLockDescriptor);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string text = guardText(guard);
    std::string time = std::to_string(remaining.count());
    std::vector<char*> argv = {self_.data(), const_cast<char*>("--give-focus-back"), text.data(), time.data(),
                               nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, self_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(null);
    // The watch process is not waited for: it ends by itself, and the init
    // process reaps it once this one has ended.
    return spawned == 0;
  }

 private:
  std::string self_;
  int lock_ = -1;
};

}  // namespace

std::optional<FocusGuard> guardFocus(pid_t target, platform::input::EventPoster& poster,
                                     platform::workspace::Workspace& workspace) {
  auto active = poster.activeWindow();
  if (!active || windowsOf(workspace, target).count(*active)) return std::nullopt;
  return FocusGuard{target, *active, poster.stacking()};
}

bool giveFocusBackOnce(const FocusGuard& guard, platform::input::EventPoster& poster,
                       platform::workspace::Workspace& workspace) {
  auto now = poster.activeWindow();
  if (!now || *now == guard.person) return false;
  auto owned = windowsOf(workspace, guard.target);
  if (!owned.count(*now)) return false;
  poster.giveFocus(guard.person);
  auto wasAbove = [&](std::uint32_t w) {
    auto person = std::find(guard.stackBefore.begin(), guard.stackBefore.end(), guard.person);
    return person != guard.stackBefore.end() && std::find(person, guard.stackBefore.end(), w) != guard.stackBefore.end();
  };
  auto stack = poster.stacking();
  auto person = std::find(stack.begin(), stack.end(), guard.person);
  if (person != stack.end()) {
    std::vector<std::uint32_t> over(person + 1, stack.end());
    for (auto w : over) {
      if (owned.count(w) && !wasAbove(w)) poster.placeBelow(w, guard.person);
    }
  }
  return true;
}

std::string guardText(const FocusGuard& guard) {
  return Json{{"target", guard.target}, {"person", guard.person}, {"stack", guard.stackBefore}}.dump();
}

std::optional<FocusGuard> guardFromText(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto target = parsed.find("target");
  auto person = parsed.find("person");
  auto stack = parsed.find("stack");
  if (target == parsed.end() || !target->is_number_integer() || person == parsed.end() ||
      !person->is_number_unsigned() || stack == parsed.end() || !stack->is_array()) {
    return std::nullopt;
  }
  FocusGuard guard;
  guard.target = target->get<pid_t>();
  guard.person = person->get<std::uint32_t>();
  for (const auto& w : *stack) {
    if (!w.is_number_unsigned()) return std::nullopt;
    guard.stackBefore.push_back(w.get<std::uint32_t>());
  }
  if (guard.target <= 0 || guard.person == 0) return std::nullopt;
  return guard;
}

std::unique_ptr<FocusHandOff> makeProcessFocusHandOff(std::string self) {
  return std::make_unique<ProcessFocusHandOff>(std::move(self));
}

void finishFocusWatch(const FocusGuard& guard, std::chrono::milliseconds remaining,
                      platform::input::EventPoster& poster, platform::workspace::Workspace& workspace) {
  auto end = steady_clock::now() + std::min<std::chrono::milliseconds>(remaining, kFocusWatchTime);
  while (steady_clock::now() < end) {
    giveFocusBackOnce(guard, poster, workspace);
    std::this_thread::sleep_for(kFocusLookPause);
  }
  close(kLockDescriptor);
}

}  // namespace velmiro::computer
