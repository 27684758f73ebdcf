// The focus: an app's focused window and element, whether it is in front, and
// making a window its app's focused one.
#include "platform/accessibility/atspi_focus.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "platform/accessibility/atspi_element.h"
#include "platform/accessibility/atspi_roles.h"
#include "platform/accessibility/ax_names.h"

namespace velmiro::platform::accessibility::atspi {

std::optional<std::size_t> focusedAmong(const std::vector<std::optional<std::uint32_t>>& windows,
                                        std::optional<std::uint32_t> active,
                                        const std::vector<std::uint32_t>& stacking) {
  auto indexOf = [&](std::uint32_t number) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (windows[i] == number) return i;
    }
    return std::nullopt;
  };
  if (active && *active != 0) {
    if (auto i = indexOf(*active)) return i;
  }
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    if (auto i = indexOf(*it)) return i;
  }
  return std::nullopt;
}

namespace {

std::ptrdiff_t positionOf(const std::vector<std::uint32_t>& order, std::uint32_t window) {
  auto it = std::find(order.begin(), order.end(), window);
  return it == order.end() ? -1 : it - order.begin();
}

// Polls the stacking order until the test holds or the time is up.
bool stackedWithin(WindowSystem& windows, std::chrono::milliseconds limit,
                   const std::function<bool(const std::vector<std::uint32_t>&)>& test) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (test(windows.stackingOrder())) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

bool restackAbove(WindowSystem& windows, std::uint32_t window, std::uint32_t sibling,
                  std::chrono::milliseconds limit) {
  auto above = [&](const std::vector<std::uint32_t>& order) {
    auto w = positionOf(order, window);
    auto s = positionOf(order, sibling);
    return w >= 0 && s >= 0 && w > s;
  };
  auto before = windows.stackingOrder();
  if (above(before)) return true;
  auto s = positionOf(before, sibling);
  if (s < 0 || positionOf(before, window) < 0) return false;
  // What lies above the sibling now, bottom to top, stays above the window.
  std::vector<std::uint32_t> over;
  for (auto i = static_cast<std::size_t>(s) + 1; i < before.size(); ++i) {
    if (before[i] != window) over.push_back(before[i]);
  }
  if (!windows.restackWindow(window, sibling)) return false;
  // The manager restacks when it reads the request; what asks next (is the
  // window now the app's focused one?) must see the outcome.
  if (!stackedWithin(windows, limit, above)) return false;
  auto overStaysOver = [&](const std::vector<std::uint32_t>& order) {
    auto w = positionOf(order, window);
    std::ptrdiff_t last = w;
    for (auto o : over) {
      auto p = positionOf(order, o);
      if (p < 0) continue;  // gone meanwhile
      if (p < last) return false;
      last = p;
    }
    return true;
  };
  if (overStaysOver(windows.stackingOrder())) return true;
  // Some managers (openbox) raise the window to the top whatever the sibling:
  // the windows that were above the sibling are raised again in their order,
  // which gives the order the request asked for. None of them gets the focus.
  for (auto o : over) windows.restackWindow(o);
  return stackedWithin(windows, limit, overStaysOver);
}

// ---- The element's focus ----
//
// The focused window of an app is the one of its windows that is the active
// window, else its topmost. Its focused element is the first with the focused
// state in the element list's order (GTK 4 keeps that state while its window
// is inactive; GTK 3 and Qt drop it). The app is in front when it owns the
// active window.

AxResult<Value> AtspiElement::focusAttribute(const std::string& attribute) {
  bool isApp = node_.path == kRootPath;
  if (attribute == kAttrFrontmost) {
    if (!isApp) return {AxError::attributeUnsupported, {}};
    return frontmost();
  }
  if (attribute == kAttrFocusedWindow) {
    if (!isApp) return {AxError::attributeUnsupported, {}};
    auto window = focusedWindow();
    if (!window) return {AxError::noValue, {}};
    return ok(Value(ElementRef(window)));
  }
  if (attribute == kAttrFocusedUIElement) {
    if (!isApp) return {AxError::attributeUnsupported, {}};
    auto window = focusedWindow();
    if (!window) return {AxError::noValue, {}};
    auto found = window->firstFocused();
    if (!found) return {AxError::noValue, {}};
    return ok(Value(found));
  }
  if (attribute == kAttrMain) {
    auto role = rawRole(Use::role);
    if (!role.value) return {role.error, {}};
    if (isApp || !actsAsWindow(*role.value)) return {AxError::attributeUnsupported, {}};
    auto focused = appNode().focusedWindow();
    return ok(Value(focused && focused->sameElement(*this)));
  }
  return {AxError::attributeUnsupported, {}};
}

AxResult<Value> AtspiElement::frontmost() {
  WindowSystem& system = backend_->windows();
  auto active = system.activeWindow();
  return ok(Value(active && system.windowOwner(*active) == std::optional<pid_t>(pid_)));
}

// The app element of this element's app.
AtspiElement AtspiElement::appNode() {
  Node root;
  root.app = node_.app;
  root.path = kRootPath;
  return AtspiElement(backend_, std::move(root), pid_);
}

std::shared_ptr<AtspiElement> AtspiElement::focusedWindow() {
  auto listed = windows();
  if (!listed.value) return nullptr;
  std::vector<std::shared_ptr<AtspiElement>> windows;
  std::vector<std::optional<std::uint32_t>> numbers;
  for (const auto& element : std::get<std::vector<ElementRef>>(*listed.value)) {
    auto window = std::dynamic_pointer_cast<AtspiElement>(element);
    if (!window) continue;
    windows.push_back(window);
    numbers.push_back(window->windowNumber());
  }
  WindowSystem& system = backend_->windows();
  auto index = focusedAmong(numbers, system.activeWindow(), system.stackingOrder());
  if (!index) return nullptr;
  return windows[*index];
}

// The node that holds the focus under this one (itself included): the first
// node in pre-order with the focused state, or, where its descendants have
// the state too (Qt gives it to every ancestor of the focused widget), the
// deepest of them; a focused page tab (Qt's current tab has the state) only
// where no other node has it. Within the element list's caps: 6000 nodes, 59
// levels below.
// Each node's state and children are asked for when its parent's children
// arrive, so the walk waits about once per level, not once per node.
ElementRef AtspiElement::firstFocused() {
  constexpr int kNodeBudget = 6000;
  constexpr int kDeepestLevel = 59;
  // GTK 3 gives an element the focused state only while its window is the
  // active one, as the window's own state says: an inactive window's tree
  // holds no focus, and is not walked for one.
  if (titleToolkit() == TitleToolkit::gtk3) {
    auto states = statesOf(*sendNow(getState()));
    if (states && !hasState(*states, ATSPI_STATE_ACTIVE)) return nullptr;
  }
  struct Pending {
    Node node;
    int level = 0;
    ReplyRef state;
    ReplyRef children;
  };
  float t = timeout();
  int asked = 0;
  auto ask = [&](Pending& p) {
    p.state = backend_->sendAhead(node_.app->bus, p.node.path, getState(), t);
    if (p.level < kDeepestLevel) p.children = backend_->sendAhead(node_.app->bus, p.node.path, getChildren(), t);
    ++asked;
  };
  std::vector<Pending> stack;
  stack.push_back({node_, 0, nullptr, nullptr});
  ask(stack.back());
  // A node listed again (a tree that leads back into itself) is not visited
  // again.
  std::set<std::string> seen{node_.path};
  int visited = 0;
  ElementRef found;
  ElementRef pageTab;
  int foundLevel = 0;
  int sinceFound = 0;
  constexpr int kBelowFocusLevels = 6;
  constexpr int kBelowFocusNodes = 300;
  while (!stack.empty() && visited < kNodeBudget) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    ++visited;
    // Nodes past the budget of asks made ahead are asked for when reached.
    if (!p.state) ask(p);
    backend_->wait(*p.state);
    if (auto states = statesOf(*p.state); states && hasState(*states, ATSPI_STATE_FOCUSED)) {
      auto element = makeElement(backend_, p.node);
      auto* node = dynamic_cast<AtspiElement*>(element.get());
      if (node && node->rawRole(Use::role).value == std::optional<int>(ATSPI_ROLE_PAGE_TAB)) {
        if (!pageTab) pageTab = element;
      } else {
        // Only its own subtree may hold a deeper focus, and only near it (a
        // focused list's rows are not walked through).
        found = element;
        foundLevel = p.level;
        sinceFound = 0;
        stack.clear();
      }
    }
    if (found && (++sinceFound > kBelowFocusNodes || p.level >= foundLevel + kBelowFocusLevels)) continue;
    if (!p.children) continue;
    backend_->wait(*p.children);
    std::vector<Pending> children;
    for (const auto& [bus, path] : referencesOf(*p.children)) {
      if (bus != node_.app->bus || !seen.insert(path).second) continue;
      Pending child{childNode(p.node, path, p.node.path == kRootPath), p.level + 1, nullptr, nullptr};
      if (asked < kNodeBudget) ask(child);
      children.push_back(std::move(child));
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return found ? found : pageTab;
}

// Whether the window this element is in is the window manager's active
// window. A window that cannot be paired with its display server window (GTK 3
// leaves some unnamed) counts as active while its app owns the active window.
bool AtspiElement::windowIsActive() {
  WindowSystem& system = backend_->windows();
  auto active = system.activeWindow();
  if (!active) return false;
  if (auto number = windowNumber()) return *number == *active;
  return system.windowOwner(*active) == std::optional<pid_t>(pid_);
}

// Makes this window the app's focused one among its own windows: stacked
// just above the one that is, without covering other apps' windows.
AxError AtspiElement::writeMain(const Value& value) {
  auto* on = std::get_if<bool>(&value);
  if (!on || !*on) return AxError::attributeUnsupported;
  auto number = windowNumber();
  if (!number) return AxError::cannotComplete;
  auto focused = appNode().focusedWindow();
  if (!focused) return AxError::cannotComplete;
  if (focused->sameElement(*this)) return AxError::success;
  auto sibling = focused->windowNumber();
  if (!sibling) return AxError::cannotComplete;
  return restackAbove(backend_->windows(), *number, *sibling, std::chrono::milliseconds(500))
             ? AxError::success
             : AxError::cannotComplete;
}

}  // namespace velmiro::platform::accessibility::atspi
