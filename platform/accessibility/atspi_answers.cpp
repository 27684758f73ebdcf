// The calls the accessibility bus client makes, and the decoding of their
// answers (a long text or child list cut to what the walk keeps).
#include <cctype>
#include <climits>

#include "platform/accessibility/atspi_internal.h"

namespace velmiro::platform::accessibility::atspi {

AxError errorOf(const GError* error) {
  if (!error) return AxError::success;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT)) {
    return AxError::invalidElement;
  }
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) {
    return AxError::attributeUnsupported;
  }
  // The app answered, but in a form other than the call's: its answers
  // cannot be read (the bus library checks every answer's type).
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT)) return AxError::failure;
  return AxError::cannotComplete;
}

// ---- The calls ----

Call getRole() { return {kAccessible, "GetRole", nullptr, "(u)"}; }
Call getState() { return {kAccessible, "GetState", nullptr, "(au)"}; }
Call getChildren() { return {kAccessible, "GetChildren", nullptr, "(a(so))"}; }
Call getChildAtIndex(int index) { return {kAccessible, "GetChildAtIndex", g_variant_new("(i)", index), "((so))"}; }
Call getProperty(const char* interface, const char* name) {
  return {kProperties, "Get", g_variant_new("(ss)", interface, name), "(v)"};
}
Call getExtents() {
  return {ATSPI_DBUS_INTERFACE_COMPONENT, "GetExtents", g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN),
          "((iiii))"};
}
Call getText() { return {ATSPI_DBUS_INTERFACE_TEXT, "GetText", g_variant_new("(ii)", 0, -1), "(s)"}; }
Call getValueNumbers() {
  return {kProperties, "GetAll", g_variant_new("(s)", ATSPI_DBUS_INTERFACE_VALUE), "(a{sv})"};
}
Call getInterfaces() { return {kAccessible, "GetInterfaces", nullptr, "(as)"}; }
Call getActions() { return {ATSPI_DBUS_INTERFACE_ACTION, "GetActions", nullptr, "(a(sss))"}; }
Call getRelationSet() { return {kAccessible, "GetRelationSet", nullptr, "(a(ua(so)))"}; }
Call getKeyBinding(int index) {
  return {ATSPI_DBUS_INTERFACE_ACTION, "GetKeyBinding", g_variant_new("(i)", index), "(s)"};
}

// ---- The answers ----

std::optional<int> roleOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  guint32 role = 0;
  g_variant_get(reply.value.get(), "(u)", &role);
  return static_cast<int>(role);
}

std::optional<std::uint64_t> statesOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  auto list = GVariantRef::adopt(g_variant_get_child_value(reply.value.get(), 0));
  std::uint64_t states = 0;
  gsize n = g_variant_n_children(list.get());
  for (gsize i = 0; i < n && i < 2; ++i) {
    guint32 word = 0;
    g_variant_get_child(list.get(), i, "u", &word);
    states |= static_cast<std::uint64_t>(word) << (32 * i);
  }
  return states;
}

bool hasState(std::uint64_t states, AtspiStateType state) { return (states >> static_cast<int>(state)) & 1u; }

bool shownIn(const App& app, std::uint64_t states) {
  return hasState(states, app.gtk4 ? ATSPI_STATE_VISIBLE : ATSPI_STATE_SHOWING);
}

std::optional<std::pair<std::string, std::string>> referenceOf(const Reply& reply) {
  if (!reply.value || !g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("((so))"))) return std::nullopt;
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_get(reply.value.get(), "((&s&o))", &bus, &path);
  return std::pair<std::string, std::string>{bus, path};
}

