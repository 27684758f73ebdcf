// The element's reads: the attributes by name, its role, title, value, frame,
// children, parent and windows, and the pairing of a window with the display
// server's window.
#include <algorithm>

#include "platform/accessibility/atspi_internal.h"
#include "platform/accessibility/atspi_roles.h"
#include "platform/accessibility/ax_names.h"

namespace velmiro::platform::accessibility::atspi {

AxResult<Value> AtspiElement::copyAttributeValue(const std::string& attribute) {
  if (!node_.app) return {AxError::cannotComplete, {}};
  if (attribute == kAttrRole) return text(axRoleOf(Use::role));
  if (attribute == kAttrTitle) return text(menuTitle(stringRead(Use::name, "Name")));
  if (attribute == kAttrDescription) return text(stringRead(Use::description, "Description"));
  if (attribute == kAttrEnabled) {
    auto reply = fetch(Use::enabled, getState());
    auto states = statesOf(*reply);
    if (!states) return {errorOf(*reply), {}};
    return ok(Value(hasState(*states, ATSPI_STATE_SENSITIVE)));
  }
  if (attribute == kAttrPosition || attribute == kAttrSize) {
    bool position = attribute == kAttrPosition;
    auto frame = frameOf(position ? Use::position : Use::size);
    if (!frame.value) return {frame.error, {}};
    if (position) return ok(Value(GeometryValue(Point{frame.value->x, frame.value->y})));
    return ok(Value(GeometryValue(Size{frame.value->width, frame.value->height})));
  }
  if (attribute == kAttrChildren) {
    auto children = childrenOf(Use::children);
    if (!children.value) return {children.error, {}};
    return ok(Value(std::move(*children.value)));
  }
  if (attribute == kAttrParent) return parent();
  if (attribute == kAttrValue) return value();
  if (attribute == kAttrWindows) return windows();
  if (attribute == kAttrSelected) return selected();
  if (attribute == kAttrVerticalScrollBar) return verticalScrollBar();

  if (attribute == kAttrSelectedTextRange || attribute == kAttrNumberOfCharacters) return textAttribute(attribute);

  if (attribute == kAttrMenuBar || attribute == kAttrMenuItemCmdChar || attribute == kAttrMenuItemCmdVirtualKey ||
      attribute == kAttrMenuItemCmdModifiers) {
    return menuAttribute(attribute);
  }

  if (attribute == kAttrFocusedWindow || attribute == kAttrFocusedUIElement || attribute == kAttrFrontmost ||
      attribute == kAttrMain) {
    return focusAttribute(attribute);
  }

  return {AxError::attributeUnsupported, {}};
}

AxError AtspiElement::setAttributeValue(const std::string& attribute, const Value& value) {
  if (!node_.app) return AxError::cannotComplete;
  backend_->forgetAhead();
  return write(attribute, value);
}

AxResult<Value> AtspiElement::copyParameterizedAttributeValue(const std::string& attribute, const Value& parameter) {
  if (!node_.app) return {AxError::cannotComplete, {}};
  return textQuery(attribute, parameter);
}

ElementRef AtspiElement::elementAtPosition(Point point) {
  if (!node_.app || node_.path != kRootPath) return nullptr;
  return hitTest(point);
}

AxResult<std::vector<std::string>> AtspiElement::copyActionNames() {
  if (!node_.app) return {AxError::cannotComplete, {}};
  auto role = rawRole(Use::role);
  if (role.value && isWindowRole(*role.value)) {
    std::vector<std::string> names;
    if (backend_->windows().restackSupported()) names.push_back(kActionRaise);
    return {AxError::success, names};
  }
  std::vector<std::string> names;
  for (const auto& [name, index] : inputActions()) names.push_back(name);
  return {AxError::success, names};
}

AxError AtspiElement::performAction(const std::string& action) {
  if (!node_.app) return AxError::cannotComplete;
  backend_->forgetAhead();
  if (action == kActionRaise) {
    auto role = rawRole(Use::role);
    if (!role.value) return role.error;
    if (!isWindowRole(*role.value)) return AxError::actionUnsupported;
    auto number = windowNumber();
    if (!number) return AxError::cannotComplete;
    return backend_->windows().restackWindow(*number) ? AxError::success : AxError::actionUnsupported;
  }
  for (const auto& [name, index] : inputActions()) {
    if (name == action) return doAction(index);
  }
  return AxError::actionUnsupported;
}

AxError AtspiElement::setMessagingTimeout(float seconds) {
  if (!(seconds >= 0)) return AxError::illegalArgument;
  if (node_.app && node_.path == kRootPath) {
    node_.app->timeout = seconds;
  } else {
    timeout_ = seconds;
  }
  return AxError::success;
}

bool AtspiElement::sameElement(const Element& other) const {
  auto* o = dynamic_cast<const AtspiElement*>(&other);
  if (!o) return false;
  if (!node_.app || !o->node_.app) return this == o;
  return node_.app->bus == o->node_.app->bus && node_.path == o->node_.path;
}

std::optional<std::uint32_t> AtspiElement::windowNumber() {
  auto place = placeOf();
  if (!place) return std::nullopt;
  return place->number;
}

ReplyRef AtspiElement::sendNow(Call call) { return sendTo(node_.path, std::move(call)); }

ReplyRef AtspiElement::sendTo(const std::string& path, Call call) {
  auto reply = backend_->send(node_.app->bus, path, std::move(call), timeout());
  backend_->wait(*reply);
  return reply;
}

AtspiElement::Read<int> AtspiElement::rawRole(Use use) {
  auto reply = fetch(use, getRole());
  auto role = roleOf(*reply);
  if (!role) return {errorOf(*reply), {}};
  return {AxError::success, role};
}

AtspiElement::Read<std::string> AtspiElement::axRoleOf(Use use) {
  auto role = rawRole(use);
  if (!role.value) return {role.error, {}};
  RoleContext context;
  if (roleNeedsState(*role.value)) {
    auto states = statesOf(*fetch(Use::roleState, getState()));
    context.multiLine = states && hasState(*states, ATSPI_STATE_MULTI_LINE);
  }
  if (roleNeedsParent(*role.value)) context.inMenuBar = parentIsMenuBar();
  if (roleNeedsChildren(*role.value)) context.editableTextChild = hasTextChild();
  return {AxError::success, axRole(*role.value, context)};
}

bool AtspiElement::parentIsMenuBar() {
  ReplyRef reply = backend_->take(node_, Use::roleParentRole);
  if (reply) {
    backend_->wait(*reply);
  } else {
    // The node that listed this one, as the read ahead asks; else the Parent.
    auto parentPath = node_.parentPath ? node_.parentPath : parentReference();
    if (!parentPath) return false;
    reply = sendTo(*parentPath, getRole());
  }
  auto role = roleOf(*reply);
  return role && isMenuBarRole(*role);
}

bool AtspiElement::hasTextChild() {
  auto reply = sendNow(getChildren());
  std::vector<ReplyRef> roles;
  for (const auto& [bus, path] : referencesOf(*reply)) {
    if (bus == node_.app->bus) roles.push_back(backend_->send(bus, path, getRole(), timeout()));
  }
  bool found = false;
  for (auto& r : roles) {
    backend_->wait(*r);
    if (auto role = roleOf(*r); role && takesText(*role)) found = true;
  }
  return found;
}

std::optional<std::string> AtspiElement::parentReference() {
  auto parent = referenceProperty(*sendNow(getProperty(kAccessible, "Parent")));
  if (!parent || parent->first != node_.app->bus || parent->second == ATSPI_DBUS_PATH_NULL) return std::nullopt;
  return parent->second;
}

AtspiElement::Read<std::string> AtspiElement::stringRead(Use use, const char* property) {
  auto reply = fetch(use, getProperty(kAccessible, property));
  auto text = stringProperty(*reply);
  if (!text) return {errorOf(*reply), {}};
  return {AxError::success, text};
}

std::shared_ptr<WindowPlace> AtspiElement::placeOf() {
  auto place = node_.window;
  if (!place) return nullptr;
  if (place->resolved) return place;
  auto now = std::chrono::steady_clock::now();
  if (place->lastTry != std::chrono::steady_clock::time_point{} &&
      now - place->lastTry < std::chrono::milliseconds(100)) {
    return place;
  }
  place->lastTry = now;
  // The window is the node the place was made for: the child of the app that
  // this node descends from. Find it through the parents when needed.
  std::string windowPath = node_.path;
  if (node_.parentPath != std::optional<std::string>(kRootPath)) {
    std::string path = node_.path;
    for (int guard = 0; guard < 100; ++guard) {
      auto parent = referenceProperty(*sendTo(path, getProperty(kAccessible, "Parent")));
      std::string parentPath = parent ? parent->second : std::string();
      if (parentPath.empty() || parentPath == ATSPI_DBUS_PATH_NULL) return place;
      if (parentPath == kRootPath) break;
      path = parentPath;
    }
    windowPath = path;
  }
  auto nameReply = sendTo(windowPath, getProperty(kAccessible, "Name"));
  auto extentsReply = sendTo(windowPath, getExtents());
  auto name = stringProperty(*nameReply);
  auto extents = extentsOf(*extentsReply);
  if (!name || !extents) return place;
  auto match = backend_->windows().findWindow(pid_, *name, *extents, node_.app->gtk4);
  if (!match) return place;
  place->resolved = true;
  place->number = match->number;
  if (node_.app->windowCoordinates && match->origin) {
    place->origin = *match->origin;
    // Client-side shadows around the window: its extents start that far
    // before the frame, on the left and the top.
    if (match->overhang.width > 0 || match->overhang.height > 0) {
      Point shadow = shadowOffset(windowPath, match->overhang);
      place->origin->x -= shadow.x;
      place->origin->y -= shadow.y;
    }
  }
  return place;
}

// The left and top of the shadows: where the first of the window's children
// start (the drawn window's edge), within the overhang; half the overhang
// when no child tells.
Point AtspiElement::shadowOffset(const std::string& windowPath, Size overhang) {
  Point offset{overhang.width / 2, overhang.height / 2};
  auto children = sendTo(windowPath, getChildren());
  std::vector<ReplyRef> extents;
  for (const auto& [bus, path] : referencesOf(*children)) {
    if (bus == node_.app->bus) extents.push_back(backend_->send(bus, path, getExtents(), timeout()));
  }
  std::optional<Point> least;
  for (auto& reply : extents) {
    backend_->wait(*reply);
    auto r = extentsOf(*reply);
    // Widgets that are not shown answer a far corner and no size.
    if (!r || r->width <= 1 || r->height <= 1 || r->x < 0 || r->y < 0) continue;
    if (!least) least = Point{r->x, r->y};
    least->x = std::min(least->x, r->x);
    least->y = std::min(least->y, r->y);
  }
  if (least && least->x <= overhang.width && least->y <= overhang.height) offset = *least;
  return offset;
}

AtspiElement::Read<Rect> AtspiElement::frameOf(Use use) {
  bool sizeAhead = use == Use::position && backend_->hasPending(node_, Use::size);
  bool positionAhead = backend_->hasPending(node_, Use::position);
  auto reply = fetch(use, getExtents());
  // The frame is one read of position and size: a position asked for now
  // answers the size read that follows it.
  if (use == Use::position && !positionAhead && !sizeAhead) backend_->file(node_, Use::size, reply);
  auto extents = extentsOf(*reply);
  if (!extents) return {reply->value ? AxError::noValue : errorOf(*reply), {}};
  if (node_.app->windowCoordinates) {
    // Measured from the window whatever coordinates are asked for.
    auto place = placeOf();
    if (!place || !place->origin) return {AxError::noValue, {}};
    extents->x += place->origin->x;
    extents->y += place->origin->y;
  }
  return {AxError::success, extents};
}

AtspiElement::Read<std::vector<ElementRef>> AtspiElement::childrenOf(Use use) {
  bool readAheadAlready = backend_->hasPending(node_, use);
  auto reply = fetch(use, getChildren());
  if (!reply->value) return {errorOf(*reply), {}};
  // A list read now starts reading ahead below it; one read ahead already
  // started that when it arrived.
  if (!readAheadAlready) {
    Node start = node_;
    start.depth = 0;
    aheadOfChildren(*backend_, start, *reply);
  }
  std::vector<ElementRef> children;
  bool isApp = node_.path == kRootPath;
  for (const auto& [bus, path] : referencesOf(*reply)) {
    if (bus != node_.app->bus) continue;  // another app's object (a plug) is not this app's
    Node child = childNode(node_, path, isApp);
    if (!readAheadAlready) child.depth = 1;
    children.push_back(makeElement(backend_, std::move(child)));
  }
  return {AxError::success, std::move(children)};
}

AxResult<Value> AtspiElement::parent() {
  auto path = parentReference();
  if (!path) return {AxError::noValue, {}};
  Node parent;
  parent.app = node_.app;
  parent.path = *path;
  parent.window = *path == kRootPath ? nullptr : node_.window;
  return ok(Value(makeElement(backend_, std::move(parent))));
}

AxResult<Value> AtspiElement::windows() {
  auto reply = sendNow(getChildren());
  if (!reply->value) return {errorOf(*reply), {}};
  std::vector<std::pair<std::string, ReplyRef>> roles;
  for (const auto& [bus, path] : referencesOf(*reply)) {
    if (bus == node_.app->bus) roles.emplace_back(path, backend_->send(bus, path, getRole(), timeout()));
  }
  std::vector<ElementRef> windows;
  for (auto& [path, r] : roles) {
    backend_->wait(*r);
    if (auto role = roleOf(*r); role && isWindowRole(*role)) {
      windows.push_back(makeElement(backend_, childNode(node_, path, true)));
    }
  }
  return ok(Value(std::move(windows)));
}

AxResult<Value> AtspiElement::value() {
  auto role = rawRole(Use::valueRole);
  if (!role.value) return {role.error, {}};
  // A password's text is never asked for, although GTK 4 hands it out.
  if (isPasswordRole(*role.value)) return {AxError::noValue, {}};
  if (isCheckRole(*role.value)) {
    auto states = statesOf(*fetch(Use::valueState, getState()));
    if (!states) return {AxError::noValue, {}};
    return ok(Value(static_cast<std::int64_t>(hasState(*states, ATSPI_STATE_CHECKED) ? 1 : 0)));
  }
  auto interfaces = fetch(Use::valueInterfaces, getInterfaces());
  if (!interfaces->value) return {errorOf(*interfaces), {}};
  switch (valuePlan(*role.value, interfacesOf(*interfaces))) {
    case ValuePlan::none:
      return {AxError::noValue, {}};
    case ValuePlan::text: {
      auto reply = fetch(Use::valueText, getText());
      auto text = textOf(*reply);
      if (!text) return {errorOf(*reply), {}};
      if (!text->empty() || !node_.app->gtk4) return ok(Value(std::move(*text)));
      // GTK 4.8 answers "" for the end offset -1 of "to the end": the text
      // is asked for again up to its character count.
      auto count = intProperty(ATSPI_DBUS_INTERFACE_TEXT, "CharacterCount");
      if (!count || *count <= 0) return ok(Value(std::string()));
      auto whole = sendNow({ATSPI_DBUS_INTERFACE_TEXT, "GetText", g_variant_new("(ii)", 0, *count), "(s)"});
      auto wholeText = textOf(*whole);
      if (!wholeText) return {errorOf(*whole), {}};
      return ok(Value(std::move(*wholeText)));
    }
    case ValuePlan::ratio: {
      auto numbers = valueNumbers();
      if (!numbers) return {AxError::noValue, {}};
      auto [current, minimum, maximum] = *numbers;
      if (maximum - minimum == 0) return {AxError::noValue, {}};
      return ok(Value((current - minimum) / (maximum - minimum)));
    }
    case ValuePlan::numbers: {
      auto numbers = valueNumbers();
      if (!numbers) return {AxError::noValue, {}};
      return ok(Value(std::get<0>(*numbers)));
    }
  }
  return {AxError::noValue, {}};
}

std::optional<std::tuple<double, double, double>> AtspiElement::valueNumbers() {
  auto reply = fetch(Use::valueNumbers, getValueNumbers());
  if (!reply->value) return std::nullopt;
  auto dict = GVariantRef::adopt(g_variant_get_child_value(reply->value.get(), 0));
  double current = 0, minimum = 0, maximum = 0;
  bool has = g_variant_lookup(dict.get(), "CurrentValue", "d", &current);
  g_variant_lookup(dict.get(), "MinimumValue", "d", &minimum);
  g_variant_lookup(dict.get(), "MaximumValue", "d", &maximum);
  if (!has) return std::nullopt;
  return std::tuple{current, minimum, maximum};
}

ElementRef makeElement(const std::shared_ptr<Backend>& backend, Node node) {
  pid_t pid = node.app ? node.app->pid : 0;
  return std::make_shared<AtspiElement>(backend, std::move(node), pid);
}

}  // namespace velmiro::platform::accessibility::atspi
