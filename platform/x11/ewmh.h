// What the window manager publishes about the desktop (EWMH): the active window,
// the client lists, each client's owner, desktop, state and frame, and the
// requests a pager sends it. One place for every platform area that reads them.
//
// Values are the unsigned 32-bit numbers the server holds (Xlib's own reader
// would widen them with their sign). Reads go over the connection's XCB side:
// the single reads below take one round trip each, and the decoders serve reads
// that go out in one batch (platform/x11/xcb.h). A window that is gone answers
// none. Only platform code includes this header.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11.h"
#include "platform/x11/xcb.h"

namespace velmiro::platform::x11::ewmh {

// _NET_WM_DESKTOP of a window shown on every desktop.
inline constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

// The atoms of the hints, interned once per process on the first connection
// that asks (an atom is the server's, whichever connection interned it).
struct Atoms {
  xcb_atom_t supported;           // _NET_SUPPORTED: the hints the manager keeps
  xcb_atom_t clientList;          // _NET_CLIENT_LIST: managed clients, in mapping order
  xcb_atom_t clientListStacking;  // _NET_CLIENT_LIST_STACKING: bottom to top
  xcb_atom_t activeWindow;        // _NET_ACTIVE_WINDOW
  xcb_atom_t currentDesktop;      // _NET_CURRENT_DESKTOP
  xcb_atom_t restackWindow;       // _NET_RESTACK_WINDOW (a request)
  xcb_atom_t wmPid;               // _NET_WM_PID
  xcb_atom_t wmName;              // _NET_WM_NAME (UTF-8)
  xcb_atom_t wmDesktop;           // _NET_WM_DESKTOP
  xcb_atom_t wmState;             // _NET_WM_STATE
  xcb_atom_t wmWindowType;        // _NET_WM_WINDOW_TYPE
  xcb_atom_t frameExtents;        // _NET_FRAME_EXTENTS: the manager's frame
  xcb_atom_t gtkFrameExtents;     // _GTK_FRAME_EXTENTS: client-side shadows
  xcb_atom_t gtkApplicationId;    // _GTK_APPLICATION_ID: a GTK app's desktop id
  xcb_atom_t stateHidden;         // _NET_WM_STATE_HIDDEN
  xcb_atom_t stateAbove;          // _NET_WM_STATE_ABOVE
  xcb_atom_t stateModal;          // _NET_WM_STATE_MODAL
  xcb_atom_t typeDesktop;         // _NET_WM_WINDOW_TYPE_*
  xcb_atom_t typeDock;
  xcb_atom_t typeNormal;
  xcb_atom_t typeDialog;
  xcb_atom_t typeNotification;
  xcb_atom_t typeUtility;
  xcb_atom_t typeToolbar;
  xcb_atom_t typeMenu;
  xcb_atom_t utf8String;          // UTF8_STRING
  xcb_atom_t compoundText;        // COMPOUND_TEXT
};
const Atoms& atoms(xcb_connection_t* c);
const Atoms& atoms(Display* display);

// The frame around a client, in pixels.
struct Extents {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
  bool operator==(const Extents&) const = default;
};

// ---- decoders of properties read in a batch

// A WINDOW list; empty for another type.
std::vector<std::uint32_t> windowsIn(const std::optional<Property>& property);
// Whether an ATOM list holds the atom.
bool listsAtom(const std::optional<Property>& property, xcb_atom_t atom);
// Four CARDINALs (left, right, top, bottom).
std::optional<Extents> extentsIn(const std::optional<Property>& property);
// _NET_WM_PID as a process of this machine: any client can write the property,
// so a value beyond the range of process ids (one that would read as -1,
// "every process") names no owner, and a window whose WM_CLIENT_MACHINE names
// another host has no local owner.
std::optional<pid_t> localPid(const std::optional<Property>& pid, const std::optional<Property>& machine,
                              const std::string& host);
// The name WM_CLIENT_MACHINE carries for this machine; "" when unknown.
std::string localHostName();

// ---- single reads on the root window

// None when no window is active (or the manager keeps no active window).
std::optional<std::uint32_t> activeWindow(Display* display);
std::vector<std::uint32_t> clientList(Display* display);
// Bottom to top.
std::vector<std::uint32_t> stackingOrder(Display* display);
std::optional<std::uint32_t> currentDesktop(Display* display);
// Whether _NET_SUPPORTED lists the hint, e.g. supports(d, &Atoms::restackWindow).
bool supports(Display* display, xcb_atom_t Atoms::*hint);

// ---- single reads on a client window

// The raw _NET_WM_PID (see localPid for a checked one).
std::optional<std::uint32_t> wmPid(Display* display, std::uint32_t window);
std::optional<std::uint32_t> wmDesktop(Display* display, std::uint32_t window);
// Whether _NET_WM_STATE holds the state, e.g. hasState(d, w, &Atoms::stateHidden).
bool hasState(Display* display, std::uint32_t window, xcb_atom_t Atoms::*state);
std::optional<Extents> frameExtents(Display* display, std::uint32_t window);
std::optional<Extents> gtkFrameExtents(Display* display, std::uint32_t window);

// ---- requests to the window manager, sent as a pager (source 2), which
// managers obey without their focus-stealing checks; whether the server took
// the request (the manager acts on it later)

bool requestActivation(Display* display, std::uint32_t window);
// Stacks the window just above or below (`detail`: Above, Below) the sibling;
// without a sibling, to the top or the bottom.
bool requestRestack(Display* display, std::uint32_t window, std::uint32_t sibling, int detail);

// ---- this program's own windows

// _NET_WM_NAME and WM_NAME.
void setTitle(Display* display, Window window, const std::string& title);
// _NET_WM_PID and WM_CLIENT_MACHINE of this process, so that readers (capture
// leaving out this program's windows, among others) can tell whose it is.
void markAsOwn(Display* display, Window window);
// _NET_WM_CM_S<screen>: the selection a compositing manager owns while it runs.
Atom compositorSelection(Display* display, int screen);

}  // namespace velmiro::platform::x11::ewmh
