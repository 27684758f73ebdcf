// What input needs of an element: its actions under the names input asks for,
// writes, text queries and hit tests.
#include <unistd.h>

#include <climits>
#include <cmath>

#include "platform/accessibility/atspi_element.h"
#include "platform/accessibility/atspi_roles.h"
#include "platform/accessibility/ax_names.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

// The number of a call answered with (i).
std::optional<gint32> intOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  gint32 n = 0;
  g_variant_get(reply.value.get(), "(i)", &n);
  return n;
}

std::string trimmedTitle(const std::string& text) {
  auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The outcome of a call answered with (b).
AxError succeeded(const Reply& reply) {
  if (!reply.value) return errorOf(reply) == AxError::success ? AxError::failure : errorOf(reply);
  gboolean ok = FALSE;
  g_variant_get(reply.value.get(), "(b)", &ok);
  return ok ? AxError::success : AxError::failure;
}

}  // namespace

// The actions' names, by index. GetActions answers each action's localized
// name (LibreOffice's are empty, Firefox's ";;", a translated desktop's in its
// language); GetName answers the name itself, so it is asked for each action,
// all at once, and the list's entry serves only where GetName gives nothing.
std::vector<std::string> AtspiElement::actionNames() {
  auto reply = sendNow(getActions());
  if (!reply->value) return {};
  std::vector<std::string> listed;
  auto list = GVariantRef::adopt(g_variant_get_child_value(reply->value.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const char *name = nullptr, *description = nullptr, *keys = nullptr;
  while (g_variant_iter_next(&iter, "(&s&s&s)", &name, &description, &keys)) listed.push_back(name);
  // Firefox counts no actions on a page's elements, and names the first one
  // all the same once the page's details have reached its main process.
  if (listed.empty() && g_ascii_strcasecmp(node_.app->toolkit.name.c_str(), "Gecko") == 0) {
    auto first = textOf(*sendNow({ATSPI_DBUS_INTERFACE_ACTION, "GetName", g_variant_new("(i)", 0), "(s)"}));
    if (first && !first->empty()) return {actionName(first->c_str())};
    return {};
  }
  std::vector<ReplyRef> asked;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    asked.push_back(backend_->send(node_.app->bus, node_.path,
                                   {ATSPI_DBUS_INTERFACE_ACTION, "GetName", g_variant_new("(i)", static_cast<gint32>(i)), "(s)"},
                                   timeout()));
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    backend_->wait(*asked[i]);
    auto own = textOf(*asked[i]);
    names.push_back(actionName(own && !own->empty() ? own->c_str() : listed[i].c_str()));
  }
  return names;
}

// The app's own actions under the names input asks for (actionVerb): a press
// is the first action that presses, toggles, checks or follows ("activate"
// too for buttons and menu items), a menu the first that shows one, a
// confirmation a text's "activate". Each name maps to the action's index. A
// "setfocus" is kept apart, for the focused attribute.
AtspiElement::InputActions AtspiElement::inputActions() {
  std::vector<std::string> raw = actionNames();
  if (raw.empty()) return {};
  auto role = rawRole(Use::role);
  int r = role.value.value_or(ATSPI_ROLE_INVALID);
  bool pressRole = r == ATSPI_ROLE_PUSH_BUTTON || r == ATSPI_ROLE_TOGGLE_BUTTON || r == ATSPI_ROLE_CHECK_BOX ||
                   r == ATSPI_ROLE_RADIO_BUTTON || r == ATSPI_ROLE_MENU_ITEM || r == ATSPI_ROLE_CHECK_MENU_ITEM ||
                   r == ATSPI_ROLE_RADIO_MENU_ITEM || r == ATSPI_ROLE_MENU || r == ATSPI_ROLE_PUSH_BUTTON_MENU;
  auto first = [&](ActionVerb verb) -> int {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (actionVerb(raw[i], r) == verb) return static_cast<int>(i);
    }
    return -1;
  };
  InputActions actions;
  auto& names = actions.named;
  int press = first(ActionVerb::press);
  if (press < 0 && pressRole) press = first(ActionVerb::activate);
  if (press >= 0) names.emplace_back(kActionPress, press);
  if (int menu = first(ActionVerb::showMenu); menu >= 0) names.emplace_back(kActionShowMenu, menu);
  if (role.value && takesText(r)) {
    if (int confirm = first(ActionVerb::activate); confirm >= 0) names.emplace_back(kActionConfirm, confirm);
  }
  actions.focus = first(ActionVerb::focus);
  return actions;
}

