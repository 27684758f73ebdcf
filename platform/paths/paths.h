// Per-user places in the file system.
#pragma once

#include <stdexcept>
#include <string>

namespace velmiro::platform {

class PathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where per-user application data lives: the XDG data directory
// ($XDG_DATA_HOME, by default ~/.local/share). Read from the environment on
// every call.
std::string userDataDirectory();

// The per-user runtime directory for sockets: $XDG_RUNTIME_DIR when it is set
// and usable, otherwise a private directory "/tmp/velmiro-<uid>" created and
// checked like ensurePrivateDirectory. Throws PathError when neither is usable.
std::string userRuntimeDirectory();

// Makes `path` a private directory of the calling user: creates it and any
// missing parents (mode 0700 for what is created); then requires that it is a
// real directory (not a symbolic link) owned by the effective user, and sets
// its mode to 0700 when group or others have any access. Throws PathError when
// the path cannot be made so.
void ensurePrivateDirectory(const std::string& path);

// Opens `path` as a private directory of the calling user, walking it from
// the root one folder at a time, each opened relative to the one before (so
// nothing renamed or linked meanwhile can redirect the walk) and each created
// (0700) when missing. Every folder on the way must be a real directory, not
// a symbolic link, of this user or root, and writable by no one else unless
// sticky; the directory itself must be this user's and is made 0700. Returns
// its descriptor (read-only, close-on-exec; the caller closes it). Throws
// PathError with the reason.
int openPrivateDirectory(const std::string& path);

// The runtime's state directory for an app identifier,
// <dataDirectory>/Quorvel/Tandemry/<parentIdentifier>, made or corrected to a
// private directory of this user whose every parent passes the checks of
// openPrivateDirectory, and returned. The service checks it before each
// runtime start and the app before each revocation command: both read and
// write the revocation token there, so both refuse the same directories (and
// the runtime and its state script, which write there, repeat the walk and
// keep the folder open). Throws PathError.
std::string prepareRuntimeStateDirectory(const std::string& dataDirectory,
                                         const std::string& parentIdentifier);

}  // namespace velmiro::platform
