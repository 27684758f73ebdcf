// What the desktop hands the app about its windows' focus and its life in
// the background, on GTK 4:
//
// - Activation tokens (Wayland's xdg-activation): a compositor raises a
//   window only for a request that presents the token a launcher, a
//   notification server or another instance was given. The next window
//   presented presents it. A second start (a deep link, the app started
//   again) passes its own token (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID)
//   on to the running instance in its platform data, which GTK 4.8 does not
//   do for XDG_ACTIVATION_TOKEN; the running instance takes either.
// - Running in the background: the desktop portal's Background interface
//   (org.freedesktop.portal.Background, RequestBackground, and SetStatus
//   where the portal has version 2 or later), by which GNOME 44 and later list
//   the app under Background Apps. Asked once per process; the status is set
//   each time.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace velmiro::platform {

// A GtkApplication that passes activation tokens between its instances.
GtkApplication* makeTokenPassingApplication(const char* applicationId, GApplicationFlags flags);

// The token for the next window presented; ignored off Wayland, where GTK
// brings windows forward by itself.
void useActivationTokenForNextPresent(const std::string& token);

// The token this process was started with (XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID), taken from the environment so that the programs it
// starts do not present it again; "" when none.
std::string takeStartupActivationToken();

// Tells the desktop portal the app keeps running without a window.
void requestBackground(GDBusConnection* bus, const std::string& reason);

}  // namespace velmiro::platform
