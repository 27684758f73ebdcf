#include "platform/gnome/gnome_companion.h"

#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/glib_ptr.h"
#include "gnome_companion_files.h"
#include "platform/dbus/dbus_call.h"
#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/gnome_portal.h"

namespace velmiro::platform::wayland::gnome {
namespace {

namespace fs = std::filesystem;

Rect rectOf(const Json* value) {
  if (!value || !value->is_array() || value->size() != 4) return {};
  double v[4];
  for (std::size_t i = 0; i < 4; ++i) v[i] = asNumber((*value)[i]).value_or(0);
  return Rect{v[0], v[1], v[2], v[3]};
}

bool hasRect(const Json& object, const char* key) {
  const Json* value = arrayAt(object, key);
  if (!value || value->size() != 4) return false;
  for (const auto& v : *value) {
    if (!asNumber(v)) return false;
  }
  return true;
}

std::string outputName(std::int64_t index) { return "monitor-" + std::to_string(index); }

GVariantRef call(const char* method, GVariant* parameters, const GVariantType* reply, GError** error = nullptr) {
  return dbus::call(sessionBus(), kCompanionBusName, kCompanionPath, kCompanionInterface, method, parameters, reply,
                    dbus::kServiceCallTimeout, G_DBUS_CALL_FLAGS_NO_AUTO_START, error);
}

// Writes the file anew when what is there differs: through a new file of its
// own (made here, never one that was there) renamed over it, so that a link
// planted in its place or beside it is replaced rather than followed.
bool writeIfDifferent(const fs::path& path, const std::string& text) {
  int existing = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (existing >= 0) {
    struct stat st {};
    std::string was;
    if (fstat(existing, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(text.size())) {
      was.resize(text.size());
      if (read(existing, was.data(), was.size()) != static_cast<ssize_t>(was.size())) was.clear();
    }
    close(existing);
    if (was == text && !text.empty()) return true;
    if (text.empty() && S_ISREG(st.st_mode) && st.st_size == 0) return true;
  }
  std::string temporary = path.string() + ".new-XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool written = fchmod(fd, 0644) == 0;
  for (std::size_t at = 0; written && at < text.size();) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  written = written && fsync(fd) == 0;
  close(fd);
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Whether the folder holds a program of this one's name: the installation
// the list names is still there.
bool holdsThisProgram(const std::string& folder) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return false;
  fs::path there = fs::path(folder) / self.filename();
  return access(there.c_str(), X_OK) == 0 && fs::is_regular_file(there, error);
}

// What a Version call's outcome says: an answer, or the refusal of a
// companion that serves other programs only.
CompanionState stateOf(bool answered, const std::string& error) {
  if (answered) return CompanionState::answers;
  if (error == "org.freedesktop.DBus.Error.AccessDenied") return CompanionState::refuses;
  return CompanionState::absent;
}

bool enabledIn(const GVariantRef& reply) {
  if (!reply) return false;
  gboolean enabled = FALSE;
  g_variant_get(reply.get(), "(b)", &enabled);
  return enabled;
}

}  // namespace

WindowTree parseCompanionWindows(const Json& answer) {
  WindowTree tree;
  if (const Json* monitors = arrayAt(answer, "monitors")) {
    for (const auto& m : *monitors) {
      auto index = integerAt(m, "index");
      if (!index || !hasRect(m, "bounds")) continue;
      tree.outputs.push_back(SwayOutput{outputName(*index), rectOf(arrayAt(m, "bounds"))});
    }
  }
  const Json* windows = arrayAt(answer, "windows");
  if (!windows) return tree;
  for (const auto& entry : *windows) {
    if (!entry.is_object()) continue;
    auto id = integerAt(entry, "id");
    if (!id || *id <= 0 || *id > 0xffffffffLL || !hasRect(entry, "frame")) continue;
    std::string type = stringAt(entry, "type").value_or("other");
    if (type == "desktop" || type == "dock") continue;
    TreeWindow w;
    w.id = static_cast<std::uint32_t>(*id);
    if (auto pid = integerAt(entry, "pid"); pid && *pid > 0 && *pid <= 0x7fffffff) w.pid = static_cast<pid_t>(*pid);
    w.title = stringAt(entry, "title");
    w.xwayland = boolAt(entry, "x11") == true;
    // A Wayland window's class is its app id; an X client's is WM_CLASS.
    w.appId = stringAt(entry, "wm_class");
    if (!w.appId) w.appId = stringAt(entry, "gtk_app_id");
    w.instance = stringAt(entry, "wm_instance");
    w.frame = rectOf(arrayAt(entry, "frame"));
    w.outer = w.frame;
    w.focused = boolAt(entry, "focus") == true;
    w.dialog = boolAt(entry, "transient") == true || type == "dialog";
    w.scratchpad = boolAt(entry, "minimized") == true;
    w.visible = !w.scratchpad && boolAt(entry, "shown") == true;
    w.floating = true;
    w.output = outputName(integerAt(entry, "monitor").value_or(0));
    tree.windows.push_back(std::move(w));
  }
  return tree;
}

std::optional<int> primaryMonitorOf(const Json& answer) {
  const Json* monitors = arrayAt(answer, "monitors");
  if (!monitors) return std::nullopt;
  for (const auto& m : *monitors) {
    if (boolAt(m, "primary") == true) {
      if (auto index = integerAt(m, "index")) return static_cast<int>(*index);
    }
  }
  return std::nullopt;
}

CompanionState companionState() {
  GErrorSlot error;
  auto reply = call("Version", nullptr, G_VARIANT_TYPE("(u)"), error.out());
  return stateOf(static_cast<bool>(reply), remoteErrorName(error.get()));
}

Task<CompanionState> companionStateAsync(GCancellable* cancellable) {
  CallReply reply = co_await callAsync(sessionBus(), kCompanionBusName, kCompanionPath, kCompanionInterface, "Version",
                                       nullptr, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       dbus::kServiceCallTimeout, cancellable);
  co_return stateOf(static_cast<bool>(reply.value), reply.error);
}

std::optional<Json> readCompanionAnswer() {
  auto reply = call("ListWindows", nullptr, G_VARIANT_TYPE("(s)"));
  if (!reply) return std::nullopt;
  const char* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  auto parsed = parseJson(text ? text : "");
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

std::optional<WindowTree> readCompanionWindows() {
  auto answer = readCompanionAnswer();
  if (!answer) return std::nullopt;
  return parseCompanionWindows(*answer);
}

namespace {

// A method of the companion that acts on one window and says whether it did.
bool actOnWindow(const char* method, std::uint32_t window) {
  auto reply = call(method, g_variant_new("(t)", static_cast<guint64>(window)), G_VARIANT_TYPE("(b)"));
  if (!reply) return false;
  gboolean done = FALSE;
  g_variant_get(reply.get(), "(b)", &done);
  return done;
}

}  // namespace

bool companionFocus(std::uint32_t window) { return actOnWindow("Focus", window); }

std::optional<std::uint64_t> companionFocusAfterInput() {
  auto reply = call("FocusAfterInput", nullptr, G_VARIANT_TYPE("(t)"));
  if (!reply) return std::nullopt;
  guint64 window = 0;
  g_variant_get(reply.get(), "(t)", &window);
  return window;
}

bool companionUnminimize(std::uint32_t window) { return actOnWindow("Unminimize", window); }

std::optional<PointerState> companionPointer() {
  auto reply = call("Pointer", nullptr, G_VARIANT_TYPE("(iiu)"));
  if (!reply) return std::nullopt;
  PointerState state;
  gint32 x = 0, y = 0;
  guint32 mask = 0;
  g_variant_get(reply.get(), "(iiu)", &x, &y, &mask);
  state.x = x;
  state.y = y;
  state.mask = mask;
  return state;
}

bool companionShowOverlay(int x, int y, int width, int height, const std::vector<std::uint8_t>& pixels) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height * 4) return false;
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.data(), pixels.size(), 1);
  auto reply = call("ShowOverlay", g_variant_new("(iiii@ay)", x, y, width, height, bytes), G_VARIANT_TYPE_UNIT);
  return static_cast<bool>(reply);
}

