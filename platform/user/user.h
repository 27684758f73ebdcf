// The user the program runs as: the user database record of the real user id
// (not the environment, which a sandbox or a caller may have replaced), the
// program's temporary directory and the per-user data directory.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace velmiro::platform {

struct UserRecord {
  uid_t uid = 0;
  std::string name;   // login name
  std::string home;   // home directory
  std::string shell;  // login shell (may be empty)
};

class UserServices {
 public:
  virtual ~UserServices() = default;
  // The record of the real user id (getpwuid(getuid())); none when there is none.
  virtual std::optional<UserRecord> currentUserRecord() const = 0;
  // The program's temporary directory ($TMPDIR, else /tmp).
  virtual std::string temporaryDirectory() const = 0;
  // The XDG data directory, as platform/paths userDataDirectory() gives it.
  virtual std::string userDataDirectory() const = 0;
  // The runtime's state directory for an app identifier, checked and made
  // private (platform/paths prepareRuntimeStateDirectory); throws PathError.
  virtual std::string runtimeStateDirectory(const std::string& parentIdentifier) const = 0;
};

// This machine's.
const UserServices& systemUserServices();

}  // namespace velmiro::platform
