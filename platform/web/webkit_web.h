// The web view on WebKitGTK 6.0. GTK must have been initialised.
#pragma once

#include <memory>

#include "platform/web/web.h"

namespace velmiro::platform {

std::unique_ptr<WebPlatform> makeWebKitPlatform();

}  // namespace velmiro::platform
