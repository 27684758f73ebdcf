#include "platform/user/testing/fake_user_services.h"

#include "platform/paths/paths.h"

namespace velmiro::platform {

std::string FakeUserServices::runtimeStateDirectory(const std::string& parentIdentifier) const {
  if (refusedStateDirectory) throw PathError(*refusedStateDirectory);
  return dataDirectory + "/Quorvel/Tandemry/" + parentIdentifier;
}

}  // namespace velmiro::platform