AxResult<std::vector<std::string>> AtspiElement::copyActionNames() {
  resolve();
  Reading reading;
  if (!node_.app) return {AxError::cannotComplete, {}};
  auto role = rawRole(Use::role);
  if (role.value && actsAsWindow(*role.value)) {
    std::vector<std::string> names;
    if (backend_->windows().restackSupported()) names.push_back(kActionRaise);
    return {AxError::success, names};
  }
  std::vector<std::string> names;
  for (const auto& [name, index] : inputActions().named) names.push_back(name);
  return {AxError::success, names};
}

AxError AtspiElement::performAction(const std::string& action) {
  resolve();
  if (!node_.app) return AxError::cannotComplete;
  backend_->forgetAhead();
  if (action == kActionRaise) {
    auto role = rawRole(Use::role);
    if (!role.value) return role.error;
    if (!actsAsWindow(*role.value)) return AxError::actionUnsupported;
    auto number = windowNumber();
    if (!number) return AxError::cannotComplete;
    return backend_->windows().restackWindow(*number) ? AxError::success : AxError::actionUnsupported;
  }
  for (const auto& [name, index] : inputActions().named) {
    if (name == action) return doAction(index);
  }
  return AxError::actionUnsupported;
}
// GTK's bridge answers an action before it runs it, and runs it inside the
// call: a modal dialog's loop runs there, with the call's connection unable
// to take any other message until the dialog closes. Qt runs the action first
// and answers after it, its dialog's loop included. So the call goes over a
// connection of its own, and is never awaited for long.
Invocation AtspiElement::invokeAction(const std::string& action, std::chrono::milliseconds bound) {
  resolve();
  if (!node_.app) return Invocation{AxError::cannotComplete, true, -1};
  if (action == kActionRaise) return Invocation{performAction(action), true, -1};
  backend_->forgetAhead();
  for (const auto& [name, index] : inputActions().named) {
    if (name != action) continue;
    auto alone = backend_->callAlone(*node_.app, node_.path,
                                     {ATSPI_DBUS_INTERFACE_ACTION, "DoAction", g_variant_new("(i)", index), "(b)"}, bound);
    Invocation invoked{alone.answered ? succeeded(*alone.reply) : AxError::success, alone.answered, -1};
    // Only a bridge that may still run the action on that connection needs it
    // kept open; Qt's and GTK 4's run none there after they answered, and take
    // the end of the connection under an action that is still running.
    bool mayRunInCall = !node_.app->gtk4 && node_.app->toolkit.name != "Qt";
    if (alone.socket >= 0 && mayRunInCall && invoked.error == AxError::success) {
      invoked.connection = alone.socket;
    } else if (alone.socket >= 0) {
      close(alone.socket);
    }
    return invoked;
  }
  return Invocation{AxError::actionUnsupported, true, -1};
}

bool AtspiElement::hasInterface(const char* name) { return interfacesOf(*sendNow(getInterfaces())).count(name) > 0; }

AxError AtspiElement::doAction(int index) {
  return succeeded(*sendNow({ATSPI_DBUS_INTERFACE_ACTION, "DoAction", g_variant_new("(i)", index), "(b)"}));
}

