#include "platform/workspace/desktop_entries.h"

#include <errno.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/glib_ptr.h"

namespace velmiro::platform::workspace {
namespace {

std::string stripDesktopSuffix(std::string id) {
  constexpr std::string_view suffix = ".desktop";
  if (id.size() > suffix.size() && id.ends_with(suffix)) id.resize(id.size() - suffix.size());
  return id;
}


// XDG_CURRENT_DESKTOP, split at its colons.
const std::vector<std::string>& currentDesktops() {
  static const std::vector<std::string> desktops = [] {
    std::vector<std::string> names;
    const char* value = g_getenv("XDG_CURRENT_DESKTOP");
    std::string_view rest = value ? value : "";
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      names.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return names;
  }();
  return desktops;
}

bool listed(char** list, const std::string& name) {
  for (char** item = list; item && *item; ++item) {
    if (name == *item) return true;
  }
  return false;
}

// The value of every "<key>=" line of the [Desktop Entry] group.
std::vector<std::string> entryValues(std::string_view body, std::string_view key) {
  std::vector<std::string> classes;
  bool inEntry = false;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("[")) {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry || !line.starts_with(key)) continue;
    std::string_view rest = line.substr(key.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    if (!rest.empty()) classes.emplace_back(rest);
  }
  return classes;
}

// The file name of the program an Exec line runs ("mousepad" of
// "/usr/bin/mousepad %U"); "" for a line that starts with a quote or an
// environment assignment.
std::string programOf(std::string_view exec) {
  std::string_view first = exec.substr(0, exec.find(' '));
  if (first.empty() || first.front() == '"' || first.find('=') != std::string_view::npos) return "";
  if (auto slash = first.rfind('/'); slash != std::string_view::npos) first.remove_prefix(slash + 1);
  return std::string(first);
}

// Whether the Exec line passes the program nothing but the files or URLs it
// is opened with: the entry that starts the app itself, not one of its modes
// ("mousepad --preferences").
bool plainLaunch(std::string_view exec) {
  std::size_t at = exec.find(' ');
  while (at != std::string_view::npos) {
    std::size_t start = at + 1;
    at = exec.find(' ', start);
    std::string_view word = exec.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!word.empty() && word != "%f" && word != "%F" && word != "%u" && word != "%U") return false;
  }
  return true;
}

constexpr std::string_view kIndexHeader = "orvanes desktop entries 1";

std::vector<std::string> sessionDataFolders() {
  std::vector<std::string> roots{g_get_user_data_dir()};
  for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir) roots.emplace_back(*dir);
  return roots;
}

}  // namespace

DesktopEntries::DesktopEntries()
    : DesktopEntries(sessionDataFolders(), std::string(g_get_user_cache_dir()) + "/orvanes/desktop-entries") {}

DesktopEntries::DesktopEntries(std::vector<std::string> dataFolders, std::string indexFile)
    : dataFolders_(std::move(dataFolders)), indexFile_(std::move(indexFile)) {}

// Entries that exist, load, and are not deleted (Hidden); each file is read
// once (the apps of one program share its entry).
std::optional<DesktopEntries::Entry> DesktopEntries::load(const std::string& path, const std::string& id) {
  auto [it, added] = loaded_.try_emplace(path);
  if (added) {
    it->second = loadFile(path, id);
    if (it->second && it->second->hidden) it->second.reset();
  }
  return it->second;
}

std::optional<DesktopEntries::Entry> DesktopEntries::byId(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos || id.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  index();
  auto it = pathById_.find(id + ".desktop");
  if (it == pathById_.end()) return std::nullopt;
  return load(it->second, id);
}

std::optional<DesktopEntries::Entry> DesktopEntries::byPath(const std::string& path) {
  index();
  for (const auto& [id, file] : ordered_) {
    if (file == path) return load(file, stripDesktopSuffix(id));
  }
  return std::nullopt;
}

std::optional<DesktopEntries::Entry> DesktopEntries::find(const std::string& instance, const std::string& klass) {
  indexWmClasses();
  for (const auto& name : {klass, instance}) {
    if (name.empty()) continue;
    if (auto it = idByWmClass_.find(name); it != idByWmClass_.end()) {
      if (auto entry = byId(stripDesktopSuffix(it->second))) return entry;
    }
  }
  for (const auto& name : {klass, instance}) {
    if (name.empty()) continue;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    for (const auto& id : {name, lower}) {
      if (auto entry = byId(id)) return entry;
    }
  }
  return std::nullopt;
}

// The data folders in precedence order; an id found in an earlier one hides
// the same id in later ones. Subfolders add their name and "-" to the id.
void DesktopEntries::index() {
  if (indexed_) return;
  indexed_ = true;
  for (const auto& root : dataFolders_) scan(root + "/applications", "", 0);
}

