#include "platform/app/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstring>
#include <filesystem>

#include <glib/gstdio.h>

#include "base/glib_ptr.h"

namespace velmiro::platform {

std::string quotedExecArgument(const std::string& argument) {
  static const char* reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string exec;
  if (argument.find_first_of(reserved) == std::string::npos) {
    exec = argument;
  } else {
    exec = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
      exec += c;
    }
    exec += '"';
  }
  // Field codes start with "%"; the key file's strings escape "\" and controls.
  std::string value;
  for (char c : exec) {
    switch (c) {
      case '%': value += "%%"; break;
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string desktopEntryText(const DesktopEntry& entry) {
  std::string text = "[Desktop Entry]\nType=Application\nName=" + entry.name + "\nExec=" +
                     quotedExecArgument(entry.executable) + " %u\n";
  if (!entry.icon.empty()) text += "Icon=" + entry.icon + "\n";
  text += "MimeType=";
  for (const auto& scheme : entry.schemes) text += "x-scheme-handler/" + scheme + ";";
  text += "\n";
  return text;
}

namespace {

std::optional<std::string> contentsOf(const std::string& path) {
  gchar* raw = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &raw, &length, nullptr)) return std::nullopt;
  GCharPtr owned(raw);
  return std::string(owned.get(), length);
}

// Copies every regular file under `from` to the same place under `to` where it
// is missing or differs (written whole, then renamed into place).
std::optional<std::string> copyTree(const std::string& from, const std::string& to) {
  GErrorSlot error;
  GDirPtr dir(g_dir_open(from.c_str(), 0, error.out()));
  if (!dir) return error.message();
  std::optional<std::string> failure;
  while (const char* name = g_dir_read_name(dir.get())) {
    std::string source = from + "/" + name;
    std::string target = to + "/" + name;
    if (g_file_test(source.c_str(), G_FILE_TEST_IS_SYMLINK)) continue;
    if (g_file_test(source.c_str(), G_FILE_TEST_IS_DIR)) {
      if (auto f = copyTree(source, target)) failure = f;
      continue;
    }
    auto data = contentsOf(source);
    if (!data) continue;
    if (contentsOf(target) == data) continue;
    if (g_mkdir_with_parents(to.c_str(), 0755) != 0) return "cannot create " + to + ": " + std::strerror(errno);
    GErrorSlot written;
    if (!g_file_set_contents(target.c_str(), data->data(), static_cast<gssize>(data->size()), written.out())) {
      failure = written.message();
    }
  }
  return failure;
}

std::optional<std::string> claimSchemes(const DesktopEntry& entry, bool same);

}  // namespace

std::optional<std::string> installDesktopEntry(const DesktopEntry& entry) {
  std::optional<std::string> iconFailure;
  if (!entry.iconThemes.empty()) iconFailure = copyTree(entry.iconThemes, std::string(g_get_user_data_dir()) + "/icons");
  std::string folder = std::string(g_get_user_data_dir()) + "/applications";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return "cannot create " + folder + ": " + std::strerror(errno);
  std::string id = entry.identifier + ".desktop";
  std::string path = folder + "/" + id;
  std::string text = desktopEntryText(entry);
  bool same = contentsOf(path) == text;
  if (!same) {
    GErrorSlot error;
    if (!g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), error.out())) {
      return error.message();
    }
  }
  std::optional<std::string> failure = claimSchemes(entry, same);
  return failure ? failure : iconFailure;
}

std::optional<std::string> installedDesktopEntry(const std::string& executable, const std::string& identifier) {
  std::filesystem::path exe(executable);
  auto macos = exe.parent_path();
  auto contents = macos.parent_path();
  auto app = contents.parent_path();
  auto velmiro = app.parent_path();
  auto lib = velmiro.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || app.extension() != ".app" ||
      velmiro.filename() != "velmiro" || lib.filename() != "lib") {
    return std::nullopt;
  }
  auto entry = lib.parent_path() / "share" / "applications" / (identifier + ".desktop");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(entry, ec)) return std::nullopt;
  return entry.string();
}

std::optional<std::string> useInstalledDesktopEntry(const DesktopEntry& entry) {
  // The app owns this file (a copy run elsewhere rewrites it to name itself).
  std::string path = std::string(g_get_user_data_dir()) + "/applications/" + entry.identifier + ".desktop";
  if (g_unlink(path.c_str()) != 0 && errno != ENOENT) return "cannot remove " + path + ": " + std::strerror(errno);
  return claimSchemes(entry, true);
}

namespace {

std::optional<std::string> claimSchemes(const DesktopEntry& entry, bool same) {
  std::string id = entry.identifier + ".desktop";
  // Looked up by its desktop ID, which the defaults then name.
  auto info = GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new(id.c_str()));
  if (!info) return "the desktop does not find " + id;
  std::optional<std::string> failure;
  for (const auto& scheme : entry.schemes) {
    auto current = GRef<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    bool ours = current && g_app_info_get_id(current.get()) && id == g_app_info_get_id(current.get());
    if (ours && same) continue;
    std::string type = "x-scheme-handler/" + scheme;
    GErrorSlot error;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), error.out())) {
      failure = error.message();
    }
  }
  return failure;
}

}  // namespace

std::string runningExecutablePath() {
  return takeString(g_file_read_link("/proc/self/exe", nullptr));
}

}  // namespace velmiro::platform
