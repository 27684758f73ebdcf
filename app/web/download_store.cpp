#include "app/web/download_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/io.h"
#include "base/uuid.h"

namespace velmiro {
namespace {

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies `from` into a new hidden file beside `to`, syncs it and renames it
// over `to`, so `to` is either the old file or the whole new one.
bool copyIntoPlace(const std::string& from, const std::string& to) {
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
  if (ok && ::rename(partial.c_str(), to.c_str()) != 0) ok = false;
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

DownloadStore::Placement DownloadStore::moveIntoPlace(const std::string& temporary, const std::string& selected) {
  if (::rename(temporary.c_str(), selected.c_str()) == 0) return Placement::placed;
  if (errno != EXDEV) return Placement::failedKeptTemporary;
  if (!copyIntoPlace(temporary, selected)) return Placement::failedKeptTemporary;
  ::unlink(temporary.c_str());
  return Placement::placed;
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
    std::string folder = self->services_.temporaryDirectory ? self->services_.temporaryDirectory() : "/tmp";
    Destination d{*chosen, folder + "/" + kTemporaryPrefix + Uuid::random().str(), false};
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
  if (moveIntoPlace(d.temporary, d.selected) == Placement::placed) {
    forget(&download);
    return;
  }
  // The data is kept where it was written, and the user is told where.
  destinations_.erase(&download);
  forget(&download);
  report(kCouldNotSave, d.temporary);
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
    ::unlink(it->second.temporary.c_str());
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
      ::unlink(it->second.temporary.c_str());
      destinations_.erase(it);
    }
  }
}

void DownloadStore::report(const std::string& message, const std::string& detail) {
  if (reportError) reportError(message, detail);
}

}  // namespace velmiro