// A drop-down's item chosen by its name, through the drop-down's selection
// (GTK 3 makes it the active item), without opening its list: an open list
// holds the person's keyboard and pointer until it closes.
AxError AtspiElement::chooseItem(const std::string& name) {
  auto children = sendNow(getChildren());
  if (!children->value) return errorOf(*children);
  for (const auto& [bus, menu] : referencesOf(*children)) {
    if (bus != node_.app->bus) continue;
    auto items = sendTo(menu, getChildren());
    if (!items->value) continue;
    gint32 index = 0;
    for (const auto& [itemBus, item] : referencesOf(*items)) {
      auto title = stringProperty(*sendTo(item, getProperty(kAccessible, "Name")));
      if (itemBus == node_.app->bus && title && trimmedTitle(*title) == trimmedTitle(name)) {
        return succeeded(
            *sendNow({ATSPI_DBUS_INTERFACE_SELECTION, "SelectChild", g_variant_new("(i)", index), "(b)"}));
      }
      ++index;
    }
  }
  return AxError::illegalArgument;
}

AxResult<Value> AtspiElement::selected() {
  auto states = statesOf(*sendNow(getState()));
  if (!states) return {AxError::noValue, {}};
  // Only what can be selected has a selected state to read.
  if (!hasState(*states, ATSPI_STATE_SELECTABLE)) return {AxError::attributeUnsupported, {}};
  return ok(Value(hasState(*states, ATSPI_STATE_SELECTED)));
}

// A scroll pane's child scroll bar with the vertical state and a value.
AxResult<Value> AtspiElement::verticalScrollBar() {
  auto role = rawRole(Use::role);
  if (!role.value || *role.value != ATSPI_ROLE_SCROLL_PANE) return {AxError::attributeUnsupported, {}};
  auto children = sendNow(getChildren());
  if (!children->value) return {errorOf(*children), {}};
  for (const auto& [bus, path] : referencesOf(*children)) {
    if (bus != node_.app->bus) continue;
    auto r = roleOf(*sendTo(path, getRole()));
    if (!r || !isScrollBarRole(*r)) continue;
    auto states = statesOf(*sendTo(path, getState()));
    if (!states || !hasState(*states, ATSPI_STATE_VERTICAL)) continue;
    auto interfaces = interfacesOf(*sendTo(path, getInterfaces()));
    if (!interfaces.count(ATSPI_DBUS_INTERFACE_VALUE)) continue;
    return ok(Value(makeElement(backend_, childNode(node_, path, false))));
  }
  return {AxError::noValue, {}};
}

