// The read-ahead planner: which calls to make before the walk reaches a node,
// filed under the read each will answer. The walk's order, caps and results are
// those of a walk without reads ahead; only the waiting is shorter.
#include "platform/accessibility/atspi_element.h"
#include "platform/accessibility/atspi_roles.h"
#include "platform/accessibility/ax_names.h"

namespace velmiro::platform::accessibility::atspi {

Node childNode(const Node& parent, const std::string& path, bool parentIsApp) {
  Node child;
  child.app = parent.app;
  child.path = path;
  child.parentPath = parent.path;
  child.depth = parent.depth + 1;
  child.window = parentIsApp ? std::make_shared<WindowPlace>() : parent.window;
  child.items = parent.items;
  child.insideElement = parent.insideElement;
  auto above = parent.lineage ? parent.lineage : std::make_shared<const Lineage>(Lineage{parent.path, nullptr});
  child.lineage = std::make_shared<const Lineage>(Lineage{path, std::move(above)});
  return child;
}

bool reachedThrough(const Node& node, const std::string& path) {
  if (!node.lineage) return node.path == path;
  for (const Lineage* at = node.lineage.get(); at; at = at->up.get()) {
    if (at->path == path) return true;
  }
  return false;
}

namespace {

// Roles that the element list numbers whatever their text: what may be
// actionable, but for the texts and frames (numbered only outside other
// elements, or by their text) and the menus (a menu bar's title is none).
bool numberedWhateverItsText(int role) {
  return mayBeActionable(role) && !isLabelRole(role) && role != ATSPI_ROLE_FRAME && role != ATSPI_ROLE_PARAGRAPH &&
         role != ATSPI_ROLE_MENU;
}

// A text inside an element: the list will not number it, most likely.
bool textInsideElement(const Node& node, int role) { return node.insideElement && isLabelRole(role); }

}  // namespace

void markInsideElement(Node& child, const Node& parent, std::uint64_t generation) {
  if (child.insideElement) return;
  if (ReplyRef role = fromItems(parent, Use::role, generation)) {
    child.insideElement = numberedWhateverItsText(roleOf(*role).value_or(0));
  }
}

ValuePlan valuePlan(int role, const std::set<std::string>& interfaces) {
  bool text = interfaces.count(ATSPI_DBUS_INTERFACE_TEXT) > 0;
  bool value = interfaces.count(ATSPI_DBUS_INTERFACE_VALUE) > 0;
  if (isPasswordRole(role)) return ValuePlan::none;
  if (isScrollBarRole(role)) return value ? ValuePlan::ratio : ValuePlan::none;
  if (isTextValueRole(role) && text) return ValuePlan::text;
  if (value) return ValuePlan::numbers;
  return ValuePlan::none;
}

void aheadOfRole(Backend& backend, const Node& node, int role) {
  float t = timeoutOf(node, 0);
  bool candidate = mayBeActionable(role) && !textInsideElement(node, role);
  if (!candidate) backend.notAnElement();
  if (candidate && !backend.hasPending(node, Use::position)) {
    Backend* self = &backend;
    ReplyRef extents = backend.sendAhead(node.app->bus, node.path, getExtents(), t, [self, token = backend.token(),
                                                                                   generation = backend.generation()](
                                                                                      Reply& r) {
      if (!token.alive() || self->generation() != generation) return;
      // Too small to be listed (or hidden): it holds no place in the list.
      auto frame = extentsOf(r);
      if (!frame || !(frame->standardWidth() >= 2 && frame->standardHeight() >= 2)) self->notAnElement();
    });
    backend.file(node, Use::position, extents);
    backend.file(node, Use::positionState, backend.sendAhead(node.app->bus, node.path, getState(), t));
  }
  if (roleNeedsState(role) && !backend.hasPending(node, Use::roleState)) {
    backend.file(node, Use::roleState, backend.sendAhead(node.app->bus, node.path, getState(), t));
  }
  if (roleNeedsParent(role) && node.parentPath && !backend.hasPending(node, Use::roleParentRole)) {
    backend.file(node, Use::roleParentRole, backend.sendAhead(node.app->bus, *node.parentPath, getRole(), t));
  }
}

void aheadOfRoleContext(Backend& backend, const Node& node, int role) {
  float t = timeoutOf(node, 0);
  auto listed = [&](Use use) { return fromItems(node, use, backend.generation()) != nullptr; };
  if (roleNeedsState(role) && !backend.hasPending(node, Use::roleState) && !listed(Use::roleState)) {
    backend.file(node, Use::roleState, backend.sendAhead(node.app->bus, node.path, getState(), t));
  }
  if (roleNeedsParent(role) && node.parentPath && !listed(Use::roleParentRole)) {
    backend.file(node, Use::roleParentRole, backend.sendAhead(node.app->bus, *node.parentPath, getRole(), t));
  }
}

// Never a password's text.
void aheadOfValue(Backend& backend, const Node& node, int role) {
  float t = timeoutOf(node, 0);
  if (isPasswordRole(role)) return;
  if (isCheckRole(role)) {
    if (!backend.hasPending(node, Use::valueState) && !fromItems(node, Use::valueState, backend.generation())) {
      backend.file(node, Use::valueState, backend.sendAhead(node.app->bus, node.path, getState(), t));
    }
    return;
  }
  Backend* self = &backend;
  if (ReplyRef listed = fromItems(node, Use::valueInterfaces, backend.generation())) {
    auto plan = valuePlan(role, interfacesOf(*listed));
    if (plan == ValuePlan::text && !backend.hasPending(node, Use::valueText)) {
      backend.file(node, Use::valueText, backend.sendAhead(node.app->bus, node.path, getText(), t));
    } else if ((plan == ValuePlan::numbers || plan == ValuePlan::ratio) && !backend.hasPending(node, Use::valueNumbers)) {
      backend.file(node, Use::valueNumbers, backend.sendAhead(node.app->bus, node.path, getValueNumbers(), t));
    }
    return;
  }
  backend.file(node, Use::valueInterfaces,
               backend.sendAhead(node.app->bus, node.path, getInterfaces(), t,
                                 [self, token = backend.token(), node, role, t](Reply& r) {
                                   if (!token.alive() || !r.value) return;
                                   auto plan = valuePlan(role, interfacesOf(r));
                                   if (plan == ValuePlan::text) {
                                     self->file(node, Use::valueText,
                                                self->sendAhead(node.app->bus, node.path, getText(), t));
                                   } else if (plan == ValuePlan::numbers || plan == ValuePlan::ratio) {
                                     self->file(node, Use::valueNumbers,
                                                self->sendAhead(node.app->bus, node.path, getValueNumbers(), t));
                                   }
                                 }));
}

void aheadOfChildren(Backend& backend, const Node& node, const Reply& children) {
  if (node.depth + 1 > kDeepestAhead) return;
  bool isApp = node.path == kRootPath;
  for (const auto& [bus, path] : referencesOf(children)) {
    // A child that is one of its own ancestors leads round the same nodes
    // again: the walk stops there, and so do reads ahead.
    if (bus != node.app->bus || reachedThrough(node, path)) continue;
    Node child = childNode(node, path, isApp);
    markInsideElement(child, node, backend.generation());
    if (backend.hasPending(child, Use::role) || backend.hasPending(child, Use::children)) continue;
    backend.startAhead(child);
  }
}

void readNodeAhead(Backend& backend, const Node& node) {
  float t = timeoutOf(node, 0);
  Backend* self = &backend;
  auto token = backend.token();
  // What the walk's list of the app tells is not asked for.
  ReplyRef role = fromItems(node, Use::role, backend.generation());
  ReplyRef children = fromItems(node, Use::children, backend.generation());
  if (role) {
    int listedRole = roleOf(*role).value_or(0);
    if (!mayBeActionable(listedRole) || textInsideElement(node, listedRole)) {
      backend.notAnElement();
    } else if (!backend.hasPending(node, Use::position)) {
      readExtentsAhead(backend, node);
    }
  } else {
    backend.file(node, Use::role,
                 backend.sendAhead(node.app->bus, node.path, getRole(), t,
                                   [self, token, node, generation = backend.generation()](Reply& r) {
                                     if (!token.alive() || self->generation() != generation) return;
                                     if (auto role = roleOf(r)) {
                                       aheadOfRole(*self, node, *role);
                                     } else {
                                       self->notAnElement();
                                     }
                                   }));
  }
  if (children) {
    aheadOfChildren(backend, node, *children);
    return;
  }
  backend.file(node, Use::children,
               backend.sendChildren(node, listedChildCount(node, backend.generation()), t, true,
                                    [self, token, node](Reply& r) {
                                      if (token.alive() && r.value) aheadOfChildren(*self, node, r);
                                    }));
}

void AtspiElement::readAhead(const std::vector<std::string>& attributes) {
  resolve();
  Reading reading;
  if (!node_.app) return;
  float t = timeout();
  // What this element read or reads ahead already is not asked for again.
  auto wanted = [&](Use use) {
    return !held(use) && !backend_->hasPending(node_, use) && !fromItems(node_, use, backend_->generation());
  };
  // Within a request the element holds what it reads; outside one, the
  // answer waits for its one read.
  auto keep = [&](Use use, ReplyRef reply) {
    if (backend_->deadline()) {
      hold(use, std::move(reply));
    } else {
      backend_->file(node_, use, std::move(reply));
    }
  };
  auto send = [&](Use use, Call call) {
    if (wanted(use)) keep(use, backend_->sendAhead(node_.app->bus, node_.path, std::move(call), t));
  };
  Backend* self = backend_.get();
  auto token = backend_->token();
  Node node = node_;
  auto roleThen = [&](void (*then)(Backend&, const Node&, int)) {
    ReplyRef known = held(Use::role);
    if (!known) known = fromItems(node_, Use::role, backend_->generation());
    if (!known && (known = backend_->take(node_, Use::role))) keep(Use::role, known);
    if (known && known->done) {
      if (auto role = roleOf(*known)) then(*backend_, node_, *role);
      return;
    }
    if (known) {
      // The role is on its way: what follows it goes out when it arrives.
      known->then = [before = std::move(known->then), self, token, node, then,
                     generation = backend_->generation()](Reply& r) {
        if (before) before(r);
        if (!token.alive() || self->generation() != generation) return;
        if (auto role = roleOf(r)) then(*self, node, *role);
      };
      return;
    }
    keep(Use::role, backend_->sendAhead(node_.app->bus, node_.path, getRole(), t,
                                        [self, token, node, then, generation = backend_->generation()](Reply& r) {
                                          if (!token.alive() || self->generation() != generation) return;
                                          if (auto role = roleOf(r)) then(*self, node, *role);
                                        }));
  };
  for (const auto& attribute : attributes) {
    if (attribute == kAttrRole) {
      roleThen(&aheadOfRoleContext);
    } else if (attribute == kAttrPosition) {
      send(Use::position, getExtents());
      send(Use::positionState, getState());
    } else if (attribute == kAttrTitle) {
      send(Use::name, getProperty(kAccessible, "Name"));
      // A listed name that gives no title: the title is looked for among its
      // labels, asked for now.
      if (ReplyRef listed = fromItems(node_, Use::name, backend_->generation())) {
        std::string cleaned = cleanedTitle(stringProperty(*listed).value_or(""), titleToolkit());
        bool blank = cleaned.find_first_not_of(" \t\n\r") == std::string::npos;
        if ((blank || isPlaceholderTitle(cleaned, titleToolkit())) && !backend_->hasPending(node_, Use::labelRelations)) {
          backend_->file(node_, Use::labelRelations, backend_->sendAhead(node_.app->bus, node_.path, getRelationSet(), t));
        }
      }
    } else if (attribute == kAttrDescription) {
      send(Use::description, getProperty(kAccessible, "Description"));
    } else if (attribute == kAttrEnabled) {
      send(Use::enabled, getState());
    } else if (attribute == kAttrValue) {
      roleThen(&aheadOfValue);
    } else {
      readAheadMenu(attribute);
    }
  }
}

}  // namespace velmiro::platform::accessibility::atspi
