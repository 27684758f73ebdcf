// Menus: the window's menu bar and its items' key bindings.
//
// A top-level window's menu bar is its own (none for a dialog). The menu bar
// of an app is the menu bar of one of its windows: the app's
// focused window first, then its active one, then the others in the app's
// order; the first that has one gives it. A window's AT-SPI menu bar serves
// when its menus hold menu items (GTK 3: menu bar, menus, items; Qt: menu
// bar, menu items, a popup menu each, items). Otherwise the menu model the
// window exports serves (GTK 4 shows only the top level over AT-SPI), and
// an AT-SPI menu bar without items only when there is no model.
#include <algorithm>

#include "platform/accessibility/atspi_element.h"
#include "platform/accessibility/atspi_roles.h"
#include "platform/accessibility/ax_names.h"
#include "platform/accessibility/gtk_menu_model.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

bool isMenuEntryRole(int role) {
  return role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
         role == ATSPI_ROLE_RADIO_MENU_ITEM || role == ATSPI_ROLE_TEAROFF_MENU_ITEM ||
         role == ATSPI_ROLE_POPUP_MENU || role == ATSPI_ROLE_SEPARATOR;
}

}  // namespace

AxResult<Value> AtspiElement::menuAttribute(const std::string& attribute) {
  if (attribute == kAttrMenuBar) {
    if (node_.path == kRootPath) return menuBar();
    if (node_.parentPath == std::optional<std::string>(kRootPath)) return ownMenuBar();
    return {AxError::attributeUnsupported, {}};
  }
  if (attribute == kAttrMenuItemCmdChar) {
    auto key = menuKey(Use::menuKeyChar);
    if (!key.value) return {key.error, {}};
    if (!key.value->character) return {AxError::noValue, {}};
    return ok(Value(*key.value->character));
  }
  if (attribute == kAttrMenuItemCmdVirtualKey) {
    auto key = menuKey(Use::menuKeyCode);
    if (!key.value) return {key.error, {}};
    if (!key.value->virtualKey) return {AxError::noValue, {}};
    return ok(Value(*key.value->virtualKey));
  }
  if (attribute == kAttrMenuItemCmdModifiers) {
    auto key = menuKey(Use::menuKeyModifiers);
    if (!key.value) return {key.error, {}};
    return ok(Value(key.value->modifiers));
  }
  return {AxError::attributeUnsupported, {}};
}

// The menu walk asks for an item's children and shortcut ahead; one action
// list answers the three shortcut reads.
void AtspiElement::readAheadMenu(const std::string& attribute) {
  float t = timeout();
  if (attribute == kAttrChildren) {
    if (backend_->hasPending(node_, Use::children)) return;
    backend_->file(node_, Use::children, backend_->sendAhead(node_.app->bus, node_.path, getChildren(), t));
  } else if (attribute == kAttrMenuItemCmdChar) {
    Backend* self = backend_.get();
    Node node = node_;
    ReplyRef actions = backend_->sendAhead(node_.app->bus, node_.path, getActions(), t,
                                           [self, token = backend_->token(), node, t](Reply& r) {
                                             if (!token.alive()) return;
                                             auto [index, binding] = pressBinding(r);
                                             if (index < 0 || !binding.empty()) return;
                                             ReplyRef asked =
                                                 self->sendAhead(node.app->bus, node.path, getKeyBinding(index), t);
                                             for (Use use : {Use::menuBindingChar, Use::menuBindingCode,
                                                             Use::menuBindingModifiers}) {
                                               self->file(node, use, asked);
                                             }
                                           });
    backend_->file(node_, Use::menuKeyChar, actions);
    backend_->file(node_, Use::menuKeyCode, actions);
    backend_->file(node_, Use::menuKeyModifiers, actions);
    backend_->file(node_, Use::menuTitleRole, backend_->sendAhead(node_.app->bus, node_.path, getRole(), t));
  }
}

// GTK 3 pads every menu item's name with blanks (room for the accelerator).
AtspiElement::Read<std::string> AtspiElement::menuTitle(Read<std::string> title) {
  ReplyRef role = backend_->take(node_, Use::menuTitleRole);
  if (!title.value) return title;
  std::string& t = *title.value;
  if (t.empty() || (t.back() != ' ' && t.back() != '\t')) return title;
  if (role) {
    backend_->wait(*role);
  } else {
    role = sendNow(getRole());
  }
  auto r = roleOf(*role);
  if (!r || !isMenuEntryRole(*r) || *r == ATSPI_ROLE_POPUP_MENU) return title;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  return title;
}

// The shortcut of the item's press action: GTK 3's "click" binding holds it
// in its third field, Qt's "Press" binding is the shortcut itself.
AtspiElement::Read<MenuKey> AtspiElement::menuKey(Use use) {
  auto reply = fetch(use, getActions());
  if (!reply->value) return {errorOf(*reply), {}};
  auto [index, binding] = pressBinding(*reply);
  if (index < 0) return {AxError::noValue, {}};
  Use asked = use == Use::menuKeyChar   ? Use::menuBindingChar
              : use == Use::menuKeyCode ? Use::menuBindingCode
                                        : Use::menuBindingModifiers;
  if (binding.empty()) {
    if (auto own = textOf(*fetch(asked, getKeyBinding(index)))) binding = std::move(*own);
  }
  if (binding.empty()) return {AxError::noValue, {}};
  auto key = parseAccelerator(acceleratorOfBinding(binding));
  if (!key) return {AxError::noValue, {}};
  return {AxError::success, key};
}

