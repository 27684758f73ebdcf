#include "computer/orvanes/input_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include "base/json.h"
#include <sstream>

#include "computer/orvanes/runtime_files.h"
#include "platform/paths/paths.h"

namespace velmiro::computer {
namespace {


constexpr std::size_t kMostWindows = 32;

// Field 22 of /proc/PID/stat: when the process started, in clock ticks since
// boot; empty when the process is gone.
std::string startTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return field;
  }
  return {};
}

std::string keyOf(pid_t pid, std::uint32_t window) {
  return std::to_string(pid) + ":" + startTime(pid) + ":" + std::to_string(window);
}

// Holds the lock file's lock for one read or read-modify-write.
class Locked {
 public:
  explicit Locked(const std::string& path) : fd_(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~Locked() {
    if (fd_ >= 0) close(fd_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  int fd_;
};

// {"targets": [entries, the latest first], "typed": nanoseconds}; what cannot be
// read counts as nothing.
Json load(const std::string& path) {
  std::ifstream in(path);
  Json memory = in ? Json::parse(in, nullptr, false) : Json();
  if (!memory.is_object()) memory = Json::object();
  if (!memory.contains("targets") || !memory["targets"].is_array()) memory["targets"] = Json::array();
  return memory;
}

// Written whole beside the file and moved over it: a reader sees the old file
// or the new one.
void store(const std::string& path, const Json& memory) {
  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = memory.dump();
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

// An entry's key; "" for an entry that is not an object with a text key.
std::string entryKey(const Json& entry) {
  if (!entry.is_object()) return {};
  auto it = entry.find("key");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The target an entry holds; none when any part of it is missing or ill-typed.
std::optional<RememberedTarget> targetOf(const Json& entry) {
  auto index = entry.find("index");
  auto role = entry.find("role");
  auto frame = entry.find("frame");
  if (index == entry.end() || !index->is_number_integer() || role == entry.end() || !role->is_string() ||
      frame == entry.end() || !frame->is_object()) {
    return std::nullopt;
  }
  double values[4] = {};
  const char* names[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto v = frame->find(names[i]);
    if (v == frame->end() || !v->is_number()) return std::nullopt;
    values[i] = v->get<double>();
  }
  return RememberedTarget{index->get<std::int64_t>(), role->get<std::string>(),
                          {values[0], values[1], values[2], values[3]}};
}

}  // namespace

std::optional<RememberedTarget> FileInputMemory::recall(pid_t pid, std::uint32_t window) {
  Locked lock(path_);
  std::string key = keyOf(pid, window);
  Json memory = load(path_);
  for (const auto& entry : memory["targets"]) {
    if (entryKey(entry) == key) return targetOf(entry);
  }
  return std::nullopt;
}

void FileInputMemory::remember(pid_t pid, std::uint32_t window, const RememberedTarget& target) {
  Locked lock(path_);
  std::string key = keyOf(pid, window);
  Json memory = load(path_);
  Json kept = Json::array();
  kept.push_back({{"key", key},
                  {"index", target.index},
                  {"role", target.role},
                  {"frame",
                   {{"x", target.frame.x}, {"y", target.frame.y}, {"width", target.frame.width},
                    {"height", target.frame.height}}}});
  for (const auto& entry : memory["targets"]) {
    if (kept.size() >= kMostWindows) break;
    if (entry.is_object() && entryKey(entry) != key) kept.push_back(entry);
  }
  memory["targets"] = std::move(kept);
  store(path_, memory);
}

std::optional<std::chrono::nanoseconds> FileInputMemory::lastTyped() {
  Locked lock(path_);
  Json memory = load(path_);
  auto it = memory.find("typed");
  if (it == memory.end() || !it->is_number_integer()) return std::nullopt;
  return std::chrono::nanoseconds(it->get<std::int64_t>());
}

void FileInputMemory::rememberTyped(std::chrono::nanoseconds when) {
  Locked lock(path_);
  Json memory = load(path_);
  memory["typed"] = static_cast<std::int64_t>(when.count());
  store(path_, memory);
}

std::optional<std::string> inputMemoryPath() { return runtimeFile("targets.json"); }

}  // namespace velmiro::computer
