// What the app's page scripts share: the app origin written for a script, and
// the opening of a page bridge's user script.
#pragma once

#include <string>
#include <string_view>

#include "shared/web_origin.h"

namespace velmiro::PageScript {

// The origin as a script's object literal: {"host":…,"port":…,"scheme":…}.
std::string originObject(const WebOrigin& origin);

// "(() => {" and the checks that end the script unless it runs in the top
// window on `origin` and the message handler `handler` is there. The rest of
// the script may use `origin`, `handlers` and `handler`, and closes with "})();".
std::string bridgeOpening(const WebOrigin& origin, std::string_view handler);

}  // namespace velmiro::PageScript
