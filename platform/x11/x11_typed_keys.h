// What typing keys into the window that holds the focus needs of the X
// server, and what tells whether a client takes keys sent to it: the XTEST
// keyboard, the keys behind the modifier bits, the locked modifiers, xterm's
// allowSendEvents resource and the _NET_WM_PING answer that says a client has
// read its events. Private to this folder.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace velmiro::platform::input::typed {

// Presses or releases a key on the keyboard (XTEST); whether it was sent.
bool key(Display* display, KeyCode keycode, bool down);
// The same, without waiting for the server: under an error trap the caller holds.
void queueKey(Display* display, KeyCode keycode, bool down);

// The keys behind each modifier bit, read once.
class ModifierKeys {
 public:
  explicit ModifierKeys(Display* display);
  ~ModifierKeys();
  ModifierKeys(const ModifierKeys&) = delete;
  ModifierKeys& operator=(const ModifierKeys&) = delete;
  // A key that sets each modifier bit of `mask` (Shift, Lock, Control, Mod1
  // to Mod5), in bit order; none when a bit has no key.
  std::optional<std::vector<KeyCode>> keysOf(unsigned int mask) const;

 private:
  XModifierKeymap* map_;
};

// The modifiers the keyboard has locked (Caps Lock, Num Lock), which typed
// keys are read with.
unsigned int lockedModifiers(Display* display);

// Whether the window's client drops events sent to it: a Firefox, or an
// xterm whose allowSendEvents resource (from the server's resource database,
// and the -xrm options it was started with) is not true, as it is not by
// default. The program is known by the executable its process runs
// (_NET_WM_PID on this machine, /proc/PID/exe), and by the window's class only
// where that cannot be read.
bool refusesSentEvents(Display* display, Window window);

// The file name of the executable that the window's client process runs
// ("xterm"); none when the client names no process of this machine or its
// process cannot be read.
std::optional<std::string> clientExecutable(Display* display, Window window);
// The executable's file name from a /proc/PID/exe link ("/usr/bin/xterm",
// "/usr/lib/firefox-esr/firefox-esr (deleted)").
std::string executableName(const std::string& path);
// Whether a program of that executable name acts on no event sent to it.
bool dropsSentEventsAlways(const std::string& executable);

// Pings the window's client (_NET_WM_PING) over a connection of its own and
// waits at most `limit` seconds for the answer, which the client sends once it
// has read what came before. None when the client does not take pings.
std::optional<bool> pingAnswered(Window window, double limit);

}  // namespace velmiro::platform::input::typed