AxError AtspiElement::write(const std::string& attribute, const Value& value) {
  auto role = rawRole(Use::role);
  if (!role.value) return role.error;
  if (attribute == kAttrMain) {
    if (node_.path == kRootPath || !actsAsWindow(*role.value)) return AxError::attributeUnsupported;
    return writeMain(value);
  }
  if (attribute == kAttrValue) {
    if (auto* text = std::get_if<std::string>(&value);
        text && *role.value == ATSPI_ROLE_COMBO_BOX && !hasInterface(ATSPI_DBUS_INTERFACE_EDITABLE_TEXT)) {
      return chooseItem(*text);
    }
    if (auto* text = std::get_if<std::string>(&value)) {
      if (!takesText(*role.value) && !isTextValueRole(*role.value)) return AxError::attributeUnsupported;
      auto reply = sendNow({ATSPI_DBUS_INTERFACE_EDITABLE_TEXT, "SetTextContents",
                            g_variant_new("(s)", text->c_str()), "(b)"});
      return succeeded(*reply);
    }
    std::optional<double> number;
    if (auto* d = std::get_if<double>(&value)) number = *d;
    if (auto* i = std::get_if<std::int64_t>(&value)) number = static_cast<double>(*i);
    if (!number || !std::isfinite(*number)) return AxError::illegalArgument;
    // Qt ends the process on a property call of an interface the object lacks.
    if (!hasInterface(ATSPI_DBUS_INTERFACE_VALUE)) return AxError::attributeUnsupported;
    if (isScrollBarRole(*role.value)) {
      // A scroll bar's value reads as a share of its range.
      auto numbers = valueNumbers();
      if (!numbers) return AxError::attributeUnsupported;
      auto [current, minimum, maximum] = *numbers;
      (void)current;
      number = minimum + *number * (maximum - minimum);
    }
    auto reply = sendNow({kProperties, "Set",
                          g_variant_new("(ssv)", ATSPI_DBUS_INTERFACE_VALUE, "CurrentValue", g_variant_new_double(*number)),
                          "()"});
    return reply->value ? AxError::success : errorOf(*reply) == AxError::success ? AxError::failure : errorOf(*reply);
  }
  if (attribute == kAttrFocused) {
    auto* on = std::get_if<bool>(&value);
    if (!on || !*on) return AxError::attributeUnsupported;
    // GTK 4 and Firefox move the focus inside their window, which stays
    // inactive. Qt offers an action for it. GTK 3's GrabFocus also presents
    // the element's window, which would take the person's active window: it
    // is used only while that window is the active one already.
    bool gtk3 = g_ascii_strcasecmp(node_.app->toolkit.name.c_str(), "GTK") == 0 &&
                node_.app->toolkit.version.rfind("3.", 0) == 0;
    bool gecko = g_ascii_strcasecmp(node_.app->toolkit.name.c_str(), "Gecko") == 0;
    if (node_.app->gtk4 || gecko || (gtk3 && windowIsActive())) {
      return succeeded(*sendNow({ATSPI_DBUS_INTERFACE_COMPONENT, "GrabFocus", nullptr, "(b)"}));
    }
    if (int focus = inputActions().focus; focus >= 0) return doAction(focus);
    return AxError::attributeUnsupported;
  }
  if (attribute == kAttrSelected) {
    auto* on = std::get_if<bool>(&value);
    if (!on || !*on) return AxError::attributeUnsupported;
    // Selected through the nearest container that selects its children: the
    // parent, or for a cell inside a cell (GTK 3 puts a column's icon and
    // name in one) the table above it.
    std::string path = node_.path;
    for (int level = 0; level < 3; ++level) {
      auto parentRef = referenceProperty(*sendTo(path, getProperty(kAccessible, "Parent")));
      if (!parentRef || parentRef->first != node_.app->bus || parentRef->second == ATSPI_DBUS_PATH_NULL ||
          parentRef->second == kRootPath) {
        return AxError::noValue;
      }
      const std::string parentPath = parentRef->second;
      auto interfaces = interfacesOf(*sendTo(parentPath, getInterfaces()));
      if (!interfaces.count(ATSPI_DBUS_INTERFACE_SELECTION)) {
        path = parentPath;
        continue;
      }
      auto index = sendTo(path, {kAccessible, "GetIndexInParent", nullptr, "(i)"});
      if (!index->value) return errorOf(*index);
      gint32 i = -1;
      g_variant_get(index->value.get(), "(i)", &i);
      if (i < 0) return AxError::noValue;
      AxError chosen =
          succeeded(*sendTo(parentPath, {ATSPI_DBUS_INTERFACE_SELECTION, "SelectChild", g_variant_new("(i)", i), "(b)"}));
      if (chosen == AxError::success || !interfaces.count(ATSPI_DBUS_INTERFACE_TABLE)) return chosen;
      // GTK 3's tree view selects children only with one column; a table
      // selects the child's row.
      auto row = intOf(*sendTo(parentPath, {ATSPI_DBUS_INTERFACE_TABLE, "GetRowAtIndex", g_variant_new("(i)", i), "(i)"}));
      if (!row || *row < 0) return chosen;
      return succeeded(
          *sendTo(parentPath, {ATSPI_DBUS_INTERFACE_TABLE, "AddRowSelection", g_variant_new("(i)", *row), "(b)"}));
    }
    return AxError::attributeUnsupported;
  }
  if (attribute == kAttrSelectedTextRange) {
    auto* geometry = std::get_if<GeometryValue>(&value);
    auto* range = geometry ? std::get_if<TextRange>(geometry) : nullptr;
    if (!range || range->location < 0 || range->length < 0 || range->location + range->length > INT_MAX) {
      return AxError::illegalArgument;
    }
    auto start = static_cast<gint32>(range->location);
    if (range->length == 0) {
      return succeeded(*sendNow({ATSPI_DBUS_INTERFACE_TEXT, "SetCaretOffset", g_variant_new("(i)", start), "(b)"}));
    }
    auto end = static_cast<gint32>(range->location + range->length);
    AxError set = succeeded(*sendNow({ATSPI_DBUS_INTERFACE_TEXT, "SetSelection", g_variant_new("(iii)", 0, start, end), "(b)"}));
    if (set == AxError::success) return set;
    return succeeded(*sendNow({ATSPI_DBUS_INTERFACE_TEXT, "AddSelection", g_variant_new("(ii)", start, end), "(b)"}));
  }
  if (attribute == kAttrSelectedText) {
    // Two calls: the selection goes, then the text goes in where it began (or
    // at the caret); the outcome is the insert's.
    auto* text = std::get_if<std::string>(&value);
    if (!text) return AxError::illegalArgument;
    gint32 at = -1;
    auto selection = sendNow({ATSPI_DBUS_INTERFACE_TEXT, "GetSelection", g_variant_new("(i)", 0), "(ii)"});
    if (selection->value) {
      gint32 start = 0, end = 0;
      g_variant_get(selection->value.get(), "(ii)", &start, &end);
      if (end > start && start >= 0) {
        sendNow({ATSPI_DBUS_INTERFACE_EDITABLE_TEXT, "DeleteText", g_variant_new("(ii)", start, end), "(b)"});
        at = start;
      }
    }
    if (at < 0 && hasInterface(ATSPI_DBUS_INTERFACE_TEXT)) {
      if (auto caret = atspi::intProperty(*sendNow(getProperty(ATSPI_DBUS_INTERFACE_TEXT, "CaretOffset")))) {
        at = *caret;
      }
    }
    if (at < 0) return AxError::cannotComplete;
    // The length counts bytes in GTK and UTF-16 units in Qt (which cuts the
    // text to it).
    gint32 length = static_cast<gint32>(text->size());
    if (node_.app->toolkit.name == "Qt") {
      glong units = 0;
      GOwned<gunichar2, g_free> utf16(g_utf8_to_utf16(text->c_str(), -1, nullptr, &units, nullptr));
      length = static_cast<gint32>(units);
    }
    return succeeded(*sendNow({ATSPI_DBUS_INTERFACE_EDITABLE_TEXT, "InsertText",
                               g_variant_new("(isi)", at, text->c_str(), length), "(b)"}));
  }
  return AxError::attributeUnsupported;
}

