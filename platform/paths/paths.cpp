#include "platform/paths/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace velmiro::platform {

namespace {

std::string errorText(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

std::string homeDirectory() {
  const char* home = g_getenv("HOME");
  if (home && *home) return home;
  return g_get_home_dir();
}

void makeParents(const std::string& path) {
  // Walks the path from its root, creating each missing component with 0700.
  std::size_t pos = 1;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    std::string part = path.substr(0, slash == std::string::npos ? path.size() : slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      throw PathError(errorText("cannot create", part, errno));
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
}

}  // namespace

std::string userDataDirectory() {
  const char* data = g_getenv("XDG_DATA_HOME");
  // The XDG rule: a relative value is invalid and is ignored.
  if (data && data[0] == '/') return data;
  return homeDirectory() + "/.local/share";
}

std::string userRuntimeDirectory() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    struct stat st;
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0) {
      return runtime;
    }
  }
  std::string fallback = "/tmp/velmiro-" + std::to_string(::geteuid());
  ensurePrivateDirectory(fallback);
  return fallback;
}

void ensurePrivateDirectory(const std::string& path) {
  if (path.empty() || path[0] != '/') throw PathError("not an absolute path: " + path);
  std::string clean = path;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  makeParents(clean);
  int fd = ::open(clean.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP || err == ENOTDIR) throw PathError("not a real directory: " + clean);
    throw PathError(errorText("cannot open", clean, err));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    throw PathError(errorText("cannot inspect", clean, err));
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    throw PathError("not owned by this user: " + clean);
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    int err = errno;
    ::close(fd);
    throw PathError(errorText("cannot make private", clean, err));
  }
  ::close(fd);
}

namespace {

// The checks of one folder on the way to a private directory: a real
// directory (the walk never follows a link), of this user or of root, and
// writable by no one else unless it is sticky (as /tmp is: others may add
// entries there but not replace ours).
void checkOnTheWay(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw PathError(errorText("cannot inspect", path, errno));
  if (!S_ISDIR(st.st_mode)) throw PathError("not a real directory: " + path);
  if (st.st_uid != ::geteuid() && st.st_uid != 0) throw PathError("not owned by this user or root: " + path);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
    throw PathError("writable by others: " + path);
  }
}

}  // namespace

int openPrivateDirectory(const std::string& path) {
  if (path.empty() || path[0] != '/') throw PathError("not an absolute path: " + path);
  std::vector<std::string> parts;
  for (std::size_t at = 1; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (part == "..") throw PathError("not a plain path: " + path);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw PathError(errorText("cannot open", "/", errno));
  std::string walked;
  auto fail = [&fd](PathError error) {
    ::close(fd);
    throw error;
  };
  try {
    checkOnTheWay(fd, "/");
  } catch (const PathError& e) {
    fail(e);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    walked += "/" + parts[i];
    // Each step opens the next folder relative to the one checked before it.
    int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(fd, parts[i].c_str(), flags);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
        fail(PathError(errorText("cannot create", walked, errno)));
      }
      next = ::openat(fd, parts[i].c_str(), flags);
    }
    if (next < 0) {
      int err = errno;
      if (err == ELOOP || err == ENOTDIR) fail(PathError("not a real directory: " + walked));
      fail(PathError(errorText("cannot open", walked, err)));
    }
    ::close(fd);
    fd = next;
    if (last) break;
    try {
      checkOnTheWay(fd, walked);
    } catch (const PathError& e) {
      fail(e);
    }
  }
  if (parts.empty()) fail(PathError("not a private directory: /"));
  struct stat st;
  if (::fstat(fd, &st) != 0) fail(PathError(errorText("cannot inspect", walked, errno)));
  if (st.st_uid != ::geteuid()) fail(PathError("not owned by this user: " + walked));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    fail(PathError(errorText("cannot make private", walked, errno)));
  }
  return fd;
}

std::string prepareRuntimeStateDirectory(const std::string& dataDirectory,
                                         const std::string& parentIdentifier) {
  if (parentIdentifier.empty() || parentIdentifier.find('/') != std::string::npos || parentIdentifier[0] == '.') {
    throw PathError("not an identifier: " + parentIdentifier);
  }
  std::string path = dataDirectory + "/Quorvel/Tandemry/" + parentIdentifier;
  ::close(openPrivateDirectory(path));
  return path;
}

}  // namespace velmiro::platform
