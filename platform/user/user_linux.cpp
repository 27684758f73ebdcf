#include <errno.h>
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/paths/paths.h"
#include "platform/user/user.h"

namespace velmiro::platform {

namespace {

class SystemUserServices final : public UserServices {
 public:
  std::optional<UserRecord> currentUserRecord() const override {
    uid_t uid = ::getuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
      buffer.resize(buffer.size() * 2);
    }
    if (!found) return std::nullopt;
    UserRecord record;
    record.uid = uid;
    record.name = found->pw_name ? found->pw_name : "";
    record.home = found->pw_dir ? found->pw_dir : "";
    record.shell = found->pw_shell ? found->pw_shell : "";
    return record;
  }

  std::string temporaryDirectory() const override { return g_get_tmp_dir(); }

  std::string userDataDirectory() const override { return platform::userDataDirectory(); }

  std::string runtimeStateDirectory(const std::string& parentIdentifier) const override {
    return prepareRuntimeStateDirectory(platform::userDataDirectory(), parentIdentifier);
  }
};

}  // namespace

const UserServices& systemUserServices() {
  static const SystemUserServices services;
  return services;
}

}  // namespace velmiro::platform
