// The web view on WebKitGTK 6.0. GTK must have been initialised.
#pragma once

#include <memory>
#include <optional>

#include "platform/web/web.h"

namespace velmiro::platform {

std::unique_ptr<WebPlatform> makeWebKitPlatform();

// The URL-loading code of an engine failure (NavigationError::urlErrorCode).
std::optional<int> urlErrorCodeOf(const struct _GError* error);

}  // namespace velmiro::platform
