// The menu bar a GTK application exports for its windows on the session bus,
// as accessibility elements. GTK 4 shows only the top level of its menu bar
// over AT-SPI; the model it exports has the rest: titles, the actions behind
// the items and their shortcuts.
#pragma once

#include <sys/types.h>

#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/window_system.h"

namespace velmiro::platform::accessibility {

// The menu bar exported where the window says (its bus name and menu bar
// object path; on X11 "_GTK_UNIQUE_BUS_NAME" and "_GTK_MENUBAR_OBJECT_PATH"),
// read now: elements with the roles "AXMenuBar", "AXMenuBarItem", "AXMenu"
// and "AXMenuItem". Items answer "AXTitle", "AXEnabled" (their action's state,
// asked for now), the "AXMenuItemCmd*" shortcut attributes and "AXPress" (the
// action activated with its target). None when the window exports no menu bar,
// the bus name is not a connection of process `pid`, or the app does not
// answer within `timeout` seconds per call. No call waits past `deadline`,
// then or later.
ElementRef exportedMenuBar(const atspi::GtkMenuExport& where, pid_t pid, float timeout, Deadline deadline = {});

}  // namespace velmiro::platform::accessibility
