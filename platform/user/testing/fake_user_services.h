// The user as tests choose it: a fixed record and directories.
#pragma once

#include <optional>
#include <string>

#include "platform/user/user.h"

namespace velmiro::platform {

class FakeUserServices final : public UserServices {
 public:
  std::optional<UserRecord> currentUserRecord() const override { return record; }
  std::string temporaryDirectory() const override { return temporary; }
  std::string userDataDirectory() const override { return dataDirectory; }
  std::string runtimeStateDirectory(const std::string& parentIdentifier) const override;

  std::optional<UserRecord> record = UserRecord{1000, "ada", "/home/ada", "/bin/bash"};
  std::string temporary = "/tmp";
  std::string dataDirectory = "/home/ada/.local/share";
  // Set: runtimeStateDirectory() refuses the directory with this reason.
  std::optional<std::string> refusedStateDirectory;
};

}  // namespace velmiro::platform
