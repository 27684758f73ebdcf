// The notification center of a Linux desktop: the org.freedesktop.Notifications
// service on the session bus, spoken directly over GDBus.
//
// - Authorization: authorized while a server owns the service's name or the
//   bus starts one on demand (asked with StartServiceByName), denied otherwise
//   (none listed, or one listed that does not start). Linux has no per-app consent, so the status is
//   never "not determined" and a request for authorization asks nobody.
// - add: one Notify with actions ["default", ""], the hint "desktop-entry" and,
//   for a silent request, "suppress-sound". A request whose identifier names a
//   notification this center delivered replaces it (replaces_id). The body is
//   plain text: a server that reads bodies as markup ("body-markup") gets it
//   with "&", "<" and ">" escaped. Success means the server answered with an id;
//   a server that is gone or does not answer within the call time-out is a failure.
// - Signals: NotificationClosed forgets a notification, ActionInvoked "default"
//   is a click; the ActivationToken signal just before it (version 1.2 of the
//   interface) gives the click the token that lets the app raise its window on
//   Wayland. Both are broadcast to every client, so only those from the
//   current owner of the name and for ids this center delivered count.
// - Pushes never arrive (there is no push service), so the delegate is never asked
//   how to present one.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/notifications/notifications.h"

namespace velmiro::platform {

struct FreedesktopNotificationsOptions {
  std::string appName = "Velmiro";
  // The "desktop-entry" hint: the app's identifier.
  std::string desktopEntry;
  // The app's icon shown with each notification: a file URI or an icon name;
  // empty: none.
  std::string appIcon;
  // How long a call to the server may take before it counts as failed.
  std::chrono::milliseconds callTimeout{10000};
  // The message bus to use; empty: the session bus.
  std::string busAddress;
};

// On the session bus of the process (DBUS_SESSION_BUS_ADDRESS). Without a session
// bus the center is denied and every request fails.
std::shared_ptr<NotificationCenter> makeFreedesktopNotificationCenter(FreedesktopNotificationsOptions options);

// The process's notification center (the Linux one with the given entry and
// icon), made on first use.
std::shared_ptr<NotificationCenter> currentNotificationCenter(const std::string& desktopEntry,
                                                              const std::string& appIcon = "");

// Escapes "&", "<" and ">" so that a markup-reading server shows the text as written.
std::string escapeNotificationMarkup(const std::string& text);

}  // namespace velmiro::platform
