// The XCB side of an Xlib connection, for reads that go out in one batch: every
// request of a step is sent before the first reply is awaited, so a step costs
// one round trip however many windows it reads, and a window that vanished in
// between only answers its own requests with errors. Replies are owned values.
// Only platform code includes this header.
#pragma once

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace velmiro::platform::x11 {

// XCB hands out replies and errors from malloc.
struct MallocDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, MallocDeleter>;

// The reply to one request, or null when it failed (its error is dropped):
//   auto tree = xcbReply<xcb_query_tree_reply>(c, xcb_query_tree(c, window));
template <auto ReplyFunction, typename Cookie>
auto xcbReply(xcb_connection_t* c, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  auto* reply = ReplyFunction(c, cookie, &error);
  std::free(error);
  return XcbReply<std::remove_pointer_t<decltype(reply)>>(reply);
}

// A property as its type, format and bytes.
struct Property {
  xcb_atom_t type = XCB_NONE;
  int format = 0;
  std::string bytes;

  // The values of a format-32 property (empty for another format), as the
  // unsigned 32-bit numbers the server holds.
  std::vector<std::uint32_t> values() const;
  // The first value of a format-32 property of the given type.
  std::optional<std::uint32_t> first(xcb_atom_t wantedType) const;
};

// Asks for a whole property of any type.
xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name);
// Its answer; none when the property is absent or the window is gone.
std::optional<Property> takeProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie);
// Both at once, for a single read.
std::optional<Property> readProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name);

// The atoms of the names, in one round trip; XCB_NONE for a name the server
// refused.
std::vector<xcb_atom_t> internAtoms(xcb_connection_t* c, std::span<const char* const> names);

}  // namespace velmiro::platform::x11
