// The element's reads: the attributes by name, its role, title, value, frame,
// children, parent and windows (the pairing of a window with the display
// server's window is in atspi_element_windows.cpp).
#include <algorithm>

#include "platform/accessibility/atspi_element.h"
#include "platform/accessibility/atspi_roles.h"
#include "platform/accessibility/atspi_titles.h"
#include "platform/accessibility/ax_names.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

// The attributes read from the states as they are now, each with the state it
// tells (the checked one as 0, 1 or 2 for mixed); none for the others.
std::optional<AtspiStateType> freshState(const std::string& attribute) {
  if (attribute == kAttrPressed) return ATSPI_STATE_PRESSED;
  if (attribute == kAttrDefaultButton) return ATSPI_STATE_IS_DEFAULT;
  if (attribute == kAttrFocused) return ATSPI_STATE_FOCUSED;
  if (attribute == kAttrCheckedNow) return ATSPI_STATE_CHECKED;
  return std::nullopt;
}

}  // namespace

AxResult<Value> AtspiElement::copyAttributeValue(const std::string& attribute) {
  resolve();
  Reading reading;
  if (!node_.app) {
    // The window manager tells which process is in front, whether or not the
    // app is on the bus (xterm is not).
    if (attribute == kAttrFrontmost && node_.path == kRootPath && pid_ > 0) return frontmost();
    return {AxError::cannotComplete, {}};
  }
  if (attribute == kAttrRole) return text(axRoleOf(Use::role));
  if (attribute == kAttrTitle) return text(visibleTitle());
  if (attribute == kAttrDescription) return text(stringRead(Use::description, "Description"));
  if (attribute == kAttrEnabled) {
    auto reply = fetch(Use::enabled, getState());
    auto states = statesOf(*reply);
    if (!states) return {errorOf(*reply), {}};
    return ok(Value(hasState(*states, ATSPI_STATE_SENSITIVE)));
  }
  if (auto state = freshState(attribute)) {
    // Read afresh: the focus and the states an action changes move while a
    // request runs.
    if (attribute == kAttrCheckedNow) {
      auto role = rawRole(Use::role);
      if (!role.value) return {role.error, {}};
      if (!isCheckRole(*role.value)) return {AxError::attributeUnsupported, {}};
    }
    auto reply = sendNow(getState());
    auto states = statesOf(*reply);
    if (!states) return {errorOf(*reply), {}};
    if (attribute != kAttrCheckedNow) return ok(Value(hasState(*states, *state)));
    return ok(Value(std::int64_t{hasState(*states, ATSPI_STATE_INDETERMINATE) ? 2
                                 : hasState(*states, *state)                  ? 1
                                                                              : 0}));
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
  resolve();
  if (!node_.app) return AxError::cannotComplete;
  backend_->forgetAhead();
  return write(attribute, value);
}

AxResult<Value> AtspiElement::copyParameterizedAttributeValue(const std::string& attribute, const Value& parameter) {
  resolve();
  Reading reading;
  if (!node_.app) return {AxError::cannotComplete, {}};
  return textQuery(attribute, parameter);
}

ElementRef AtspiElement::elementAtPosition(Point point) {
  resolve();
  Reading reading;
  if (!node_.app) return nullptr;
  if (node_.path == kRootPath) return hitTest(point);
  // A window: only inside it.
  if (node_.parentPath != std::optional<std::string>(kRootPath)) return nullptr;
  bool inside = false;
  return hitTestWindow(point, inside);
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
  resolve();
  o->resolve();
  if (!node_.app || !o->node_.app) return this == o;
  return node_.app->bus == o->node_.app->bus && node_.path == o->node_.path;
}

std::string AtspiElement::identity() const {
  resolve();
  if (!node_.app) return Element::identity();
  return node_.app->bus + " " + node_.path;
}

std::optional<std::uint32_t> AtspiElement::windowNumber() {
  resolve();
  auto place = placeOf();
  if (!place) return std::nullopt;
  return place->number;
}

std::shared_ptr<AtspiElement> AtspiElement::atIndex(std::shared_ptr<Backend> backend, Node node, int index) {
  pid_t pid = node.app ? node.app->pid : 0;
  auto element = std::make_shared<AtspiElement>(std::move(backend), std::move(node), pid);
  element->unresolvedIndex_ = index;
  return element;
}

void AtspiElement::resolve() const {
  if (unresolvedIndex_ < 0) return;
  int index = std::exchange(unresolvedIndex_, -1);
  std::string path = ATSPI_DBUS_PATH_NULL;
  if (node_.app && node_.parentPath) {
    Reading reading;
    auto reply = backend_->send(node_.app->bus, *node_.parentPath, getChildAtIndex(index), timeoutOf(node_, timeout_));
    backend_->wait(*reply);
    if (auto ref = referenceOf(*reply); ref && ref->first == node_.app->bus) path = ref->second;
  }
  node_.path = path;
  node_.lineage = std::make_shared<const Lineage>(Lineage{path, node_.lineage ? node_.lineage->up : nullptr});
}

ReplyRef AtspiElement::held(Use use) {
  if (heldGeneration_ != backend_->generation()) {
    held_.clear();
    heldGeneration_ = backend_->generation();
  }
  auto it = held_.find(callOf(use));
  return it == held_.end() ? nullptr : it->second;
}

void AtspiElement::hold(Use use, ReplyRef reply) {
  // Outside a request (no deadline) nothing is held: a caller that polls an
  // element sees each answer as it is then.
  if (!describesElement(use) || !backend_->deadline()) return;
  held(use);  // drops what an earlier generation held
  held_[callOf(use)] = std::move(reply);
}

ReplyRef AtspiElement::fetch(Use use, Call call) {
  if (ReplyRef listed = fromItems(node_, use, backend_->generation())) return listed;
  if (ReplyRef known = describesElement(use) ? held(use) : nullptr) {
    backend_->wait(*known);
    return known;
  }
  ReplyRef reply = backend_->fetch(node_, use, std::move(call), timeout());
  hold(use, reply);
  return reply;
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
    context.editable = states && hasState(*states, ATSPI_STATE_EDITABLE);
  }
  if (roleNeedsPlace(*role.value)) {
    // The node that listed this one, as walks reach it; else the Parent.
    auto parentPath = node_.parentPath ? node_.parentPath : parentReference();
    context.topLevel = !parentPath || *parentPath == kRootPath;
    if (!context.topLevel) {
      auto name = stringRead(Use::name, "Name");
      context.named = name.value && name.value->find_first_not_of(" \t\n\r") != std::string::npos;
    }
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

TitleToolkit AtspiElement::titleToolkit() const {
  const Toolkit& kit = node_.app->toolkit;
  if (g_ascii_strcasecmp(kit.name.c_str(), "GTK") != 0) return TitleToolkit::other;
  return node_.app->gtk4 ? TitleToolkit::gtk4 : TitleToolkit::gtk3;
}

// The title as the person sees it (atspi_titles.h): the name cleaned of what
// the toolkit adds; for a name that is empty or a toolkit's stand-in, the text
// of the label that labels the element, else of the first label shown inside
// it. A stand-in without such a label gives no title.
AtspiElement::Read<std::string> AtspiElement::visibleTitle() {
  auto name = menuTitle(stringRead(Use::name, "Name"));
  if (!name.value) return name;
  TitleToolkit kit = titleToolkit();
  std::string cleaned = cleanedTitle(*name.value, kit);
  bool standIn = isPlaceholderTitle(cleaned, kit);
  bool blank = cleaned.find_first_not_of(" \t\n\r") == std::string::npos;
  if (!blank && !standIn) return {AxError::success, std::move(cleaned)};
  if (auto label = labelText()) return {AxError::success, std::move(*label)};
  if (standIn) return {AxError::noValue, {}};
  return {AxError::success, std::move(cleaned)};
}

std::optional<std::string> AtspiElement::labelText() {
  TitleToolkit kit = titleToolkit();
  auto accept = [&](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    std::string cleaned = cleanedTitle(*text, kit);
    if (cleaned.find_first_not_of(" \t\n\r") == std::string::npos || isPlaceholderTitle(cleaned, kit)) {
      return std::nullopt;
    }
    return cleaned;
  };
  const std::string& bus = node_.app->bus;
  float t = timeout();
  // A read of another object of the app: what the walk's list tells of it, or
  // an answer of this request that still serves, else a call now.
  auto ask = [&](const std::string& path, Use use, Call call) {
    Node other;
    other.app = node_.app;
    other.path = path;
    other.items = node_.items;
    if (ReplyRef listed = fromItems(other, use, backend_->generation())) return listed;
    if (ReplyRef taken = backend_->take(other, use)) return taken;
    return backend_->send(bus, path, std::move(call), t);
  };

  // The labels that label it.
  auto relations = fetch(Use::labelRelations, getRelationSet());
  if (relations->value) {
    auto list = GVariantRef::adopt(g_variant_get_child_value(relations->value.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    guint32 type = 0;
    GVariantIter* targets = nullptr;
    std::vector<ReplyRef> names;
    while (g_variant_iter_next(&iter, "(ua(so))", &type, &targets)) {
      const char* targetBus = nullptr;
      const char* path = nullptr;
      while (g_variant_iter_next(targets, "(&s&o)", &targetBus, &path)) {
        if (type == ATSPI_RELATION_LABELLED_BY && bus == targetBus && node_.path != path) {
          names.push_back(ask(path, Use::name, getProperty(kAccessible, "Name")));
        }
      }
      g_variant_iter_free(targets);
    }
    std::optional<std::string> found;
    for (auto& reply : names) {
      backend_->wait(*reply);
      if (!found) found = accept(stringProperty(*reply));
    }
    if (found) return found;
  }

  // The first label inside it that has a size, level by level.
  constexpr int kLevels = 4;
  constexpr std::size_t kMostNodes = 40;
  std::vector<std::string> level{node_.path};
  std::size_t seen = 0;
  for (int depth = 0; depth < kLevels && !level.empty() && seen < kMostNodes; ++depth) {
    std::vector<ReplyRef> lists;
    for (const auto& path : level) lists.push_back(ask(path, Use::children, getChildren()));
    struct Child {
      std::string path;
      ReplyRef role, name, extents;
    };
    std::vector<Child> children;
    for (auto& list : lists) {
      backend_->wait(*list);
      for (const auto& [childBus, path] : referencesOf(*list)) {
        if (childBus != bus || seen >= kMostNodes) continue;
        ++seen;
        children.push_back({path, ask(path, Use::role, getRole()),
                            ask(path, Use::name, getProperty(kAccessible, "Name")),
                            ask(path, Use::position, getExtents())});
      }
    }
    std::optional<std::string> found;
    level.clear();
    for (auto& c : children) {
      backend_->wait(*c.role);
      backend_->wait(*c.name);
      backend_->wait(*c.extents);
      if (found) continue;
      auto role = roleOf(*c.role);
      auto extents = extentsOf(*c.extents);
      if (role && isLabelRole(*role) && extents && extents->standardWidth() > 0 && extents->standardHeight() > 0) {
        found = accept(stringProperty(*c.name));
      }
      level.push_back(c.path);
    }
    if (found) return found;
  }
  return std::nullopt;
}

AtspiElement::Read<std::string> AtspiElement::stringRead(Use use, const char* property) {
  auto reply = fetch(use, getProperty(kAccessible, property));
  auto text = stringProperty(*reply);
  if (!text) return {errorOf(*reply), {}};
  return {AxError::success, text};
}

AtspiElement::Read<Rect> AtspiElement::frameOf(Use use) {
  // The frame is one read of position and size. The position of an element
  // the app's list tells is not shown is none, without asking for extents.
  if (use == Use::position && fromItems(node_, Use::positionState, backend_->generation()) && !shownByToolkit()) {
    return {AxError::noValue, {}};
  }
  auto reply = fetch(use, getExtents());
  auto extents = extentsOf(*reply);
  if (!extents) return {reply->value ? AxError::noValue : errorOf(*reply), {}};
  if (use == Use::position && (!shownByToolkit() || inClosedList())) return {AxError::noValue, {}};
  if (node_.app->windowCoordinates) {
    // Measured from the window whatever coordinates are asked for.
    auto place = placeOf();
    if (!place || !place->origin) return {AxError::noValue, {}};
    extents->x += place->origin->x;
    extents->y += place->origin->y;
  }
  return {AxError::success, extents};
}

// Whether the toolkit shows the element (shownIn). A closed menu's items (Qt
// lists them at coordinates of no screen) are not shown. A state that cannot
// be read takes nothing away.
bool AtspiElement::shownByToolkit() {
  auto states = statesOf(*fetch(Use::positionState, getState()));
  if (!states) return true;
  return shownIn(*node_.app, *states);
}

// Whether the element is a row of a Qt list that is not shown: a closed
// drop-down's list has no size, while its rows keep the showing state and
// places of no screen (FeatherPad's search history at (0, 0)).
bool AtspiElement::inClosedList() {
  if (node_.app->toolkit.name != "Qt") return false;
  auto role = rawRole(Use::role);
  if (!role.value || !(*role.value == ATSPI_ROLE_LIST_ITEM || *role.value == ATSPI_ROLE_TABLE_CELL ||
                       *role.value == ATSPI_ROLE_TREE_ITEM || *role.value == ATSPI_ROLE_TABLE_ROW)) {
    return false;
  }
  auto parentPath = node_.parentPath ? node_.parentPath : parentReference();
  if (!parentPath || *parentPath == kRootPath) return false;
  Node parent;
  parent.app = node_.app;
  parent.path = *parentPath;
  auto extents = extentsOf(*backend_->fetch(parent, Use::position, getExtents(), timeout()));
  return extents && (extents->standardWidth() <= 0 || extents->standardHeight() <= 0);
}

AtspiElement::Read<std::vector<ElementRef>> AtspiElement::childrenOf(Use use) {
  // Children the walk's list gives, or read ahead; else a walk starts here:
  // with the app's list, where it has one that gives these children.
  Node start = node_;
  ReplyRef reply = fromItems(node_, use, backend_->generation());
  bool readAheadAlready = reply || backend_->hasPending(node_, use);
  if (!readAheadAlready && !node_.items && node_.path != kRootPath) {
    start.items = backend_->items(*node_.app);
    reply = fromItems(start, use, backend_->generation());
  }
  if (!reply && (reply = backend_->take(node_, use))) {
    backend_->wait(*reply);
  } else if (!reply) {
    reply = backend_->sendChildren(node_, listedChildCount(start, backend_->generation()), timeout(), false);
    backend_->wait(*reply);
  }
  if (!reply->value) return {errorOf(*reply), {}};
  // A list read now starts reading ahead below it; one read ahead already
  // started that when it arrived.
  if (!readAheadAlready) {
    start.depth = 0;
    backend_->restartAhead();
    aheadOfChildren(*backend_, start, *reply);
  }
  std::vector<ElementRef> children;
  bool isApp = node_.path == kRootPath;
  auto references = referencesOf(*reply);
  for (const auto& [bus, path] : references) {
    if (bus != node_.app->bus) continue;  // another app's object (a plug) is not this app's
    Node child = childNode(start, path, isApp);
    markInsideElement(child, start, backend_->generation());
    if (!readAheadAlready) child.depth = 1;
    children.push_back(makeElement(backend_, std::move(child)));
  }
  // The children past the first of a long list: those the app's list does
  // not tell ask for their path when a walk reaches them.
  int last = std::min(reply->childCount, static_cast<int>(kMostChildren));
  for (int index = static_cast<int>(references.size()); index < last; ++index) {
    auto listed = listedChildAt(start, index, backend_->generation());
    Node child = childNode(start, listed.value_or(""), isApp);
    markInsideElement(child, start, backend_->generation());
    if (!readAheadAlready) child.depth = 1;
    if (listed) {
      children.push_back(makeElement(backend_, std::move(child)));
    } else {
      children.push_back(AtspiElement::atIndex(backend_, std::move(child), index));
    }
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

// The app's top-level objects that are windows: those of a window role, and
// those of any other role that are paired with a client window (GTK 4's file
// dialog is a "filler").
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
    auto role = roleOf(*r);
    if (!role) continue;
    if (isWindowRole(*role) || pairedWindow(path)) windows.push_back(makeElement(backend_, childNode(node_, path, true)));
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
    // 2 for the mixed state of a check box that stands for several.
    std::int64_t checked = hasState(*states, ATSPI_STATE_INDETERMINATE) ? 2
                           : hasState(*states, ATSPI_STATE_CHECKED)     ? 1
                                                                        : 0;
    return ok(Value(checked));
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