AxResult<Value> AtspiElement::textQuery(const std::string& attribute, const Value& parameter) {
  auto* geometry = std::get_if<GeometryValue>(&parameter);
  if (!geometry) return {AxError::illegalArgument, {}};
  // GTK 4.8 refuses these queries, so screen coordinates are all that is asked
  // for. Where every toolkit answers them from its window (Wayland), points go
  // in and out through the window's origin.
  Point origin;
  if (node_.app->windowCoordinates && !node_.app->gtk4) {
    auto place = placeOf();
    if (!place || !place->origin) return {AxError::cannotComplete, {}};
    origin = *place->origin;
  }
  if (attribute == kParamRangeForPosition) {
    auto* p = std::get_if<Point>(geometry);
    if (!p || !std::isfinite(p->x) || !std::isfinite(p->y) || std::abs(p->x) > 1e9 || std::abs(p->y) > 1e9) {
      return {AxError::illegalArgument, {}};
    }
    auto reply = sendNow({ATSPI_DBUS_INTERFACE_TEXT, "GetOffsetAtPoint",
                          g_variant_new("(iiu)", static_cast<gint32>(std::floor(p->x - origin.x)),
                                        static_cast<gint32>(std::floor(p->y - origin.y)), ATSPI_COORD_TYPE_SCREEN),
                          "(i)"});
    if (!reply->value) return {errorOf(*reply), {}};
    gint32 offset = -1;
    g_variant_get(reply->value.get(), "(i)", &offset);
    if (offset < 0) return {AxError::noValue, {}};
    return ok(Value(GeometryValue(TextRange{offset, 1})));
  }
  auto* range = std::get_if<TextRange>(geometry);
  if (!range || range->location < 0 || range->length < 0 || range->location + range->length > INT_MAX) {
    return {AxError::illegalArgument, {}};
  }
  auto start = static_cast<gint32>(range->location);
  if (attribute == kParamStringForRange) {
    auto reply = sendNow({ATSPI_DBUS_INTERFACE_TEXT, "GetText",
                          g_variant_new("(ii)", start, static_cast<gint32>(range->location + range->length)), "(s)"});
    auto text = textOf(*reply);
    if (!text) return {errorOf(*reply), {}};
    return ok(Value(std::move(*text)));
  }
  if (attribute == kParamBoundsForRange) {
    auto reply = sendNow({ATSPI_DBUS_INTERFACE_TEXT, "GetCharacterExtents",
                          g_variant_new("(iu)", start, ATSPI_COORD_TYPE_SCREEN), "(iiii)"});
    if (!reply->value) return {errorOf(*reply), {}};
    gint32 x = 0, y = 0, w = 0, h = 0;
    g_variant_get(reply->value.get(), "(iiii)", &x, &y, &w, &h);
    return ok(Value(GeometryValue(Rect{x + origin.x, y + origin.y, double(w), double(h)})));
  }
  return {AxError::parameterizedAttributeUnsupported, {}};
}

