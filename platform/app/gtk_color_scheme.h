// The desktop's light or dark choice followed by GTK: GTK 4.8 does not read
// it by itself. The desktop portal's setting "color-scheme" of
// "org.freedesktop.appearance" (org.freedesktop.portal.Settings: 1 prefers
// dark, 2 prefers light, 0 says nothing) sets GTK's
// gtk-application-prefer-dark-theme, at the start and at every change the
// portal signals. Without a portal (or a setting) GTK's own default stays.
#pragma once

#include <gio/gio.h>

#include <memory>

namespace velmiro::platform {

class DesktopColorScheme {
 public:
  // Follows the portal on `bus` (the session bus) for the display's settings
  // (gtk_settings_get_default()); GTK must be initialised.
  explicit DesktopColorScheme(GDBusConnection* bus);
  ~DesktopColorScheme();
  DesktopColorScheme(const DesktopColorScheme&) = delete;
  DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

  // The value it applies: true for dark.
  static bool prefersDark(guint32 scheme) { return scheme == 1; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmiro::platform
