// Stand-ins for tests of the app's launch and main window (velmiro_app_testing,
// never linked into a program): each does the least that lets the app start in
// its proper order.
#pragma once

#include <memory>

#include "app/coordinator/tandemry_coordinator.h"
#include "app/onboarding/onboarding.h"
#include "base/url.h"
#include "platform/web/web.h"
#include "shared/web_origin.h"

namespace velmiro {

// A quiet onboarding for tests of the main window: it shows nothing and
// continues an install offer at once. The app itself runs the real one.
std::shared_ptr<OnboardingFlow> makeOnboardingStandIn(TandemryCoordinator& computer, const Url& home);

// A page bridge that answers every message: "untrusted_document" unless it comes
// from the top frame on `origin`, else "unavailable".
std::shared_ptr<platform::ScriptMessageHandlerWithReply> makeUnavailableBridge(WebOrigin origin);

}  // namespace velmiro