AxResult<Value> AtspiElement::menuBar() {
  auto listed = windows();
  if (!listed.value) return {listed.error, {}};
  std::vector<AtspiElement*> windowList;
  for (const auto& element : std::get<std::vector<ElementRef>>(*listed.value)) {
    if (auto* w = dynamic_cast<AtspiElement*>(element.get())) windowList.push_back(w);
  }
  std::optional<std::string> focused;
  auto focusedWindow = focusAttribute(kAttrFocusedWindow);
  if (focusedWindow.value) {
    if (auto* e = std::get_if<ElementRef>(&*focusedWindow.value)) {
      if (auto* w = dynamic_cast<AtspiElement*>(e->get())) focused = w->node_.path;
    }
  }
  std::vector<ReplyRef> states;
  for (auto* w : windowList) states.push_back(backend_->send(node_.app->bus, w->node_.path, getState(), timeout()));
  std::vector<std::pair<int, AtspiElement*>> ranked;
  for (std::size_t i = 0; i < windowList.size(); ++i) {
    backend_->wait(*states[i]);
    auto st = statesOf(*states[i]);
    int rank = windowList[i]->node_.path == focused ? 0 : st && hasState(*st, ATSPI_STATE_ACTIVE) ? 1 : 2;
    ranked.emplace_back(rank, windowList[i]);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [rank, window] : ranked) {
    auto own = window->ownMenuBar();
    if (own.value) return own;
  }
  return {AxError::noValue, {}};
}

// A window's own menu bar: its AT-SPI menu bar when its menus hold items,
// else the menu model exported for the window, else its AT-SPI menu bar as
// it is. A window without one (a dialog) has none, whatever the app's other
// windows have.
AxResult<Value> AtspiElement::ownMenuBar() {
  auto bar = findMenuBar();
  if (bar && leadsToMenuItems(*bar)) return ok(Value(makeElement(backend_, *bar)));
  if (auto number = windowNumber()) {
    if (auto model =
            exportedMenuBar(backend_->windows().gtkMenuExport(*number), pid_, timeout(), backend_->deadline())) {
      return ok(Value(model));
    }
  }
  if (bar) return ok(Value(makeElement(backend_, *bar)));
  return {AxError::noValue, {}};
}

// The window's menu bar: the shallowest, first in order, level by level,
// each level's calls in flight together. Menu bars sit near the top of a
// window; the search stops after a few levels and a few hundred nodes.
std::optional<Node> AtspiElement::findMenuBar() {
  constexpr int kDeepest = 8;
  constexpr std::size_t kMostNodes = 400;
  std::vector<Node> level{node_};
  std::size_t seen = 0;
  std::set<std::string> listed{node_.path};
  for (int depth = 0; depth < kDeepest && !level.empty() && seen < kMostNodes; ++depth) {
    std::vector<ReplyRef> lists;
    for (const auto& n : level) lists.push_back(backend_->send(node_.app->bus, n.path, getChildren(), timeout()));
    std::vector<Node> children;
    for (std::size_t i = 0; i < level.size(); ++i) {
      backend_->wait(*lists[i]);
      for (const auto& [bus, path] : referencesOf(*lists[i])) {
        if (bus == node_.app->bus && children.size() + seen < kMostNodes && listed.insert(path).second) {
          children.push_back(childNode(level[i], path, false));
        }
      }
    }
    seen += children.size();
    std::vector<ReplyRef> roles;
    for (const auto& c : children) roles.push_back(backend_->send(node_.app->bus, c.path, getRole(), timeout()));
    std::vector<Node> next;
    std::optional<Node> found;
    for (std::size_t i = 0; i < children.size(); ++i) {
      backend_->wait(*roles[i]);
      if (found) continue;
      auto role = roleOf(*roles[i]);
      if (!role) continue;
      if (isMenuBarRole(*role)) {
        found = children[i];
      } else if (!isMenuEntryRole(*role)) {
        next.push_back(children[i]);
      }
    }
    if (found) return found;
    level = std::move(next);
  }
  return std::nullopt;
}

// Whether the menu bar's menus hold menu items: a child of one of its items
// that is a menu item or a popup menu.
bool AtspiElement::leadsToMenuItems(const Node& bar) {
  auto items = sendTo(bar.path, getChildren());
  if (!items->value) return false;
  std::vector<ReplyRef> inner;
  for (const auto& [bus, path] : referencesOf(*items)) {
    if (bus == node_.app->bus) inner.push_back(backend_->send(bus, path, getChildren(), timeout()));
  }
  std::vector<ReplyRef> roles;
  for (auto& reply : inner) {
    backend_->wait(*reply);
    auto childRefs = referencesOf(*reply);
    // The first two tell: a menu starts with items (or a tear-off item).
    for (std::size_t i = 0; i < childRefs.size() && i < 2; ++i) {
      if (childRefs[i].first == node_.app->bus) {
        roles.push_back(backend_->send(childRefs[i].first, childRefs[i].second, getRole(), timeout()));
      }
    }
  }
  bool found = false;
  for (auto& reply : roles) {
    backend_->wait(*reply);
    if (auto role = roleOf(*reply); role && isMenuEntryRole(*role) && *role != ATSPI_ROLE_SEPARATOR) found = true;
  }
  return found;
}

}  // namespace velmiro::platform::accessibility::atspi