bool companionHideOverlay() { return static_cast<bool>(call("HideOverlay", nullptr, G_VARIANT_TYPE_UNIT)); }

CompanionBuild companionBuildFor(const std::string& shellVersion) {
  int major = 0;
  std::size_t i = 0;
  for (; i < shellVersion.size() && i < 4 && shellVersion[i] >= '0' && shellVersion[i] <= '9'; ++i) {
    major = major * 10 + (shellVersion[i] - '0');
  }
  bool whole = i > 0 && (i == shellVersion.size() || shellVersion[i] == '.');
  return whole && major >= 45 ? CompanionBuild::module : CompanionBuild::legacy;
}

bool installCompanion(const std::optional<std::string>& allowedFolder, CompanionBuild build,
                      const std::string& dataDirectory) {
  if (allowedFolder &&
      (allowedFolder->empty() || allowedFolder->front() != '/' || allowedFolder->find('\n') != std::string::npos)) {
    return false;
  }
  fs::path data = dataDirectory;
  if (data.empty()) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg == '/') {
      data = xdg;
    } else if (home && *home == '/') {
      data = fs::path(home) / ".local/share";
    } else {
      return false;
    }
  }
  fs::path folder = data / "gnome-shell/extensions" / kCompanionUuid;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return false;
  bool module = build == CompanionBuild::module;
  if (!writeIfDifferent(folder / "metadata.json", module ? kCompanionModuleMetadata : kCompanionLegacyMetadata) ||
      !writeIfDifferent(folder / "extension.js", module ? kCompanionModuleJs : kCompanionLegacyJs)) {
    return false;
  }
  if (allowedFolder) {
    // A list that names the folder already stays as it is; so does one that
    // names an installation still in its place: a copy of the program run
    // from elsewhere neither adds its folder nor locks the installed one out.
    std::ifstream in(folder / "allowed-folders");
    for (std::string line; std::getline(in, line);) {
      if (line == *allowedFolder) return true;
      if (!line.empty() && line.front() == '/' && holdsThisProgram(line)) return false;
    }
    return writeIfDifferent(folder / "allowed-folders", *allowedFolder + "\n");
  }
  return fs::exists(folder / "allowed-folders", error) || writeIfDifferent(folder / "allowed-folders", "");
}

