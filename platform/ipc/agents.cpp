#include "platform/ipc/agents.h"

#include <glib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "base/glib_ptr.h"
#include "platform/bundle/property_list.h"
#include "platform/paths/paths.h"

namespace velmiro::platform::ipc {

namespace fs = std::filesystem;

namespace {

std::string configHome() {
  const char* config = g_getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return config;
  const char* home = g_getenv("HOME");
  return std::string(home && *home ? home : g_get_home_dir()) + "/.config";
}

fs::path recordPath(const std::string& label) { return fs::path(agentRegistryDirectory()) / (label + ".agent"); }

std::optional<AgentRecord> readRecord(const fs::path& path) {
  GKeyFilePtr file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  GCharPtr label(g_key_file_get_string(file.get(), "Agent", "Label", nullptr));
  GCharPtr program(g_key_file_get_string(file.get(), "Agent", "Program", nullptr));
  GCharPtr description(g_key_file_get_string(file.get(), "Agent", "Description", nullptr));
  gsize count = 0;
  GStrvPtr services(g_key_file_get_string_list(file.get(), "Agent", "MachServices", &count, nullptr));
  if (!label || !program || !description) return std::nullopt;
  AgentRecord record{label.get(), program.get(), {}, description.get()};
  for (gsize i = 0; i < count; ++i) record.services.push_back(services.get()[i]);
  return record;
}

std::string socketDirectoryOrEmpty() {
  try {
    return userRuntimeDirectory() + "/velmiro-ipc";
  } catch (const PathError&) {
    return {};
  }
}

// The pid written by the listener that holds the lock of a service name; none
// when nobody holds it.
std::optional<pid_t> listenerPid(const std::string& service) {
  auto holder = nameHolder(service);
  return holder ? holder->pid : std::nullopt;
}

// Whether the process is this user's and holds the lock file of the service
// name open: the listener of that name. Its executable does not matter: an
// update replaces the program by rename, and the running host's path then
// reads "... (deleted)" but it still holds the name.
bool servesName(pid_t pid, const std::string& service) {
  std::string dir = socketDirectoryOrEmpty();
  if (dir.empty()) return false;
  struct stat lock;
  if (::stat((dir + "/" + service + ".lock").c_str(), &lock) != 0) return false;
  std::string proc = "/proc/" + std::to_string(pid);
  struct stat owner;
  if (::stat(proc.c_str(), &owner) != 0 || owner.st_uid != ::getuid()) return false;
  std::error_code error;
  for (auto& entry : fs::directory_iterator(proc + "/fd", error)) {
    struct stat open;
    if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == lock.st_dev && open.st_ino == lock.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<NameHolder> nameHolder(const std::string& service) {
  std::string dir = socketDirectoryOrEmpty();
  if (dir.empty()) return std::nullopt;
  std::string lock = dir + "/" + service + ".lock";
  int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<NameHolder> holder;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    holder.emplace();
    char buffer[32] = {};
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    if (n > 0) {
      char* end = nullptr;
      long value = std::strtol(buffer, &end, 10);
      if (value > 0) holder->pid = static_cast<pid_t>(value);
      holder->listened = value > 0 && std::string_view(end).starts_with(" listening\n");
    }
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  // A mark left by an earlier holder names a process that no longer holds the
  // name (it ended, or gave the name up).
  if (holder && holder->listened && !servesName(*holder->pid, service)) holder->listened = false;
  return holder;
}

std::string agentRegistryDirectory() { return configHome() + "/velmiro/launch-agents"; }

std::filesystem::path appOfDescription(const std::string& descriptionPath) {
  // <app>/Contents/Library/LaunchAgents/<name>.plist
  return fs::path(descriptionPath).lexically_normal().parent_path().parent_path().parent_path().parent_path();
}

bool programInsideBundle(const AgentRecord& record) {
  fs::path app = appOfDescription(record.description);
  fs::path program = fs::path(record.program).lexically_normal();
  if (!app.is_absolute() || !program.is_absolute()) return false;
  fs::path relative = program.lexically_relative(app);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

AgentRecord readLaunchDescription(const std::string& descriptionPath) {
  PlistValue root;
  try {
    root = readPropertyListFile(descriptionPath);
  } catch (const PropertyListReadError&) {
    throw IpcError(ErrorKind::Unavailable, "no launch description at " + descriptionPath);
  } catch (const PropertyListError& e) {
    throw IpcError(ErrorKind::Unavailable, std::string("bad launch description: ") + e.what());
  }
  const std::string* label = root.find("Label") ? root.find("Label")->get<std::string>() : nullptr;
  const std::string* program =
      root.find("BundleProgram") ? root.find("BundleProgram")->get<std::string>() : nullptr;
  const PlistDict* services =
      root.find("MachServices") ? root.find("MachServices")->get<PlistDict>() : nullptr;
  if (!label || label->empty() || !program || program->empty() || (*program)[0] == '/' || !services) {
    throw IpcError(ErrorKind::Unavailable, "incomplete launch description " + descriptionPath);
  }
  AgentRecord record;
  record.label = *label;
  record.program = (appOfDescription(descriptionPath) / *program).lexically_normal().string();
  record.description = descriptionPath;
  if (!programInsideBundle(record)) {
    throw IpcError(ErrorKind::Unavailable, "the program of " + descriptionPath + " lies outside its bundle");
  }
  for (auto& [name, value] : *services) {
    if (!isValidServiceName(name)) throw IpcError(ErrorKind::Unavailable, "invalid service name " + name);
    record.services.push_back(name);
  }
  if (!isValidServiceName(record.label)) throw IpcError(ErrorKind::Unavailable, "invalid label");
  return record;
}

AgentStatus agentStatus(const std::string& descriptionPath) {
  AgentRecord wanted;
  try {
    wanted = readLaunchDescription(descriptionPath);
  } catch (const IpcError&) {
    return AgentStatus::NotFound;
  }
  auto record = readRecord(recordPath(wanted.label));
  if (record && record->description == descriptionPath && record->program == wanted.program) {
    return AgentStatus::Enabled;
  }
  return AgentStatus::NotRegistered;
}

void registerAgent(const std::string& descriptionPath) {
  AgentRecord record = readLaunchDescription(descriptionPath);
  if (::access(record.program.c_str(), X_OK) != 0) {
    throw IpcError(ErrorKind::Unavailable, "the agent's program is missing: " + record.program);
  }
  try {
    fs::create_directories(agentRegistryDirectory());
  } catch (const fs::filesystem_error& e) {
    throw IpcError(ErrorKind::Unavailable, e.what());
  }
  GKeyFilePtr file(g_key_file_new());
  g_key_file_set_string(file.get(), "Agent", "Label", record.label.c_str());
  g_key_file_set_string(file.get(), "Agent", "Program", record.program.c_str());
  g_key_file_set_string(file.get(), "Agent", "Description", record.description.c_str());
  std::vector<const gchar*> services;
  for (auto& s : record.services) services.push_back(s.c_str());
  g_key_file_set_string_list(file.get(), "Agent", "MachServices", services.data(), services.size());
  GErrorSlot error;
  if (!g_key_file_save_to_file(file.get(), recordPath(record.label).c_str(), error.out())) {
    throw IpcError(ErrorKind::Unavailable, error ? error.message() : "cannot write the agent record");
  }
}

Task<void> unregisterAgent(std::string descriptionPath) {
  AgentRecord record = readLaunchDescription(descriptionPath);
  std::error_code error;
  fs::remove(recordPath(record.label), error);
  // Stop the running instance, so that the next connection starts anew.
  for (const auto& service : record.services) {
    auto pid = listenerPid(service);
    if (!pid || *pid == ::getpid() || !servesName(*pid, service)) continue;
    ::kill(*pid, SIGTERM);
    for (int i = 0; i < 100 && listenerPid(service) == pid; ++i) {
      co_await sleepFor(std::chrono::milliseconds(50));
    }
    if (listenerPid(service) == pid && servesName(*pid, service)) ::kill(*pid, SIGKILL);
  }
}

std::optional<AgentRecord> findAgentForService(const std::string& serviceName) {
  std::error_code error;
  for (auto& entry : fs::directory_iterator(agentRegistryDirectory(), error)) {
    if (entry.path().extension() != ".agent") continue;
    auto record = readRecord(entry.path());
    if (!record) continue;
    for (auto& s : record->services) {
      if (s == serviceName) return record;
    }
  }
  return std::nullopt;
}

}  // namespace velmiro::platform::ipc