// The app's window that contains the point, asked for its deepest element
// there.
ElementRef AtspiElement::hitTest(Point point) {
  auto listed = windows();
  if (!listed.value) return nullptr;
  for (const auto& element : std::get<std::vector<ElementRef>>(*listed.value)) {
    auto* window = dynamic_cast<AtspiElement*>(element.get());
    if (!window) continue;
    bool inside = false;
    auto found = window->hitTestWindow(point, inside);
    if (inside) return found;
  }
  return nullptr;
}

// The deepest element of this window at the point; `inside` tells whether the
// window contains it. GTK 4 answers in its window's coordinates.
ElementRef AtspiElement::hitTestWindow(Point point, bool& inside) {
  inside = false;
  auto frame = frameOf(Use::position);
  if (!frame.value) return nullptr;
  Rect f = frame.value->standardized();
  if (point.x < f.x || point.y < f.y || point.x >= f.x + f.width || point.y >= f.y + f.height) return nullptr;
  double x = point.x, y = point.y;
  guint32 coords = ATSPI_COORD_TYPE_SCREEN;
  if (node_.app->windowCoordinates) {
    auto place = placeOf();
    if (!place || !place->origin) return nullptr;
    x -= place->origin->x;
    y -= place->origin->y;
    // GTK 4 answers window coordinates only; on Wayland the others take
    // their screen coordinates from their window.
    if (node_.app->gtk4) coords = ATSPI_COORD_TYPE_WINDOW;
  }
  inside = true;
  Node found = node_;
  bool any = false;
  std::set<std::string> seen{found.path};
  for (int depth = 0; depth < 60; ++depth) {
    auto reply = sendTo(found.path, {ATSPI_DBUS_INTERFACE_COMPONENT, "GetAccessibleAtPoint",
                                     g_variant_new("(iiu)", static_cast<gint32>(std::floor(x)),
                                                   static_cast<gint32>(std::floor(y)), coords),
                                     "((so))"});
    if (!reply->value) break;
    const char* bus = nullptr;
    const char* path = nullptr;
    g_variant_get(reply->value.get(), "((&s&o))", &bus, &path);
    // An answer that leads back to an element already passed ends the descent.
    if (node_.app->bus != bus || std::string(path) == ATSPI_DBUS_PATH_NULL || !seen.insert(path).second) break;
    found = childNode(found, path, false);
    any = true;
  }
  return makeElement(backend_, any ? std::move(found) : node_);
}

}  // namespace velmiro::platform::accessibility::atspi
