#include "platform/x11/xcb.h"

#include <algorithm>
#include <cstring>

namespace velmiro::platform::x11 {

std::vector<std::uint32_t> Property::values() const {
  std::vector<std::uint32_t> v;
  if (format != 32) return v;
  v.resize(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

std::optional<std::uint32_t> Property::first(xcb_atom_t wantedType) const {
  if (type != wantedType || format != 32 || bytes.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), 4);
  return value;
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
  return xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16);
}

std::optional<Property> takeProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  auto reply = xcbReply<xcb_get_property_reply>(c, cookie);
  if (!reply || reply->type == XCB_NONE) return std::nullopt;
  Property p;
  p.type = reply->type;
  p.format = reply->format;
  int length = std::max(0, xcb_get_property_value_length(reply.get()));
  p.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
  return p;
}

std::optional<Property> readProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
  return takeProperty(c, askProperty(c, window, name));
}

std::vector<xcb_atom_t> internAtoms(xcb_connection_t* c, std::span<const char* const> names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const char* name : names) {
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
  }
  std::vector<xcb_atom_t> atoms;
  atoms.reserve(names.size());
  for (auto cookie : cookies) {
    auto reply = xcbReply<xcb_intern_atom_reply>(c, cookie);
    atoms.push_back(reply ? reply->atom : XCB_NONE);
  }
  return atoms;
}

}  // namespace velmiro::platform::x11
