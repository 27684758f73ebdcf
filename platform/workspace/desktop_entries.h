// What the workspace knows of apps apart from their windows, the same on every
// display server: the desktop entries that name them, and their processes in
// /proc. Private to this folder.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/workspace/workspace.h"

namespace velmiro::platform::workspace {

// The desktop entries of the system, read only for the apps a request finds.
//
// An entry is found by its desktop id, or by WM_CLASS: an entry whose
// StartupWMClass names the class (or instance), else an entry whose id is the
// class or instance (as written, then in lower case). The folders are listed
// on the first lookup; only the entries looked up are parsed, and the
// StartupWMClass lines are read (not parsed) from the entry files only when a
// class is looked up. GIO's own registry would parse every entry and start
// watching every folder on each run, and its app infos set up its icon and
// content-type machinery; an entry here is read with GLib's key-file reader
// alone, by the same rules as GIO's desktop app info.
//
// The StartupWMClass and Exec lines of every entry are kept in an index file
// in the user's cache folder ("orvanes/desktop-entries"), keyed on the change
// times of every folder listed: any entry added, removed or renamed changes a
// folder and the index is read again from the entries. A folder changed in
// the last two seconds is not trusted (a change in the same tick would leave
// its times as they were): the index is then read but not kept.
class DesktopEntries {
 public:
  // The data folders of the session (the user's, then the system's), and the
  // index in the user's cache folder.
  DesktopEntries();
  // Other data folders (each holding an "applications" folder) and index file.
  DesktopEntries(std::vector<std::string> dataFolders, std::string indexFile);

  // A found entry: its desktop id without ".desktop" ("" for a file outside
  // the data folders), its name in the user's language ("Unnamed" without a
  // Name line), and whether it is shown to people (not NoDisplay, and shown in
  // the current desktop by OnlyShowIn and NotShowIn).
  struct Entry {
    std::string id;
    std::string name;
    bool shown = false;
    bool hidden = false;  // Hidden: deleted by the user
  };

  // The entry of one file, loaded as GIO loads an app's desktop file: none
  // when it does not load, is no application, or names a TryExec or Exec
  // program that is not there.
  static std::optional<Entry> loadFile(const std::string& path, std::string id);

  std::optional<Entry> byId(const std::string& id);
  std::optional<Entry> byPath(const std::string& path);
  std::optional<Entry> find(const std::string& instance, const std::string& klass);
  // The first entry whose Exec line runs this program (by file name) with
  // nothing but files or URLs, else the first that runs it at all: how a
  // Wayland app that names itself after its program ("mousepad") is found.
  std::optional<Entry> findForProgram(const std::string& program);

 private:
  std::optional<Entry> load(const std::string& path, const std::string& id);
  void index();
  void scan(const std::string& folder, const std::string& prefix, int depth);
  void indexWmClasses();
  void readEntryLines();
  bool readIndexFile();
  void writeIndexFile() const;
  void stamp(const std::string& folder);

  std::vector<std::string> dataFolders_;
  std::string indexFile_;
  // Each folder listed with its change times ("-" for one that is not there),
  // the index file's key; whether one of them changed a moment ago.
  std::vector<std::string> stamps_;
  bool freshChange_ = false;

  // The entries loaded so far, by path (none for one that does not load).
  std::map<std::string, std::optional<Entry>> loaded_;
  bool indexed_ = false;
  bool wmClassesIndexed_ = false;
  std::map<std::string, std::string> pathById_;
  std::vector<std::pair<std::string, std::string>> ordered_;
  std::map<std::string, std::string> idByWmClass_;
  std::map<std::string, std::string> idByProgram_;
  std::map<std::string, std::string> idByPlainProgram_;
};

// The app's name and identifier from its entry.
void describeFromEntry(const DesktopEntries::Entry& entry, RunningApp& app);
// Whether the entry is one shown to people.
bool shownToPeople(const DesktopEntries::Entry& entry);

// Names read from X properties and /proc are bytes; the workspace hands out UTF-8.
std::string validUtf8(const std::string& bytes);
// The process's command name (/proc/PID/comm), whole where the kernel cut it
// to 15 bytes and its program's file or first argument has the rest.
std::optional<std::string> processName(pid_t pid);
// Whether the process exists and has not ended (a zombie has).
bool alive(pid_t pid);
// The desktop entry GIO launched the process from (GIO_LAUNCHED_DESKTOP_FILE in
// its environment, for that very process); none when it was not, or its
// environment cannot be read.
std::optional<std::string> launchedEntryFile(pid_t pid);
// A process before its first window: named from the entry it was launched
// from (a file outside the data folders: named, without a desktop id), else
// from its command; a regular app when its entry is shown to people.
RunningApp appFromLaunchedEntry(pid_t pid, DesktopEntries& entries);

// An app of a window list: the process, whether it has ended, and its
// windows front to back.
template <typename Window>
struct AppWindows {
  RunningApp app;
  std::vector<const Window*> windows;
};
// A process as an app of a window list: its pid, and whether it has ended.
RunningApp appOfProcess(pid_t pid);
// The processes owning `windows` (bottom to top, each with an optional `pid`),
// in the order of their first window from the top; only the one of `only`
// when given. Windows of no known process belong to none.
template <typename Window>
std::vector<AppWindows<Window>> appsOfWindows(const std::vector<Window>& windows, std::optional<pid_t> only) {
  std::vector<AppWindows<Window>> groups;
  std::map<pid_t, std::size_t> indexByPid;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (!it->pid || (only && *it->pid != *only)) continue;
    auto [at, added] = indexByPid.try_emplace(*it->pid, groups.size());
    if (added) groups.push_back({appOfProcess(*it->pid), {}});
    groups[at->second].windows.push_back(&*it);
  }
  return groups;
}

}  // namespace velmiro::platform::workspace
