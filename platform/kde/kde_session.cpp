// The Linux meaning of the session and its permissions on KDE Plasma's KWin
// (Wayland) (docs/computer.md):
//
// - A session exists when KWin owns its name on the session bus.
// - Its user is the owner of KWin's process (the bus tells the name's user
//   and process); it is on the console when, where logind tracks KWin's
//   session, that session is active on its seat and not remote.
// - Screen capture ("Screen Recording") is granted while KWin takes
//   screenshots for this program: KWin allows its screenshot interface to the
//   programs a desktop file declares (platform/kde/kde_grant.h), and says so
//   only by answering; a shot of an empty area asks it (refused as empty
//   only to a program KWin takes screenshots for).
// - Accessibility is granted while the accessibility bus answers. KWin's
//   window list and focus need no grant (a KWin script), so windowControl
//   holds while KWin answers.
#include "platform/kde/kde.h"
#include "platform/dbus/dbus_call.h"
#include "platform/kde/kde_shot.h"
#include "platform/kde/kwin_bus.h"
#include "platform/session/session_checks.h"

namespace velmiro::platform::kde {
namespace {

class KdeSession final : public session::Session {
 public:
  std::optional<session::SessionInfo> currentSession() override { return session::compositorSession(kKWinName); }

  bool screenCaptureAccess() override { return screenshotsAllowed(); }
  bool accessibilityTrusted() override { return session::accessibilityBusAnswers(); }
  bool windowControl() override { return kwinAnswers(); }
  bool controlSupported() override { return true; }
};

}  // namespace

std::unique_ptr<session::Session> makeKdeSession() { return std::make_unique<KdeSession>(); }

}  // namespace velmiro::platform::kde
