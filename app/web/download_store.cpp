#include "app/web/download_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/io.h"
#include "base/uuid.h"
#include "platform/paths/paths.h"

namespace velmiro {
namespace {

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Renames `from` to `to` without ever replacing a file at `to` (EEXIST then).
bool renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a new link cannot replace anything either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Renames `from` to `to`, or to the first free numbered name beside it when
// `to` is taken and may not be replaced; `to` becomes the name it took.
bool renameIntoPlace(const std::string& from, std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0;
  const std::string asked = to;
  for (int n = 0; n <= 999; ++n) {
    std::string name = n == 0 ? asked : DownloadStore::numbered(asked, n);
    if (renameWithoutReplacing(from, name)) {
      to = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// Copies `from` into a new hidden file beside `to`, syncs it and renames it
// into place (over `to` only when `replace`), so `to` is either the old file
// or the whole new one.
bool copyIntoPlace(const std::string& from, std::string& to, bool replace) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    ::close(in);
    return false;
  }
  std::string folder = folderOf(to);
  std::string name = to.substr(to.rfind('/') == std::string::npos ? 0 : to.rfind('/') + 1);
  std::string partial = folder + "/." + name + "." + Uuid::random().str() + ".part";
  int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  // In the kernel where it can; by hand where it cannot (older kernels refuse
  // a copy between two file systems).
  bool byHand = false;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      byHand = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
      ok = byHand;
      break;
    }
    if (n == 0) break;
  }
  std::vector<char> buffer(byHand ? 1 << 20 : 0);
  while (byHand) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (ok && ::fsync(out) != 0) ok = false;
  if (::close(out) != 0) ok = false;
  if (ok && !renameIntoPlace(partial, to, replace)) ok = false;
  if (!ok) {
    ::unlink(partial.c_str());
    return false;
  }
  // The rename itself survives a crash only once the folder is synced.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// The mode a file made by this process gets (0666 less the umask), read
// without changing the umask (other threads make files too).
mode_t newFileMode() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return 0644;
}

// The engine's files of one download: the one it names and the one it writes
// while the data comes.
void removeStaged(const std::string& temporary) {
  ::unlink(temporary.c_str());
  ::unlink((temporary + ".wkdownload").c_str());
}

}  // namespace

const std::shared_ptr<DownloadStore>& DownloadStore::shared() {
  static const std::shared_ptr<DownloadStore> store = std::make_shared<DownloadStore>(Services{platform::gtkSavePanel()});
  return store;
}

DownloadStore::DownloadStore(Services services) : services_(std::move(services)) {}

DownloadStore::~DownloadStore() {
  for (auto& [key, download] : downloads_) download->setDelegate(nullptr);
}

std::string DownloadStore::lastPathComponent(const std::string& name) {
  std::string s = name;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  if (slash == std::string::npos || s == "/") return s;
  return s.substr(slash + 1);
}

std::string DownloadStore::numbered(const std::string& path, int n) {
  auto slash = path.rfind('/');
  std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  auto dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameAt) dot = path.size();
  return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

DownloadStore::Placement DownloadStore::moveIntoPlace(const std::string& temporary, std::string& selected,
                                                      bool replace) {
  // The staged file is the user's alone; in place it is a file like any the
  // user makes.
  auto placed = [&] {
    ::chmod(selected.c_str(), newFileMode());
    return Placement::placed;
  };
  if (renameIntoPlace(temporary, selected, replace)) return placed();
  if (errno != EXDEV) return Placement::failedKeptTemporary;
  if (!copyIntoPlace(temporary, selected, replace)) return Placement::failedKeptTemporary;
  ::unlink(temporary.c_str());
  return placed();
}

std::string DownloadStore::keptDetail(const std::string& kept, const std::string& selected, int error) {
  return "The complete file was kept at \u201c" + kept + "\u201d: it could not be moved into \u201c" +
         folderOf(selected) + "\u201d (" + std::strerror(error) + ").";
}

std::optional<DownloadStore::Destination> DownloadStore::destination(const platform::Download& download) const {
  auto it = destinations_.find(&download);
  if (it == destinations_.end()) return std::nullopt;
  return it->second;
}

void DownloadStore::track(std::shared_ptr<platform::Download> download) {
  if (!download) return;
  download->setDelegate(this);
  downloads_[download.get()] = std::move(download);
}