// The folder's change times, to the nanosecond, as one line of the index's key.
void DesktopEntries::stamp(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    stamps_.push_back(folder + "\t-");
    return;
  }
  std::ostringstream line;
  line << folder << '\t' << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec << '\t' << info.st_ctim.tv_sec << '.'
       << info.st_ctim.tv_nsec << '\t' << info.st_ino;
  stamps_.push_back(line.str());
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (info.st_mtim.tv_sec >= now.tv_sec - 2) freshChange_ = true;
}

void DesktopEntries::scan(const std::string& folder, const std::string& prefix, int depth) {
  std::vector<std::string> names;
  stamp(folder);
  {
    GDirPtr dir(g_dir_open(folder.c_str(), 0, nullptr));
    if (!dir) return;
    while (const gchar* name = g_dir_read_name(dir.get())) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = folder + "/" + name;
    if (name.ends_with(".desktop")) {
      std::string id = prefix + name;
      if (pathById_.emplace(id, path).second) ordered_.emplace_back(id, path);
    } else if (depth < 4 && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      scan(path, prefix + name + "-", depth + 1);
    }
  }
}

std::optional<DesktopEntries::Entry> DesktopEntries::findForProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  indexWmClasses();
  for (const auto* ids : {&idByPlainProgram_, &idByProgram_}) {
    if (auto it = ids->find(program); it != ids->end()) return byId(stripDesktopSuffix(it->second));
  }
  return std::nullopt;
}

void DesktopEntries::indexWmClasses() {
  if (wmClassesIndexed_) return;
  wmClassesIndexed_ = true;
  index();
  if (readIndexFile()) return;
  readEntryLines();
  if (!freshChange_) writeIndexFile();
}

// The index file, when its key is the folders as they are now.
bool DesktopEntries::readIndexFile() {
  if (indexFile_.empty()) return false;
  std::ifstream in(indexFile_, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kIndexHeader) return false;
  for (const auto& expected : stamps_) {
    if (!std::getline(in, line) || line != "F\t" + expected) return false;
  }
  if (!std::getline(in, line) || line != "-") return false;
  std::map<std::string, std::string> wmClasses, programs, plainPrograms;
  bool ended = false;
  while (std::getline(in, line)) {
    if (line == ".") {
      ended = true;
      break;
    }
    auto tab = line.find('\t', 2);
    if (line.size() < 3 || line[1] != '\t' || tab == std::string::npos) return false;
    std::string key = line.substr(2, tab - 2), id = line.substr(tab + 1);
    switch (line[0]) {
      case 'W': wmClasses.emplace(std::move(key), std::move(id)); break;
      case 'P': programs.emplace(std::move(key), std::move(id)); break;
      case 'Q': plainPrograms.emplace(std::move(key), std::move(id)); break;
      default: return false;
    }
  }
  // A file cut short (a full disk) is no index.
  if (!ended) return false;
  idByWmClass_ = std::move(wmClasses);
  idByProgram_ = std::move(programs);
  idByPlainProgram_ = std::move(plainPrograms);
  return true;
}

// Written whole to a file beside it, then moved in place (g_file_set_contents):
// a reader sees the old index or the new one. Failing to keep it loses nothing.
void DesktopEntries::writeIndexFile() const {
  if (indexFile_.empty()) return;
  std::string text(kIndexHeader);
  text += '\n';
  for (const auto& line : stamps_) text += "F\t" + line + "\n";
  text += "-\n";
  for (const auto& [kind, ids] : {std::pair{'W', &idByWmClass_}, std::pair{'P', &idByProgram_},
                                  std::pair{'Q', &idByPlainProgram_}}) {
    for (const auto& [key, id] : *ids) {
      if (key.find_first_of("\t\n") != std::string::npos || id.find('\n') != std::string::npos) return;
      text += std::string(1, kind) + '\t' + key + '\t' + id + '\n';
    }
  }
  for (const auto& line : stamps_) {
    if (line.find('\n') != std::string::npos) return;
  }
  text += ".\n";
  GCharPtr folder(g_path_get_dirname(indexFile_.c_str()));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) return;
  g_file_set_contents(indexFile_.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}

// StartupWMClass and the Exec program of each entry, first entry wins.
void DesktopEntries::readEntryLines() {
  for (const auto& [id, path] : ordered_) {
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) continue;
    GCharPtr owned(text);
    std::string_view body(text, length);
    for (auto& klass : entryValues(body, "StartupWMClass")) idByWmClass_.emplace(std::move(klass), id);
    for (auto& exec : entryValues(body, "Exec")) {
      auto program = programOf(exec);
      if (program.empty()) continue;
      if (plainLaunch(exec)) idByPlainProgram_.emplace(program, id);
      idByProgram_.emplace(std::move(program), id);
    }
  }
}