std::optional<std::string> orvanesFolder() {
  GCharPtr found(g_find_program_in_path("orvanes"));
  if (!found) return std::nullopt;
  std::error_code error;
  fs::path resolved = fs::canonical(found.get(), error);
  if (error) return std::nullopt;
  return resolved.parent_path().string();
}

Task<std::optional<ShellExtension>> shellExtensionAsync(GCancellable* cancellable) {
  CallReply reply = co_await callAsync(sessionBus(), "org.gnome.Shell", "/org/gnome/Shell",
                                       "org.gnome.Shell.Extensions", "GetExtensionInfo",
                                       g_variant_new("(s)", kCompanionUuid), G_VARIANT_TYPE("(a{sv})"),
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, dbus::kServiceCallTimeout, cancellable);
  if (!reply.value) co_return std::nullopt;
  GVariantRef info = GVariantRef::adopt(g_variant_get_child_value(reply.value.get(), 0));
  ShellExtension extension;
  extension.known = g_variant_n_children(info.get()) > 0;
  double state = 0;
  if (g_variant_lookup(info.get(), "state", "d", &state)) extension.state = static_cast<int>(state);
  co_return extension;
}

Task<std::string> shellVersionAsync(GCancellable* cancellable) {
  CallReply reply = co_await callAsync(sessionBus(), "org.gnome.Shell", "/org/gnome/Shell",
                                       "org.freedesktop.DBus.Properties", "Get",
                                       g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"),
                                       G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, dbus::kServiceCallTimeout,
                                       cancellable);
  if (!reply.value) co_return std::string();
  GVariantRef boxed = GVariantRef::adopt(g_variant_get_child_value(reply.value.get(), 0));
  GVariantRef value = GVariantRef::adopt(g_variant_get_variant(boxed.get()));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) co_return std::string();
  co_return std::string(g_variant_get_string(value.get(), nullptr));
}

Task<bool> enableCompanionAsync(GCancellable* cancellable) {
  CallReply reply = co_await callAsync(sessionBus(), "org.gnome.Shell", "/org/gnome/Shell",
                                       "org.gnome.Shell.Extensions", "EnableExtension",
                                       g_variant_new("(s)", kCompanionUuid), G_VARIANT_TYPE("(b)"),
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, dbus::kServiceCallTimeout, cancellable);
  co_return enabledIn(reply.value);
}

std::string companionAllowedPath() {
  std::string token = screenCastTokenPath();
  if (token.empty()) return "";
  return (fs::path(token).parent_path() / "gnome-companion-allowed").string();
}

bool companionAllowed() {
  std::string path = companionAllowedPath();
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

bool rememberCompanionAllowed() {
  std::string path = companionAllowedPath();
  if (path.empty()) return false;
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  if (error) return false;
  return writeIfDifferent(path, "allowed\n");
}

void forgetCompanionAllowed() {
  std::string path = companionAllowedPath();
  std::error_code error;
  if (!path.empty()) fs::remove(path, error);
}

}  // namespace velmiro::platform::wayland::gnome