void DownloadStore::decideDestination(platform::Download& download, const std::string& suggestedFilename,
                                      std::function<void(std::optional<std::string>)> completion) {
  platform::SavePanelOptions options;
  options.nameFieldValue = lastPathComponent(suggestedFilename);
  options.directory = services_.downloadsDirectory ? services_.downloadsDirectory() : "";
  options.canCreateDirectories = true;
  if (!services_.savePanel) {
    completion(std::nullopt);
    return;
  }
  std::weak_ptr<DownloadStore> weak = weak_from_this();
  const platform::Download* key = &download;
  std::weak_ptr<platform::Download> tracked;
  if (auto it = downloads_.find(key); it != downloads_.end()) tracked = it->second;
  services_.savePanel(options, [weak, key, tracked, completion](std::optional<std::string> chosen) {
    auto self = weak.lock();
    auto still = tracked.lock();
    auto it = self ? self->downloads_.find(key) : decltype(self->downloads_)::iterator{};
    if (!self || !still || it == self->downloads_.end() || it->second != still || !chosen) {
      completion(std::nullopt);
      return;
    }
    std::string folder = self->services_.temporaryDirectory ? self->services_.temporaryDirectory() : "";
    try {
      // A folder that everyone shares (sticky, as /tmp) is never made private.
      struct stat shared {};
      if (::stat(folder.c_str(), &shared) == 0 && (shared.st_mode & S_ISVTX)) {
        throw platform::PathError(folder + " is a folder that all users share");
      }
      platform::ensurePrivateDirectory(folder);
    } catch (const std::exception& e) {
      // Nowhere private to write: nothing is written, and the person is told why.
      completion(std::nullopt);
      self->report(kCouldNotFinish, std::string("Velmiro has no private folder for downloads: ") + e.what());
      return;
    }
    // The panel asks before it answers with a file that is there.
    struct stat st {};
    bool there = ::lstat(chosen->c_str(), &st) == 0;
    Destination d{*chosen, folder + "/" + kTemporaryPrefix + Uuid::random().str(), false, there};
    self->destinations_[key] = d;
    completion(d.temporary);
  });
}

void DownloadStore::downloadDidFinish(platform::Download& download) {
  auto it = destinations_.find(&download);
  if (it == destinations_.end()) {
    forget(&download);
    return;
  }
  Destination d = it->second;
  std::string asked = d.selected;
  if (moveIntoPlace(d.temporary, d.selected, d.replaceConfirmed) == Placement::placed) {
    forget(&download);
    if (didSave) didSave(d.selected);
    return;
  }
  int error = errno;
  // The whole file is kept where it was written, and the user is told where
  // and why; what cannot be kept is removed.
  destinations_.erase(&download);
  forget(&download);
  struct stat st {};
  if (::lstat(d.temporary.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    report(kCouldNotSave, keptDetail(d.temporary, asked, error));
  } else {
    removeStaged(d.temporary);
    report(kCouldNotSave, "");
  }
}

void DownloadStore::downloadDidFail(platform::Download& download, const platform::NavigationError& error) {
  forget(&download);
  if (error.urlErrorCode == -999) return;
  report(kCouldNotFinish, "");
}

void DownloadStore::forget(const platform::Download* download) {
  // Released only when this returns: the engine may be calling from the download.
  std::shared_ptr<platform::Download> held;
  if (auto it = downloads_.find(download); it != downloads_.end()) {
    held = std::move(it->second);
    downloads_.erase(it);
    held->setDelegate(nullptr);
  }
  if (auto it = destinations_.find(download); it != destinations_.end()) {
    removeStaged(it->second.temporary);
    destinations_.erase(it);
  }
}

void DownloadStore::cancelAll() {
  auto snapshot = downloads_;
  for (auto& [key, download] : snapshot) {
    download->setDelegate(nullptr);
    download->cancel();
    downloads_.erase(key);
    if (auto it = destinations_.find(key); it != destinations_.end()) {
      removeStaged(it->second.temporary);
      destinations_.erase(it);
    }
  }
}

void DownloadStore::report(const std::string& message, const std::string& detail) {
  if (reportError) reportError(message, detail);
}

}  // namespace velmiro
