#include "platform/kde/kwin_windows.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/name_number.h"
#include "platform/kde/kwin_script.h"

namespace velmiro::platform::kde {
namespace {

// KWin 5.27's window properties; reading a property of an undefined value
// would throw, so every optional one is tested first.
constexpr char kListScript[] = R"JS(
function rect(r) { return r ? [r.x, r.y, r.width, r.height] : null; }
var list = workspace.clientList(), windows = [];
for (var i = 0; i < list.length; i++) {
  var c = list[i];
  if (!c || c.deleted) continue;
  windows.push({uuid: String(c.internalId), pid: c.pid, title: String(c.caption || ""),
    resourceClass: String(c.resourceClass || ""), desktopFile: String(c.desktopFileName || ""),
    frame: rect(c.frameGeometry), buffer: rect(c.bufferGeometry), stacking: c.stackingOrder,
    active: c.active === true, minimized: c.minimized === true, normal: c.normalWindow === true,
    dialog: c.dialog === true,
    current: c.onAllDesktops === true || c.desktop === workspace.currentDesktop || c.desktop === -1});
}
var p = workspace.cursorPos;
report({windows: windows, cursor: p ? [p.x, p.y] : [0, 0]});
)JS";

std::optional<Rect> rectAt(const Json& object, const char* key) {
  const Json* r = arrayAt(object, key);
  if (!r || r->size() != 4) return std::nullopt;
  std::optional<double> v[4];
  for (int i = 0; i < 4; ++i) v[i] = asNumber((*r)[i]);
  if (!v[0] || !v[1] || !v[2] || !v[3]) return std::nullopt;
  return Rect{*v[0], *v[1], *v[2], *v[3]};
}

// The script for one window: `body` runs with `c` the window of that id.
std::string withWindow(const std::string& uuid, const std::string& body) {
  return "var c = null, list = workspace.clientList();\n"
         "for (var i = 0; i < list.length; i++) if (String(list[i].internalId) == " +
         javascriptString(uuid) +
         ") c = list[i];\n"
         "if (!c) { report(false); } else {\n" +
         body + "\n}";
}

}  // namespace