std::vector<std::pair<std::string, std::string>> referencesOf(const Reply& reply) {
  std::vector<std::pair<std::string, std::string>> refs;
  if (!reply.value) return refs;
  auto list = GVariantRef::adopt(g_variant_get_child_value(reply.value.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const char* bus = nullptr;
  const char* path = nullptr;
  while (g_variant_iter_next(&iter, "(&s&o)", &bus, &path)) refs.emplace_back(bus, path);
  return refs;
}

GVariantRef bounded(GVariantRef value) {
  if (!value || g_variant_get_size(value.get()) <= kLongestProperty) return value;
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(v)"))) {
    GVariant* inner = nullptr;
    g_variant_get(value.get(), "(v)", &inner);
    auto held = GVariantRef::adopt(inner);
    if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) return value;
    gsize length = 0;
    const char* text = g_variant_get_string(inner, &length);
    if (length <= kLongestProperty) return value;
    std::size_t cut = kLongestProperty;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a whole character
    std::string kept(text, cut);
    return GVariantRef::adopt(g_variant_new("(v)", g_variant_new_string(kept.c_str())));
  }
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(a(so))"))) {
    auto list = GVariantRef::adopt(g_variant_get_child_value(value.get(), 0));
    gsize n = g_variant_n_children(list.get());
    if (n <= kMostChildren) return value;
    GVariantBuilder kept;
    g_variant_builder_init(&kept, G_VARIANT_TYPE("a(so)"));
    for (gsize i = 0; i < kMostChildren; ++i) {
      auto child = GVariantRef::adopt(g_variant_get_child_value(list.get(), i));
      g_variant_builder_add_value(&kept, child.get());
    }
    return GVariantRef::adopt(g_variant_new("(a(so))", &kept));
  }
  return value;
}

GVariantRef variantOf(const Reply& reply) {
  if (!reply.value) return nullptr;
  GVariant* inner = nullptr;
  g_variant_get(reply.value.get(), "(v)", &inner);
  return GVariantRef::adopt(inner);
}

std::optional<std::string> stringProperty(const Reply& reply) {
  GVariantRef inner = variantOf(reply);
  if (!inner || !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(inner.get(), nullptr));
}

std::optional<std::int32_t> intProperty(const Reply& reply) {
  GVariantRef inner = variantOf(reply);
  if (!inner || !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
  return g_variant_get_int32(inner.get());
}

std::optional<std::pair<std::string, std::string>> referenceProperty(const Reply& reply) {
  GVariantRef inner = variantOf(reply);
  if (!inner || !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_get(inner.get(), "(&s&o)", &bus, &path);
  return std::pair<std::string, std::string>(bus, path);
}

std::optional<std::string> textOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  const char* text = nullptr;
  g_variant_get(reply.value.get(), "(&s)", &text);
  return std::string(text);
}

std::optional<Rect> extentsOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  gint32 x = 0, y = 0, w = 0, h = 0;
  g_variant_get(reply.value.get(), "((iiii))", &x, &y, &w, &h);
  // GTK 3 answers items that are not showing with this point: no frame.
  if (x == INT_MIN && y == INT_MIN) return std::nullopt;
  return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h)};
}

std::set<std::string> interfacesOf(const Reply& reply) {
  std::set<std::string> names;
  if (!reply.value) return names;
  auto list = GVariantRef::adopt(g_variant_get_child_value(reply.value.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const char* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) names.insert(name);
  return names;
}

std::string actionName(const char* name) {
  std::string lower = name;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::pair<int, std::string> pressBinding(const Reply& reply) {
  if (!reply.value) return {-1, {}};
  auto list = GVariantRef::adopt(g_variant_get_child_value(reply.value.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const char *name = nullptr, *description = nullptr, *keys = nullptr;
  std::pair<int, std::string> found{-1, {}};
  for (int i = 0; found.first < 0 && g_variant_iter_next(&iter, "(&s&s&s)", &name, &description, &keys); ++i) {
    std::string lower = actionName(name);
    if (lower == "click" || lower == "press" || lower == "activate" || lower == "toggle") found = {i, keys};
  }
  return found;
}

Use callOf(Use use) {
  switch (use) {
    case Use::valueRole:
      return Use::role;
    case Use::size:
      return Use::position;
    case Use::roleState:
    case Use::valueState:
    case Use::enabled:
      return Use::positionState;
    default:
      return use;
  }
}

bool describesElement(Use use) {
  switch (callOf(use)) {
    case Use::role:
    case Use::position:
    case Use::positionState:
    case Use::name:
    case Use::description:
    case Use::valueInterfaces:
    case Use::valueText:
    case Use::valueNumbers:
      return true;
    default:
      return false;
  }
}

float timeoutOf(const Node& node, float own) {
  if (own > 0) return own;
  if (node.app && node.app->timeout > 0) return node.app->timeout;
  return kDefaultTimeout;
}

}  // namespace velmiro::platform::accessibility::atspi
