#include "platform/app_registry/application_registry.h"

namespace velmiro::platform {

ApplicationRegistry::~ApplicationRegistry() = default;

}  // namespace velmiro::platform
