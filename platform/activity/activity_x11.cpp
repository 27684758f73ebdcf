#include <X11/extensions/scrnsaver.h>

#include "platform/activity/activity.h"
#include "platform/x11/x11.h"

namespace velmiro::platform {

double secondsSinceLastInput() {
  Display* display = x11::sharedDisplay();
  if (!display) return 0;
  int event = 0, error = 0;
  if (!XScreenSaverQueryExtension(display, &event, &error)) return 0;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return 0;
  double seconds = 0;
  if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) seconds = info->idle / 1000.0;
  XFree(info);
  return seconds;
}

}  // namespace velmiro::platform
