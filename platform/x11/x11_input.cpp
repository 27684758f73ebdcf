// Secure input on X11: another client holds the keyboard grab (a password
// prompt, a screen locker). X tells that only to a client that tries to grab
// the keyboard itself, so the test is a grab made harmless:
// - not while the person holds a key down (XQueryKeymap): its release would go
//   to the grab instead of their app;
// - not while a menu of the person's app is open: the menu holds the grab, and
//   a menu is no password prompt;
// - the grab and its release go out together and are answered after both, so
//   the server handles them one after the other, with no input between them.
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <array>

#include "platform/input/input.h"
#include "platform/x11/ewmh.h"
#include "platform/x11/x11.h"
#include "platform/x11/xcb.h"

namespace velmiro::platform::input {
namespace {

bool keyHeld(Display* display) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  for (char k : keys) {
    if (k) return true;
  }
  return false;
}

// A button the person holds: the pointer is grabbed by the window it went
// down in, which tells nothing of a menu.
bool buttonHeld(Display* display) {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
}

// A viewable override-redirect window whose type is a menu's: a menu or a
// combo box list open in some app.
bool menuOpen(Display* display) {
  xcb_connection_t* c = XGetXCBConnection(display);
  auto root = static_cast<xcb_window_t>(DefaultRootWindow(display));
  auto tree = x11::xcbReply<xcb_query_tree_reply>(c, xcb_query_tree(c, root));
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> asked;
  for (int i = 0; i < count; ++i) asked.push_back(xcb_get_window_attributes(c, children[i]));
  std::vector<xcb_window_t> popups;
  for (int i = 0; i < count; ++i) {
    auto attributes = x11::xcbReply<xcb_get_window_attributes_reply>(c, asked[static_cast<std::size_t>(i)]);
    if (attributes && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
      popups.push_back(children[i]);
    }
  }
  if (popups.empty()) return false;
  static constexpr std::array<const char*, 4> kMenuTypes = {
      "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_MENU",
      "_NET_WM_WINDOW_TYPE_COMBO"};
  auto menuTypes = x11::internAtoms(c, kMenuTypes);
  xcb_atom_t windowType = x11::ewmh::atoms(c).wmWindowType;
  std::vector<xcb_get_property_cookie_t> types;
  for (auto w : popups) types.push_back(x11::askProperty(c, w, windowType));
  bool open = false;
  for (auto& cookie : types) {
    auto type = x11::takeProperty(c, cookie);
    for (auto atom : menuTypes) open = open || (atom != XCB_NONE && x11::ewmh::listsAtom(type, atom));
  }
  return open;
}

class X11Input final : public Input {
 public:
  bool secureInputEnabled() override {
    Display* display = x11::sharedDisplay();
    if (!display) return false;
    if (keyHeld(display) || menuOpen(display)) return false;
    xcb_connection_t* c = XGetXCBConnection(display);
    auto root = static_cast<xcb_window_t>(DefaultRootWindow(display));
    auto grab = xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
    auto answer = x11::xcbReply<xcb_grab_keyboard_reply>(c, grab);
    return answer && answer->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
  }

  // The same harmless grabs of the keyboard and of the pointer, each released
  // in the same flush; not while a key is held (its release would go to the
  // grab) nor while a button is (its window holds the pointer).
  bool inputGrabbed() override {
    Display* display = x11::sharedDisplay();
    if (!display || keyHeld(display) || buttonHeld(display)) return false;
    xcb_connection_t* c = XGetXCBConnection(display);
    auto root = static_cast<xcb_window_t>(DefaultRootWindow(display));
    auto keyboard = xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    auto pointer = xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                    XCB_CURRENT_TIME);
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_flush(c);
    auto k = x11::xcbReply<xcb_grab_keyboard_reply>(c, keyboard);
    auto p = x11::xcbReply<xcb_grab_pointer_reply>(c, pointer);
    return (k && k->status == XCB_GRAB_STATUS_ALREADY_GRABBED) || (p && p->status == XCB_GRAB_STATUS_ALREADY_GRABBED);
  }
};

}  // namespace

std::unique_ptr<Input> makeX11Input() { return std::make_unique<X11Input>(); }

}  // namespace velmiro::platform::input