std::optional<DesktopEntries::Entry> DesktopEntries::loadFile(const std::string& path, std::string id) {
  constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
  GKeyFile* file = g_key_file_new();
  struct Free {
    GKeyFile* file;
    ~Free() { g_key_file_free(file); }
  } owned{file};
  if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  GCharPtr start(g_key_file_get_start_group(file));
  if (!start || std::string_view(start.get()) != group) return std::nullopt;
  GCharPtr type(g_key_file_get_string(file, group, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr));
  if (!type || std::string_view(type.get()) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION) return std::nullopt;
  // The programs TryExec and Exec name must be there.
  auto found = [](const char* program) {
    GCharPtr where(g_find_program_in_path(program));
    return where != nullptr;
  };
  GCharPtr tryExec(g_key_file_get_string(file, group, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr));
  if (tryExec && *tryExec.get() && !found(tryExec.get())) return std::nullopt;
  GCharPtr exec(g_key_file_get_string(file, group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  if (exec && *exec.get()) {
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec.get(), &argc, &argv, nullptr)) return std::nullopt;
    bool there = argc > 0 && found(argv[0]);
    g_strfreev(argv);
    if (!there) return std::nullopt;
  }
  Entry entry;
  entry.id = std::move(id);
  GCharPtr name(g_key_file_get_locale_string(file, group, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr));
  entry.name = name ? name.get() : "Unnamed";
  entry.hidden = g_key_file_get_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
  bool noDisplay = g_key_file_get_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, nullptr);
  gchar** onlyShowIn = g_key_file_get_string_list(file, group, G_KEY_FILE_DESKTOP_KEY_ONLY_SHOW_IN, nullptr, nullptr);
  gchar** notShowIn = g_key_file_get_string_list(file, group, G_KEY_FILE_DESKTOP_KEY_NOT_SHOW_IN, nullptr, nullptr);
  // The first current desktop either list names decides; else an entry shown
  // only in some desktops is not shown.
  std::optional<bool> decided;
  for (const auto& desktop : currentDesktops()) {
    if (listed(onlyShowIn, desktop)) {
      decided = true;
      break;
    }
    if (listed(notShowIn, desktop)) {
      decided = false;
      break;
    }
  }
  entry.shown = !noDisplay && decided.value_or(onlyShowIn == nullptr);
  g_strfreev(onlyShowIn);
  g_strfreev(notShowIn);
  return entry;
}

void describeFromEntry(const DesktopEntries::Entry& entry, RunningApp& app) {
  app.localizedName = entry.name;
  app.bundleIdentifier = entry.id;
}

bool shownToPeople(const DesktopEntries::Entry& entry) { return entry.shown; }

std::string validUtf8(const std::string& bytes) {
  return takeString(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
}

std::optional<std::string> processName(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream comm(proc + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name) || name.empty()) return std::nullopt;
  // The kernel keeps 15 bytes of the name ("gnome-calculato"): the program's
  // file, or the name it was started by, tells the rest.
  constexpr std::size_t kCommLength = 15;
  if (name.size() == kCommLength) {
    auto base = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    std::vector<std::string> longer;
    std::error_code error;
    auto exe = std::filesystem::read_symlink(proc + "/exe", error);
    if (!error) longer.push_back(base(exe.string()));
    std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
    std::string first;
    if (cmdline && std::getline(cmdline, first, '\0')) longer.push_back(base(first));
    for (const auto& full : longer) {
      if (full.size() > name.size() && full.starts_with(name)) return validUtf8(full);
    }
  }
  return validUtf8(name);
}

RunningApp appOfProcess(pid_t pid) {
  RunningApp app;
  app.pid = pid;
  app.terminated = kill(pid, 0) != 0 && errno == ESRCH;
  return app;
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

std::optional<std::string> launchedEntryFile(pid_t pid) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!environ) return std::nullopt;
  std::string file;
  std::string launcher;
  std::string entry;
  while (std::getline(environ, entry, '\0')) {
    if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) file = entry.substr(26);
    if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) launcher = entry.substr(30);
  }
  if (file.empty() || launcher != std::to_string(pid)) return std::nullopt;
  return file;
}

RunningApp appFromLaunchedEntry(pid_t pid, DesktopEntries& entries) {
  RunningApp app;
  app.pid = pid;
  std::optional<DesktopEntries::Entry> entry;
  if (auto file = launchedEntryFile(pid)) {
    entry = entries.byPath(*file);
    if (!entry) entry = DesktopEntries::loadFile(*file, "");
  }
  if (entry) {
    describeFromEntry(*entry, app);
    if (entry->id.empty()) app.bundleIdentifier.reset();
    app.activationPolicy = shownToPeople(*entry) ? ActivationPolicy::regular : ActivationPolicy::accessory;
  } else {
    app.activationPolicy = ActivationPolicy::accessory;
  }
  if (!app.localizedName) app.localizedName = processName(pid);
  return app;
}

}  // namespace velmiro::platform::workspace
