#include "computer/computer/target_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/paths/paths.h"

namespace velmiro::computer {
namespace {

using json = nlohmann::json;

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

json load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return json::array();
  json entries = json::parse(in, nullptr, false);
  return entries.is_array() ? entries : json::array();
}

}  // namespace

std::optional<RememberedTarget> FileTargetMemory::recall(pid_t pid, std::uint32_t window) {
  Locked lock(path_);
  std::string key = keyOf(pid, window);
  for (const auto& entry : load(path_)) {
    if (!entry.is_object() || entry.value("key", std::string()) != key) continue;
    const json& frame = entry.value("frame", json::object());
    if (!entry.contains("index") || !entry["index"].is_number_integer() || !entry.contains("role") ||
        !entry["role"].is_string() || !frame.is_object()) {
      return std::nullopt;
    }
    RememberedTarget target;
    target.index = entry["index"].get<std::int64_t>();
    target.role = entry["role"].get<std::string>();
    target.frame = {frame.value("x", 0.0), frame.value("y", 0.0), frame.value("width", 0.0), frame.value("height", 0.0)};
    return target;
  }
  return std::nullopt;
}

void FileTargetMemory::remember(pid_t pid, std::uint32_t window, const RememberedTarget& target) {
  Locked lock(path_);
  std::string key = keyOf(pid, window);
  json kept = json::array();
  kept.push_back({{"key", key},
                  {"index", target.index},
                  {"role", target.role},
                  {"frame",
                   {{"x", target.frame.x}, {"y", target.frame.y}, {"width", target.frame.width},
                    {"height", target.frame.height}}}});
  for (const auto& entry : load(path_)) {
    if (kept.size() >= kMostWindows) break;
    if (entry.is_object() && entry.value("key", std::string()) != key) kept.push_back(entry);
  }
  // Written whole beside the file and moved over it: a reader sees the old
  // file or the new one.
  std::string temporary = path_ + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = kept.dump();
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path_.c_str()) != 0) unlink(temporary.c_str());
}

std::optional<std::string> targetMemoryPath() {
  try {
    std::string folder = platform::userRuntimeDirectory() + "/orvanes";
    platform::ensurePrivateDirectory(folder);
    return folder + "/targets.json";
  } catch (const platform::PathError&) {
    return std::nullopt;
  }
}

}  // namespace velmiro::computer