Rect KWinWindow::content() const {
  if (buffer.width <= 0 || buffer.height <= 0) return frame;
  double x0 = std::max(frame.x, buffer.x), y0 = std::max(frame.y, buffer.y);
  double x1 = std::min(frame.x + frame.width, buffer.x + buffer.width);
  double y1 = std::min(frame.y + frame.height, buffer.y + buffer.height);
  if (x1 <= x0 || y1 <= y0) return frame;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

const KWinWindow* KWinWindows::find(std::uint32_t id) const {
  for (const auto& w : windows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

const KWinWindow* KWinWindows::active() const {
  for (const auto& w : windows) {
    if (w.active) return &w;
  }
  return nullptr;
}

std::optional<std::vector<Rect>> KWinWindows::inFront(std::uint32_t id) const {
  auto it = std::find_if(windows.begin(), windows.end(), [&](const KWinWindow& w) { return w.id == id; });
  if (it == windows.end()) return std::nullopt;
  std::vector<Rect> above;
  for (++it; it != windows.end(); ++it) {
    if (it->visible()) above.push_back(it->frame);
  }
  return above;
}

std::uint32_t windowNumber(const std::string& uuid) { return nameNumber(uuid); }

std::optional<KWinWindows> parseKWinWindows(const Json& answer, const std::function<bool(pid_t)>& ownProcess) {
  const Json* list = arrayAt(answer, "windows");
  if (!list) return std::nullopt;
  struct Stacked {
    std::int64_t order;
    KWinWindow window;
  };
  std::vector<Stacked> stacked;
  for (const auto& w : *list) {
    if (!w.is_object()) continue;
    auto uuid = stringAt(w, "uuid");
    auto frame = rectAt(w, "frame");
    if (!uuid || uuid->empty() || !frame) continue;
    bool normal = boolAt(w, "normal").value_or(false), dialog = boolAt(w, "dialog").value_or(false);
    if (!normal && !dialog) continue;
    KWinWindow window;
    window.uuid = *uuid;
    window.id = windowNumber(*uuid);
    if (auto pid = integerAt(w, "pid"); pid && *pid > 0) window.pid = static_cast<pid_t>(*pid);
    if (window.pid && ownProcess && ownProcess(*window.pid)) continue;
    window.title = stringAt(w, "title").value_or("");
    window.resourceClass = stringAt(w, "resourceClass").value_or("");
    window.desktopFile = stringAt(w, "desktopFile").value_or("");
    window.frame = *frame;
    window.buffer = rectAt(w, "buffer").value_or(*frame);
    window.active = boolAt(w, "active").value_or(false);
    window.minimized = boolAt(w, "minimized").value_or(false);
    window.dialog = dialog;
    window.onCurrentDesktop = boolAt(w, "current").value_or(true);
    stacked.push_back({integerAt(w, "stacking").value_or(0), std::move(window)});
  }
  std::stable_sort(stacked.begin(), stacked.end(),
                   [](const Stacked& a, const Stacked& b) { return a.order < b.order; });
  KWinWindows windows;
  for (auto& s : stacked) windows.windows.push_back(std::move(s.window));
  if (const Json* cursor = arrayAt(answer, "cursor"); cursor && cursor->size() == 2) {
    windows.cursor = Point{asNumber((*cursor)[0]).value_or(0), asNumber((*cursor)[1]).value_or(0)};
  }
  return windows;
}

bool runsThisProgram(pid_t pid) {
  static const std::filesystem::path own = [] {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
  }();
  if (own.empty()) return false;
  if (pid == getpid()) return true;
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return !error && exe == own;
}

namespace {

struct RecentList {
  std::mutex mutex;
  std::optional<KWinWindows> list;
  std::chrono::steady_clock::time_point read;
};

RecentList& recent() {
  static RecentList list;
  return list;
}

}  // namespace

void forgetRecentKWinWindows() {
  std::lock_guard lock(recent().mutex);
  recent().list.reset();
}

std::optional<KWinWindows> readKWinWindows(std::chrono::milliseconds limit) {
  auto started = std::chrono::steady_clock::now();
  auto result = runKWinScript(kListScript, limit);
  if (!result.value) return std::nullopt;
  auto list = parseKWinWindows(*result.value, runsThisProgram);
  if (list) {
    std::lock_guard lock(recent().mutex);
    recent().list = list;
    recent().read = started;
  }
  return list;
}

std::optional<KWinWindows> readRecentKWinWindows() {
  {
    std::lock_guard lock(recent().mutex);
    if (recent().list && std::chrono::steady_clock::now() - recent().read < kRecentList) return recent().list;
  }
  return readKWinWindows();
}

bool activateKWinWindow(const std::string& uuid, std::chrono::milliseconds limit) {
  forgetRecentKWinWindows();
  auto result = runKWinScript(withWindow(uuid, "workspace.activeClient = c; report(c.active === true);"), limit);
  return result.value && result.value->is_boolean() && result.value->get<bool>();
}

void activateKWinWindow(std::uint32_t window) {
  auto list = readKWinWindows();
  if (!list) return;
  if (const auto* w = list->find(window)) activateKWinWindow(w->uuid);
}

std::optional<std::uint32_t> activeKWinWindow() {
  auto list = readKWinWindows();
  if (!list || !list->active()) return std::nullopt;
  return list->active()->id;
}

bool unminimizeKWinWindow(const std::string& uuid, std::chrono::milliseconds limit) {
  forgetRecentKWinWindows();
  auto result = runKWinScript(withWindow(uuid, "c.minimized = false; report(c.minimized === false);"), limit);
  return result.value && result.value->is_boolean() && result.value->get<bool>();
}

}  // namespace velmiro::platform::kde
