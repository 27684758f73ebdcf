// The Linux meaning of the session and its permissions on GNOME Shell
// (Wayland) (docs/computer.md):
//
// - A session exists when GNOME Shell owns its name on the session bus.
// - Its user is the owner of the shell's process (the bus tells the unique
//   name's user and process); it is on the console when, where logind tracks
//   the shell's session, that session is active on its seat and not remote.
// - Screen capture ("Screen Recording") is granted while a restore token of
//   the desktop portal's screen cast is stored: the person chose a monitor
//   once in GNOME's "Screen Share" dialog (platform/wayland/gnome_portal.h).
//   Nothing here starts that dialog.
// - Accessibility is granted while the accessibility bus answers and
//   Velmiro's companion extension answers this program: GNOME tells an
//   ordinary client no window places, stacking or focus, and gives it no focus
//   change; those (windowControl) come from the companion. Without it the
//   apps and their windows are still listed from the accessibility bus.
//   These are questions: nothing here writes.
//   The extension is installed and turned on only where the person allows it
//   (the onboarding's "Keyboard and mouse" row, gnome_permissions.cpp).
#include <unistd.h>

#include "platform/dbus/dbus_call.h"
#include "platform/session/session.h"
#include "platform/session/session_checks.h"
#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/gnome_companion.h"
#include "platform/gnome/gnome_portal.h"

namespace velmiro::platform::session {
namespace {

namespace gnome = wayland::gnome;

class GnomeSession final : public Session {
 public:
  std::optional<SessionInfo> currentSession() override { return compositorSession("org.gnome.Shell"); }

  bool screenCaptureAccess() override { return gnome::readScreenCastToken().has_value(); }

  // "Keyboard and mouse" (the onboarding's row) is the companion: without it
  // no window's place, stacking or focus is known, and an app's window could
  // be shown only as a black picture at (0, 0).
  bool accessibilityTrusted() override { return windowControl() && accessibilityBusAnswers(); }

  bool windowControl() override { return gnome::companionState() == gnome::CompanionState::answers; }

  bool controlSupported() override { return true; }
};

}  // namespace

std::unique_ptr<Session> makeGnomeSession() { return std::make_unique<GnomeSession>(); }

}  // namespace velmiro::platform::session
