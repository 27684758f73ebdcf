// The accessibility of other apps over AT-SPI2, spoken over D-Bus on the
// session's accessibility bus.
//
// Every read is a D-Bus call, and an app answers each in about a millisecond,
// but one call at a time costs a round trip each. So answers are collected
// ahead: when a node's children arrive, each child's role and children are
// asked for at once (and, once a child's role says it may be acted on, its
// extents), and the answers are taken as the walk reaches them. A read whose
// answer is in flight waits for it; each answer serves exactly one read, so no
// value is ever reused. Every call carries the element's messaging time-out (or
// its app's, or 1 s); after one time-out the app counts as not answering and
// later reads fail at once, so an app that stopped costs one time-out per
// request rather than one per node.
//
// Calls complete on a private main context that only these reads iterate, so
// waiting for an answer never runs the program's other work.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <chrono>
#include <algorithm>
#include <cctype>
#include <climits>
#include <deque>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/atspi_focus.h"
#include "platform/accessibility/atspi_roles.h"
#include "platform/accessibility/atspi_windows.h"
#include "platform/accessibility/gtk_menu_model.h"
#include "platform/accessibility/menu_accelerators.h"

namespace velmiro::platform::accessibility {
namespace {

using namespace atspi;

constexpr float kDefaultTimeout = 1.0f;
constexpr const char* kRootPath = ATSPI_DBUS_PATH_ROOT;
constexpr const char* kRegistry = ATSPI_DBUS_NAME_REGISTRY;
constexpr const char* kAccessible = ATSPI_DBUS_INTERFACE_ACCESSIBLE;
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The walk of the element list goes no deeper than this, nor do reads ahead.
constexpr int kDeepestAhead = 60;
// At most this many nodes are read ahead in one run.
constexpr int kAheadBudget = 6000;
constexpr guint kPumpMs = 2;
// Calls read ahead that are in flight at once: enough to keep an app busy, few
// enough that an app answering in about 1 ms reaches the last of them well
// within the call's time-out.
int aheadWindow(float timeout) { return std::clamp(static_cast<int>(timeout * 500), 16, 512); }

// What one read takes its answer for. A call read ahead is filed under the use
// it will serve; the extents call serves both the position and the size read.
enum class Use {
  role,
  roleState,       // the multi-line state of a text role
  roleParentRole,  // the role of a menu's parent
  position,
  size,
  children,
  name,
  description,
  enabled,
  valueRole,
  valueState,
  valueInterfaces,
  valueText,
  valueNumbers,
  // Menus: one action list answers the three shortcut reads; the role tells
  // whether a title is a menu item's.
  menuKeyChar,
  menuKeyCode,
  menuKeyModifiers,
  // Qt lists no key bindings with its actions; each is asked for on its own.
  menuBindingChar,
  menuBindingCode,
  menuBindingModifiers,
  menuTitleRole,
};

struct Reply {
  bool done = false;
  GVariant* value = nullptr;
  GError* error = nullptr;
  // Runs when the answer arrives, on the reads' context.
  std::function<void(Reply&)> then;
  ~Reply() {
    if (value) g_variant_unref(value);
    if (error) g_error_free(error);
  }
};
using ReplyRef = std::shared_ptr<Reply>;

struct App {
  std::string bus;
  pid_t pid = 0;
  bool gtk4 = false;
  float timeout = 0;
  Toolkit toolkit;  // as the app names it; empty when it did not say
};

// The X client window of one accessibility window, found once.
struct WindowPlace {
  bool resolved = false;
  // A window not found yet (its X window not mapped or titled yet) is looked
  // for again, but not on every read.
  std::chrono::steady_clock::time_point lastTry{};
  std::optional<std::uint32_t> number;
  std::optional<Point> origin;  // GTK 4: where the window's extents start
};

struct Node {
  std::shared_ptr<App> app;
  std::string path;
  std::optional<std::string> parentPath;  // the node that listed this one
  std::shared_ptr<WindowPlace> window;     // the window this node was reached from
  int depth = 0;                           // levels below the node that started reads ahead
};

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
  return AxError::cannotComplete;
}

bool timedOut(const GError* error) {
  return error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                   g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                   g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
                   g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY));
}

// One D-Bus call of an accessible object.
struct Call {
  const char* interface;
  const char* method;
  GVariant* parameters;  // floating or null
  const char* replyType;
};

Call getRole() { return {kAccessible, "GetRole", nullptr, "(u)"}; }
Call getState() { return {kAccessible, "GetState", nullptr, "(au)"}; }
Call getChildren() { return {kAccessible, "GetChildren", nullptr, "(a(so))"}; }
Call getProperty(const char* interface, const char* name) {
  return {kProperties, "Get", g_variant_new("(ss)", interface, name), "(v)"};
}
Call getExtents() {
  return {ATSPI_DBUS_INTERFACE_COMPONENT, "GetExtents", g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN),
          "((iiii))"};
}
Call getText() {
  return {ATSPI_DBUS_INTERFACE_TEXT, "GetText", g_variant_new("(ii)", 0, -1), "(s)"};
}
Call getValueNumbers() {
  return {kProperties, "GetAll", g_variant_new("(s)", ATSPI_DBUS_INTERFACE_VALUE), "(a{sv})"};
}
Call getInterfaces() { return {kAccessible, "GetInterfaces", nullptr, "(as)"}; }
Call getActions() { return {ATSPI_DBUS_INTERFACE_ACTION, "GetActions", nullptr, "(a(sss))"}; }

class Backend : public std::enable_shared_from_this<Backend> {
 public:
  Backend() : context_(g_main_context_new()), cancel_(g_cancellable_new()) { connect(); }

  ~Backend() {
    // Calls still in flight end now, so none completes into freed memory.
    if (pump_) g_source_remove(pump_);
    g_cancellable_cancel(cancel_);
    for (auto& q : queued_) {
      if (q.call.parameters) g_variant_unref(g_variant_ref_sink(q.call.parameters));
    }
    queued_.clear();
    while (outstanding_ > 0) g_main_context_iteration(context_, TRUE);
    pending_.clear();
    if (connection_) g_object_unref(connection_);
    g_object_unref(cancel_);
    g_main_context_unref(context_);
  }
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  bool connected() const { return connection_ != nullptr; }

  // Sends a call now; the answer arrives on the reads' context.
  ReplyRef send(const std::string& bus, const std::string& path, Call call, float timeout,
                std::function<void(Reply&)> then = {}) {
    auto reply = std::make_shared<Reply>();
    reply->then = std::move(then);
    dispatch(bus, path, call, timeout, reply, false);
    return reply;
  }

  // A call made ahead of its read. At most aheadWindow() of them are in flight;
  // the rest wait here, so that each call's time-out runs from when the app
  // could start on it, not from behind a long queue of others.
  ReplyRef sendAhead(const std::string& bus, const std::string& path, Call call, float timeout,
                     std::function<void(Reply&)> then = {}) {
    auto reply = std::make_shared<Reply>();
    reply->then = std::move(then);
    if (aheadInFlight_ < aheadWindow(timeout) && queued_.empty()) {
      dispatch(bus, path, call, timeout, reply, true);
    } else {
      queued_.push_back({bus, path, call, timeout, reply});
    }
    return reply;
  }

  // Waits for the answer.
  void wait(Reply& reply, const std::string&) {
    while (!reply.done) g_main_context_iteration(context_, TRUE);
  }

  // The answer read ahead for this use, taken out so that it serves one read.
  ReplyRef take(const Node& node, Use use) {
    auto it = pending_.find(key(node, use));
    if (it == pending_.end()) return nullptr;
    ReplyRef reply = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) pending_.erase(it);
    return reply;
  }

  bool hasPending(const Node& node, Use use) const { return pending_.count(key(node, use)) > 0; }

  void file(const Node& node, Use use, ReplyRef reply) { pending_[key(node, use)].push_back(std::move(reply)); }

  // An action or a write may change what was read ahead: nothing read before it
  // answers a read after it.
  void forgetAhead() { pending_.clear(); }

  // The reply of one call, read ahead or made now.
  ReplyRef fetch(const Node& node, Use use, Call call, float timeout) {
    ReplyRef reply = take(node, use);
    if (!reply) {
      reply = send(node.app->bus, node.path, call, timeout);
    } else if (call.parameters) {
      g_variant_unref(g_variant_ref_sink(call.parameters));
    }
    wait(*reply, node.app->bus);
    return reply;
  }

  bool aheadAllowed() { return ahead_ < kAheadBudget; }
  void countAhead() { ++ahead_; }

  GDBusConnection* connection() { return connection_; }
  GMainContext* context() { return context_; }
  GCancellable* cancellable() { return cancel_; }
  std::map<std::string, std::shared_ptr<App>> apps;

 private:
  using Key = std::tuple<std::string, std::string, Use>;
  static Key key(const Node& node, Use use) { return {node.app->bus, node.path, use}; }

  struct InFlight {
    Backend* backend;
    ReplyRef reply;
    std::string bus;
    bool ahead;
  };

  struct Queued {
    std::string bus;
    std::string path;
    Call call;
    float timeout;
    ReplyRef reply;
  };

  void dispatch(const std::string& bus, const std::string& path, Call call, float timeout,
                const ReplyRef& reply, bool ahead) {
    if (!connection_ || dead_.count(bus)) {
      if (call.parameters) g_variant_unref(g_variant_ref_sink(call.parameters));
      reply->error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "not answering");
      finish(*reply);
      return;
    }
    ++outstanding_;
    if (ahead) ++aheadInFlight_;
    // While the program waits for something else (a capture), answers read ahead
    // are taken in on its main loop, so that the reads after it find them there.
    if (ahead && !pump_) pump_ = g_timeout_add(kPumpMs, &Backend::pump, this);
    g_main_context_push_thread_default(context_);
    g_dbus_connection_call(connection_, bus.c_str(), path.c_str(), call.interface, call.method,
                           call.parameters, G_VARIANT_TYPE(call.replyType), G_DBUS_CALL_FLAGS_NONE,
                           static_cast<int>(std::lround(timeout * 1000)), cancel_, &Backend::answered,
                           new InFlight{this, reply, bus, ahead});
    g_main_context_pop_thread_default(context_);
  }

  void finish(Reply& reply) {
    reply.done = true;
    if (reply.then && !g_cancellable_is_cancelled(cancel_)) {
      auto then = std::move(reply.then);
      reply.then = nullptr;
      then(reply);
    }
  }

  static gboolean pump(gpointer data) {
    auto* self = static_cast<Backend*>(data);
    while (g_main_context_iteration(self->context_, FALSE)) {
    }
    if (self->outstanding_ > 0) return G_SOURCE_CONTINUE;
    self->pump_ = 0;
    return G_SOURCE_REMOVE;
  }

  static void answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<InFlight> call(static_cast<InFlight*>(data));
    Backend* self = call->backend;
    --self->outstanding_;
    if (call->ahead) --self->aheadInFlight_;
    Reply& reply = *call->reply;
    reply.value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &reply.error);
    // One time-out and the app counts as not answering: later calls fail at once.
    if (timedOut(reply.error)) self->dead_.insert(call->bus);
    if (g_cancellable_is_cancelled(self->cancel_)) {
      reply.done = true;
      return;
    }
    self->finish(reply);
    while (!self->queued_.empty() && self->aheadInFlight_ < aheadWindow(self->queued_.front().timeout)) {
      Queued next = std::move(self->queued_.front());
      self->queued_.pop_front();
      self->dispatch(next.bus, next.path, next.call, next.timeout, next.reply, true);
    }
  }

  void connect() {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
      g_clear_error(&error);
      return;
    }
    GVariant* address = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(session);
    if (!address) {
      g_clear_error(&error);
      return;
    }
    const char* text = nullptr;
    g_variant_get(address, "(&s)", &text);
    connection_ = g_dbus_connection_new_for_address_sync(
        text,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_variant_unref(address);
    g_clear_error(&error);
  }

  GMainContext* context_;
  GCancellable* cancel_;
  GDBusConnection* connection_ = nullptr;
  int outstanding_ = 0;
  int aheadInFlight_ = 0;
  guint pump_ = 0;
  std::deque<Queued> queued_;
  int ahead_ = 0;
  std::set<std::string> dead_;
  std::map<Key, std::deque<ReplyRef>> pending_;
};

float timeoutOf(const Node& node, float own) {
  if (own > 0) return own;
  if (node.app && node.app->timeout > 0) return node.app->timeout;
  return kDefaultTimeout;
}

std::optional<int> roleOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  guint32 role = 0;
  g_variant_get(reply.value, "(u)", &role);
  return static_cast<int>(role);
}

std::optional<std::uint64_t> statesOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  GVariant* list = g_variant_get_child_value(reply.value, 0);
  std::uint64_t states = 0;
  gsize n = g_variant_n_children(list);
  for (gsize i = 0; i < n && i < 2; ++i) {
    guint32 word = 0;
    g_variant_get_child(list, i, "u", &word);
    states |= static_cast<std::uint64_t>(word) << (32 * i);
  }
  g_variant_unref(list);
  return states;
}

bool hasState(std::uint64_t states, AtspiStateType state) {
  return (states >> static_cast<int>(state)) & 1u;
}

// (bus, path) pairs of an a(so) answer.
std::vector<std::pair<std::string, std::string>> referencesOf(GVariant* list) {
  std::vector<std::pair<std::string, std::string>> refs;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* bus = nullptr;
  const char* path = nullptr;
  while (g_variant_iter_next(&iter, "(&s&o)", &bus, &path)) refs.emplace_back(bus, path);
  return refs;
}

std::optional<std::string> stringProperty(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(reply.value, "(v)", &inner);
  std::optional<std::string> text;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(inner, nullptr);
  g_variant_unref(inner);
  return text;
}

std::optional<Rect> extentsOf(const Reply& reply) {
  if (!reply.value) return std::nullopt;
  gint32 x = 0, y = 0, w = 0, h = 0;
  g_variant_get(reply.value, "((iiii))", &x, &y, &w, &h);
  // GTK 3 answers items that are not showing with this point: no frame.
  if (x == INT_MIN && y == INT_MIN) return std::nullopt;
  return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w),
              static_cast<double>(h)};
}

class AtspiElement;
ElementRef makeElement(const std::shared_ptr<Backend>& backend, Node node);

// Reads ahead: the role and children of a node, and what its role needs next.
void readAhead(const std::shared_ptr<Backend>& backend, const Node& node);

void aheadOfRole(const std::shared_ptr<Backend>& backend, const Node& node, int role) {
  float t = timeoutOf(node, 0);
  if (mayBeActionable(role) && !backend->hasPending(node, Use::position)) {
    ReplyRef extents = backend->sendAhead(node.app->bus, node.path, getExtents(), t);
    backend->file(node, Use::position, extents);
    backend->file(node, Use::size, extents);
  }
  if (roleNeedsState(role) && !backend->hasPending(node, Use::roleState)) {
    backend->file(node, Use::roleState, backend->sendAhead(node.app->bus, node.path, getState(), t));
  }
  if (roleNeedsParent(role) && node.parentPath && !backend->hasPending(node, Use::roleParentRole)) {
    backend->file(node, Use::roleParentRole, backend->sendAhead(node.app->bus, *node.parentPath, getRole(), t));
  }
}

std::set<std::string> interfacesOf(const Reply& reply) {
  std::set<std::string> names;
  if (!reply.value) return names;
  GVariant* list = g_variant_get_child_value(reply.value, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) names.insert(name);
  g_variant_unref(list);
  return names;
}

// Which read gives the value of an element (after its role and interfaces). An
// interface is asked about only when the element lists it: some toolkits (Qt)
// end the process on a property read of an interface the object lacks.
enum class ValuePlan { none, text, numbers, ratio };
ValuePlan valuePlan(int role, const std::set<std::string>& interfaces) {
  bool text = interfaces.count(ATSPI_DBUS_INTERFACE_TEXT) > 0;
  bool value = interfaces.count(ATSPI_DBUS_INTERFACE_VALUE) > 0;
  if (isPasswordRole(role)) return ValuePlan::none;
  if (isScrollBarRole(role)) return value ? ValuePlan::ratio : ValuePlan::none;
  if (isTextValueRole(role) && text) return ValuePlan::text;
  if (value) return ValuePlan::numbers;
  return ValuePlan::none;
}

// What the role read needs besides the role.
void aheadOfRoleContext(const std::shared_ptr<Backend>& backend, const Node& node, int role) {
  float t = timeoutOf(node, 0);
  if (roleNeedsState(role)) {
    backend->file(node, Use::roleState, backend->sendAhead(node.app->bus, node.path, getState(), t));
  }
  if (roleNeedsParent(role) && node.parentPath) {
    backend->file(node, Use::roleParentRole, backend->sendAhead(node.app->bus, *node.parentPath, getRole(), t));
  }
}

// The one call the value read makes after the role; never a password's text.
void aheadOfValue(const std::shared_ptr<Backend>& backend, const Node& node, int role) {
  float t = timeoutOf(node, 0);
  if (isPasswordRole(role)) return;
  if (isCheckRole(role)) {
    backend->file(node, Use::valueState, backend->sendAhead(node.app->bus, node.path, getState(), t));
    return;
  }
  std::weak_ptr<Backend> weak = backend;
  backend->file(node, Use::valueInterfaces,
                backend->sendAhead(node.app->bus, node.path, getInterfaces(), t, [weak, node, role, t](Reply& r) {
                  auto b = weak.lock();
                  if (!b || !r.value) return;
                  auto plan = valuePlan(role, interfacesOf(r));
                  if (plan == ValuePlan::text) {
                    b->file(node, Use::valueText, b->sendAhead(node.app->bus, node.path, getText(), t));
                  } else if (plan == ValuePlan::numbers || plan == ValuePlan::ratio) {
                    b->file(node, Use::valueNumbers, b->sendAhead(node.app->bus, node.path, getValueNumbers(), t));
                  }
                }));
}

Node childNode(const Node& parent, const std::string& path, bool parentIsApp) {
  Node child;
  child.app = parent.app;
  child.path = path;
  child.parentPath = parent.path;
  child.depth = parent.depth + 1;
  // The app's children are its windows; GTK 4 measures extents from each.
  child.window = parentIsApp ? std::make_shared<WindowPlace>() : parent.window;
  return child;
}

void aheadOfChildren(const std::shared_ptr<Backend>& backend, const Node& node, GVariant* value) {
  if (node.depth + 1 > kDeepestAhead) return;
  GVariant* list = g_variant_get_child_value(value, 0);
  bool isApp = node.path == kRootPath;
  for (const auto& [bus, path] : referencesOf(list)) {
    if (bus != node.app->bus || !backend->aheadAllowed()) continue;
    Node child = childNode(node, path, isApp);
    if (backend->hasPending(child, Use::role)) continue;
    backend->countAhead();
    readAhead(backend, child);
  }
  g_variant_unref(list);
}

void readAhead(const std::shared_ptr<Backend>& backend, const Node& node) {
  float t = timeoutOf(node, 0);
  std::weak_ptr<Backend> weak = backend;
  backend->file(node, Use::role, backend->sendAhead(node.app->bus, node.path, getRole(), t, [weak, node](Reply& r) {
    auto b = weak.lock();
    if (auto role = roleOf(r); b && role) aheadOfRole(b, node, *role);
  }));
  backend->file(node, Use::children,
                backend->sendAhead(node.app->bus, node.path, getChildren(), t, [weak, node](Reply& r) {
                  auto b = weak.lock();
                  if (b && r.value) aheadOfChildren(b, node, r.value);
                }));
}

Call getKeyBinding(int index) {
  return {ATSPI_DBUS_INTERFACE_ACTION, "GetKeyBinding", g_variant_new("(i)", index), "(s)"};
}

// The index of the press action among an element's actions ("click", "press",
// "activate" or "toggle", the first of them) and the key binding listed with
// it; index -1 when there is none.
std::pair<int, std::string> pressBinding(const Reply& reply) {
  if (!reply.value) return {-1, {}};
  GVariant* list = g_variant_get_child_value(reply.value, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char *name = nullptr, *description = nullptr, *keys = nullptr;
  std::pair<int, std::string> found{-1, {}};
  for (int i = 0; found.first < 0 && g_variant_iter_next(&iter, "(&s&s&s)", &name, &description, &keys); ++i) {
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "click" || lower == "press" || lower == "activate" || lower == "toggle") found = {i, keys};
  }
  g_variant_unref(list);
  return found;
}

class AtspiElement final : public Element {
 public:
  AtspiElement(std::shared_ptr<Backend> backend, Node node, pid_t pid)
      : backend_(std::move(backend)), node_(std::move(node)), pid_(pid) {}

  const Node& node() const { return node_; }

  AxResult<Value> copyAttributeValue(const std::string& attribute) override {
    if (!node_.app) return {AxError::cannotComplete, {}};
    if (attribute == "AXRole") return text(axRoleOf(Use::role));
    if (attribute == "AXTitle") return text(menuTitle(stringRead(Use::name, "Name")));
    if (attribute == "AXDescription") return text(stringRead(Use::description, "Description"));
    if (attribute == "AXEnabled") {
      auto reply = fetch(Use::enabled, getState());
      auto states = statesOf(*reply);
      if (!states) return {errorOf(reply->error), {}};
      return ok(Value(hasState(*states, ATSPI_STATE_SENSITIVE)));
    }
    if (attribute == "AXPosition" || attribute == "AXSize") {
      bool position = attribute == "AXPosition";
      auto frame = frameOf(position ? Use::position : Use::size);
      if (!frame.value) return {frame.error, {}};
      if (position) return ok(Value(GeometryValue(Point{frame.value->x, frame.value->y})));
      return ok(Value(GeometryValue(Size{frame.value->width, frame.value->height})));
    }
    if (attribute == "AXChildren") {
      auto children = childrenOf(Use::children);
      if (!children.value) return {children.error, {}};
      return ok(Value(std::move(*children.value)));
    }
    if (attribute == "AXParent") return parent();
    if (attribute == "AXValue") return value();
    if (attribute == "AXWindows") return windows();
    if (attribute == "AXSelected") return selected();
    if (attribute == "AXVerticalScrollBar") return verticalScrollBar();

    if (attribute == "AXSelectedTextRange" || attribute == "AXNumberOfCharacters") return textAttribute(attribute);

    if (attribute == "AXMenuBar" || attribute.rfind("AXMenuItem", 0) == 0) return menuAttribute(attribute);

    if (attribute == "AXFocusedWindow" || attribute == "AXFocusedUIElement" || attribute == "AXFrontmost" ||
        attribute == "AXMain") {
      return focusAttribute(attribute);
    }

    return {AxError::attributeUnsupported, {}};
  }

  AxError setAttributeValue(const std::string& attribute, const Value& value) override {
    if (!node_.app) return AxError::cannotComplete;
    backend_->forgetAhead();
    return write(attribute, value);
  }

  AxResult<Value> copyParameterizedAttributeValue(const std::string& attribute,
                                                  const Value& parameter) override {
    if (!node_.app) return {AxError::cannotComplete, {}};
    return textQuery(attribute, parameter);
  }

  ElementRef elementAtPosition(Point point) override {
    if (!node_.app || node_.path != kRootPath) return nullptr;
    return hitTest(point);
  }

  AxResult<std::vector<std::string>> copyActionNames() override {
    if (!node_.app) return {AxError::cannotComplete, {}};
    auto role = rawRole(Use::role);
    if (role.value && isWindowRole(*role.value)) {
      std::vector<std::string> names;
      if (restackSupported()) names.push_back("AXRaise");
      return {AxError::success, names};
    }
    std::vector<std::string> names;
    for (const auto& [name, index] : inputActions()) names.push_back(name);
    return {AxError::success, names};
  }

  AxError performAction(const std::string& action) override {
    if (!node_.app) return AxError::cannotComplete;
    backend_->forgetAhead();
    if (action == "AXRaise") {
      auto role = rawRole(Use::role);
      if (!role.value) return role.error;
      if (!isWindowRole(*role.value)) return AxError::actionUnsupported;
      auto number = windowNumber();
      if (!number) return AxError::cannotComplete;
      return restackWindow(*number) ? AxError::success : AxError::actionUnsupported;
    }
    for (const auto& [name, index] : inputActions()) {
      if (name == action) return doAction(index);
    }
    return AxError::actionUnsupported;
  }

  AxError setMessagingTimeout(float seconds) override {
    if (!(seconds >= 0)) return AxError::illegalArgument;
    if (node_.app && node_.path == kRootPath) {
      node_.app->timeout = seconds;
    } else {
      timeout_ = seconds;
    }
    return AxError::success;
  }

  std::optional<pid_t> pid() override { return pid_; }

  void readAhead(const std::vector<std::string>& attributes) override {
    if (!node_.app) return;
    float t = timeout();
    auto send = [&](Use use, Call call) {
      backend_->file(node_, use, backend_->sendAhead(node_.app->bus, node_.path, call, t));
    };
    std::weak_ptr<Backend> weak = backend_;
    Node node = node_;
    for (const auto& attribute : attributes) {
      if (attribute == "AXRole") {
        backend_->file(node_, Use::role, backend_->sendAhead(node_.app->bus, node_.path, getRole(), t, [weak, node](Reply& r) {
          auto b = weak.lock();
          if (auto role = roleOf(r); b && role) aheadOfRoleContext(b, node, *role);
        }));
      } else if (attribute == "AXPosition") {
        ReplyRef extents = backend_->sendAhead(node_.app->bus, node_.path, getExtents(), t);
        backend_->file(node_, Use::position, extents);
        backend_->file(node_, Use::size, extents);
      } else if (attribute == "AXTitle") {
        send(Use::name, getProperty(kAccessible, "Name"));
      } else if (attribute == "AXDescription") {
        send(Use::description, getProperty(kAccessible, "Description"));
      } else if (attribute == "AXEnabled") {
        send(Use::enabled, getState());
      } else if (attribute == "AXValue") {
        backend_->file(node_, Use::valueRole, backend_->sendAhead(node_.app->bus, node_.path, getRole(), t, [weak, node](Reply& r) {
          auto b = weak.lock();
          if (auto role = roleOf(r); b && role) aheadOfValue(b, node, *role);
        }));
      } else {
        readAheadMenu(attribute);
      }
    }
  }

  bool sameElement(const Element& other) const override {
    auto* o = dynamic_cast<const AtspiElement*>(&other);
    if (!o) return false;
    if (!node_.app || !o->node_.app) return this == o;
    return node_.app->bus == o->node_.app->bus && node_.path == o->node_.path;
  }

  // The X window of this accessibility window, and for GTK 4 where its extents
  // start; found once per element tree.
  std::optional<std::uint32_t> windowNumber() {
    auto place = placeOf();
    if (!place) return std::nullopt;
    return place->number;
  }

 private:
  template <class T>
  struct Read {
    AxError error = AxError::noValue;
    std::optional<T> value;
  };

  static AxResult<Value> ok(Value v) { return {AxError::success, std::move(v)}; }
  static AxResult<Value> text(const Read<std::string>& r) {
    if (!r.value) return {r.error, {}};
    return ok(Value(*r.value));
  }

  float timeout() const { return timeoutOf(node_, timeout_); }

  ReplyRef fetch(Use use, Call call) { return backend_->fetch(node_, use, call, timeout()); }

  ReplyRef sendNow(Call call) {
    auto reply = backend_->send(node_.app->bus, node_.path, call, timeout());
    backend_->wait(*reply, node_.app->bus);
    return reply;
  }

  ReplyRef sendTo(const std::string& path, Call call) {
    auto reply = backend_->send(node_.app->bus, path, call, timeout());
    backend_->wait(*reply, node_.app->bus);
    return reply;
  }

  Read<int> rawRole(Use use) {
    auto reply = fetch(use, getRole());
    auto role = roleOf(*reply);
    if (!role) return {errorOf(reply->error), {}};
    return {AxError::success, role};
  }

  Read<std::string> axRoleOf(Use use) {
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

  bool parentIsMenuBar() {
    ReplyRef reply = backend_->take(node_, Use::roleParentRole);
    if (reply) {
      backend_->wait(*reply, node_.app->bus);
    } else {
      // The node that listed this one, as the read ahead asks; else the Parent.
      auto parentPath = node_.parentPath ? node_.parentPath : parentReference();
      if (!parentPath) return false;
      reply = sendTo(*parentPath, getRole());
    }
    auto role = roleOf(*reply);
    return role && isMenuBarRole(*role);
  }

  bool hasTextChild() {
    auto reply = sendNow(getChildren());
    if (!reply->value) return false;
    GVariant* list = g_variant_get_child_value(reply->value, 0);
    std::vector<ReplyRef> roles;
    for (const auto& [bus, path] : referencesOf(list)) {
      if (bus == node_.app->bus) roles.push_back(backend_->send(bus, path, getRole(), timeout()));
    }
    g_variant_unref(list);
    bool found = false;
    for (auto& r : roles) {
      backend_->wait(*r, node_.app->bus);
      if (auto role = roleOf(*r); role && takesText(*role)) found = true;
    }
    return found;
  }

  std::optional<std::string> parentReference() {
    auto reply = sendNow(getProperty(kAccessible, "Parent"));
    if (!reply->value) return std::nullopt;
    GVariant* inner = nullptr;
    g_variant_get(reply->value, "(v)", &inner);
    std::optional<std::string> path;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE("(so)"))) {
      const char* bus = nullptr;
      const char* p = nullptr;
      g_variant_get(inner, "(&s&o)", &bus, &p);
      if (node_.app->bus == bus && std::string(p) != ATSPI_DBUS_PATH_NULL) path = p;
    }
    g_variant_unref(inner);
    return path;
  }

  Read<std::string> stringRead(Use use, const char* property) {
    auto reply = fetch(use, getProperty(kAccessible, property));
    auto text = stringProperty(*reply);
    if (!text) return {errorOf(reply->error), {}};
    return {AxError::success, text};
  }

  std::shared_ptr<WindowPlace> placeOf() {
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
        auto reply = sendTo(path, getProperty(kAccessible, "Parent"));
        if (!reply->value) return place;
        GVariant* inner = nullptr;
        g_variant_get(reply->value, "(v)", &inner);
        std::string parentPath;
        if (g_variant_is_of_type(inner, G_VARIANT_TYPE("(so)"))) {
          const char* b = nullptr;
          const char* p = nullptr;
          g_variant_get(inner, "(&s&o)", &b, &p);
          parentPath = p;
        }
        g_variant_unref(inner);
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
    auto clients = clientWindowsOf(pid_);
    auto match = matchClientWindow(clients, *name, *extents, node_.app->gtk4);
    if (!match) return place;
    place->resolved = true;
    place->number = clients[*match].id;
    if (node_.app->gtk4) {
      place->origin = gtk4Origin(clients[*match], Size{extents->standardWidth(), extents->standardHeight()});
    }
    return place;
  }

  Read<Rect> frameOf(Use use) {
    bool sizeAhead = use == Use::position && backend_->hasPending(node_, Use::size);
    bool positionAhead = backend_->hasPending(node_, Use::position);
    auto reply = fetch(use, getExtents());
    // The frame is one read of position and size: a position asked for now
    // answers the size read that follows it.
    if (use == Use::position && !positionAhead && !sizeAhead) backend_->file(node_, Use::size, reply);
    auto extents = extentsOf(*reply);
    if (!extents) return {reply->value ? AxError::noValue : errorOf(reply->error), {}};
    if (node_.app->gtk4) {
      // GTK 4 measures from its window whatever coordinates are asked for.
      auto place = placeOf();
      if (!place || !place->origin) return {AxError::noValue, {}};
      extents->x += place->origin->x;
      extents->y += place->origin->y;
    }
    return {AxError::success, extents};
  }

  Read<std::vector<ElementRef>> childrenOf(Use use) {
    bool readAheadAlready = backend_->hasPending(node_, use);
    auto reply = fetch(use, getChildren());
    if (!reply->value) return {errorOf(reply->error), {}};
    // A list read now starts reading ahead below it; one read ahead already
    // started that when it arrived.
    if (!readAheadAlready) {
      Node start = node_;
      start.depth = 0;
      aheadOfChildren(backend_, start, reply->value);
    }
    GVariant* list = g_variant_get_child_value(reply->value, 0);
    std::vector<ElementRef> children;
    bool isApp = node_.path == kRootPath;
    for (const auto& [bus, path] : referencesOf(list)) {
      if (bus != node_.app->bus) continue;  // another app's object (a plug) is not this app's
      Node child = childNode(node_, path, isApp);
      if (!readAheadAlready) child.depth = 1;
      children.push_back(makeElement(backend_, std::move(child)));
    }
    g_variant_unref(list);
    return {AxError::success, std::move(children)};
  }

  AxResult<Value> parent() {
    auto path = parentReference();
    if (!path) return {AxError::noValue, {}};
    Node parent;
    parent.app = node_.app;
    parent.path = *path;
    parent.window = *path == kRootPath ? nullptr : node_.window;
    return ok(Value(makeElement(backend_, std::move(parent))));
  }

  AxResult<Value> windows() {
    auto reply = sendNow(getChildren());
    if (!reply->value) return {errorOf(reply->error), {}};
    GVariant* list = g_variant_get_child_value(reply->value, 0);
    std::vector<std::pair<std::string, ReplyRef>> roles;
    for (const auto& [bus, path] : referencesOf(list)) {
      if (bus == node_.app->bus) roles.emplace_back(path, backend_->send(bus, path, getRole(), timeout()));
    }
    g_variant_unref(list);
    std::vector<ElementRef> windows;
    for (auto& [path, r] : roles) {
      backend_->wait(*r, node_.app->bus);
      if (auto role = roleOf(*r); role && isWindowRole(*role)) {
        windows.push_back(makeElement(backend_, childNode(node_, path, true)));
      }
    }
    return ok(Value(std::move(windows)));
  }

  AxResult<Value> value() {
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
    if (!interfaces->value) return {errorOf(interfaces->error), {}};
    switch (valuePlan(*role.value, interfacesOf(*interfaces))) {
      case ValuePlan::none:
        return {AxError::noValue, {}};
      case ValuePlan::text: {
        auto reply = fetch(Use::valueText, getText());
        if (!reply->value) return {errorOf(reply->error), {}};
        const char* s = nullptr;
        g_variant_get(reply->value, "(&s)", &s);
        if (*s || !node_.app->gtk4) return ok(Value(std::string(s)));
        // GTK 4.8 answers "" for the end offset -1 of "to the end": the text
        // is asked for again up to its character count.
        auto count = intProperty(ATSPI_DBUS_INTERFACE_TEXT, "CharacterCount");
        if (!count || *count <= 0) return ok(Value(std::string()));
        auto whole = sendNow({ATSPI_DBUS_INTERFACE_TEXT, "GetText", g_variant_new("(ii)", 0, *count), "(s)"});
        if (!whole->value) return {errorOf(whole->error), {}};
        g_variant_get(whole->value, "(&s)", &s);
        return ok(Value(std::string(s)));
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

  std::optional<std::tuple<double, double, double>> valueNumbers() {
    auto reply = fetch(Use::valueNumbers, getValueNumbers());
    if (!reply->value) return std::nullopt;
    GVariant* dict = g_variant_get_child_value(reply->value, 0);
    double current = 0, minimum = 0, maximum = 0;
    bool has = g_variant_lookup(dict, "CurrentValue", "d", &current);
    g_variant_lookup(dict, "MinimumValue", "d", &minimum);
    g_variant_lookup(dict, "MaximumValue", "d", &maximum);
    g_variant_unref(dict);
    if (!has) return std::nullopt;
    return std::tuple{current, minimum, maximum};
  }

  // ---- What input needs: actions, writes, text queries and hit tests. ----

  // The app's own actions under the names input asks for: a press is the first
  // "click", "press" or "toggle" ("activate" too for buttons and menu items), a
  // menu the first "showmenu", "menu" or "menu.popup", a confirmation a text's
  // "activate". Each name maps to the action's index.
  std::vector<std::pair<std::string, int>> inputActions() {
    auto reply = sendNow(getActions());
    if (!reply->value) return {};
    std::vector<std::string> raw;
    GVariant* list = g_variant_get_child_value(reply->value, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const char *name = nullptr, *description = nullptr, *keys = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s&s)", &name, &description, &keys)) {
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      raw.push_back(lower);
    }
    g_variant_unref(list);
    auto role = rawRole(Use::role);
    int r = role.value.value_or(ATSPI_ROLE_INVALID);
    bool pressRole = r == ATSPI_ROLE_PUSH_BUTTON || r == ATSPI_ROLE_TOGGLE_BUTTON || r == ATSPI_ROLE_CHECK_BOX ||
                     r == ATSPI_ROLE_RADIO_BUTTON || r == ATSPI_ROLE_MENU_ITEM || r == ATSPI_ROLE_CHECK_MENU_ITEM ||
                     r == ATSPI_ROLE_RADIO_MENU_ITEM || r == ATSPI_ROLE_MENU || r == ATSPI_ROLE_PUSH_BUTTON_MENU;
    auto first = [&](std::initializer_list<const char*> wanted) -> int {
      for (std::size_t i = 0; i < raw.size(); ++i) {
        for (const char* w : wanted) {
          if (raw[i] == w) return static_cast<int>(i);
        }
      }
      return -1;
    };
    std::vector<std::pair<std::string, int>> names;
    int press = first({"click", "press", "toggle"});
    if (press < 0 && pressRole) press = first({"activate"});
    if (press >= 0) names.emplace_back("AXPress", press);
    if (int menu = first({"showmenu", "menu", "menu.popup"}); menu >= 0) names.emplace_back("AXShowMenu", menu);
    if (role.value && takesText(r)) {
      if (int confirm = first({"activate"}); confirm >= 0) names.emplace_back("AXConfirm", confirm);
    }
    if (int focus = first({"setfocus"}); focus >= 0) names.emplace_back("(focus)", focus);
    return names;
  }

  bool hasInterface(const char* name) { return interfacesOf(*sendNow(getInterfaces())).count(name) > 0; }

  AxError doAction(int index) {
    auto reply = sendNow({ATSPI_DBUS_INTERFACE_ACTION, "DoAction", g_variant_new("(i)", index), "(b)"});
    return succeeded(*reply);
  }

  static AxError succeeded(const Reply& reply) {
    if (!reply.value) return errorOf(reply.error) == AxError::success ? AxError::failure : errorOf(reply.error);
    gboolean ok = FALSE;
    g_variant_get(reply.value, "(b)", &ok);
    return ok ? AxError::success : AxError::failure;
  }

  AxResult<Value> selected() {
    auto states = statesOf(*sendNow(getState()));
    if (!states) return {AxError::noValue, {}};
    // Only what can be selected has a selected state to read.
    if (!hasState(*states, ATSPI_STATE_SELECTABLE)) return {AxError::attributeUnsupported, {}};
    return ok(Value(hasState(*states, ATSPI_STATE_SELECTED)));
  }

  // A scroll pane's child scroll bar with the vertical state and a value.
  AxResult<Value> verticalScrollBar() {
    auto role = rawRole(Use::role);
    if (!role.value || *role.value != ATSPI_ROLE_SCROLL_PANE) return {AxError::attributeUnsupported, {}};
    auto children = sendNow(getChildren());
    if (!children->value) return {errorOf(children->error), {}};
    GVariant* list = g_variant_get_child_value(children->value, 0);
    auto refs = referencesOf(list);
    g_variant_unref(list);
    for (const auto& [bus, path] : refs) {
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

  AxError write(const std::string& attribute, const Value& value) {
    auto role = rawRole(Use::role);
    if (!role.value) return role.error;
    if (attribute == "AXMain") {
      if (node_.path == kRootPath || !isWindowRole(*role.value)) return AxError::attributeUnsupported;
      return writeMain(value);
    }
    if (attribute == "AXValue") {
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
      return reply->value ? AxError::success : errorOf(reply->error) == AxError::success ? AxError::failure : errorOf(reply->error);
    }
    if (attribute == "AXFocused") {
      auto* on = std::get_if<bool>(&value);
      if (!on || !*on) return AxError::attributeUnsupported;
      // GTK 4 moves the focus inside its window, which stays inactive. Qt offers
      // an action for it. GTK 3's GrabFocus also presents the element's window,
      // which would take the person's active window: it is used only while that
      // window is the active one already.
      bool gtk3 = g_ascii_strcasecmp(node_.app->toolkit.name.c_str(), "GTK") == 0 &&
                  node_.app->toolkit.version.rfind("3.", 0) == 0;
      if (node_.app->gtk4 || (gtk3 && windowIsActive())) {
        return succeeded(*sendNow({ATSPI_DBUS_INTERFACE_COMPONENT, "GrabFocus", nullptr, "(b)"}));
      }
      for (const auto& [name, index] : inputActions()) {
        if (name == "(focus)") return doAction(index);
      }
      return AxError::attributeUnsupported;
    }
    if (attribute == "AXSelected") {
      auto* on = std::get_if<bool>(&value);
      if (!on || !*on) return AxError::attributeUnsupported;
      auto parentPath = parentReference();
      if (!parentPath) return AxError::noValue;
      auto index = sendNow({kAccessible, "GetIndexInParent", nullptr, "(i)"});
      if (!index->value) return errorOf(index->error);
      gint32 i = -1;
      g_variant_get(index->value, "(i)", &i);
      if (i < 0) return AxError::noValue;
      return succeeded(*sendTo(*parentPath, {ATSPI_DBUS_INTERFACE_SELECTION, "SelectChild", g_variant_new("(i)", i), "(b)"}));
    }
    if (attribute == "AXSelectedTextRange") {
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
    if (attribute == "AXSelectedText") {
      // Two calls: the selection goes, then the text goes in where it began (or
      // at the caret); the outcome is the insert's.
      auto* text = std::get_if<std::string>(&value);
      if (!text) return AxError::illegalArgument;
      gint32 at = -1;
      auto selection = sendNow({ATSPI_DBUS_INTERFACE_TEXT, "GetSelection", g_variant_new("(i)", 0), "(ii)"});
      if (selection->value) {
        gint32 start = 0, end = 0;
        g_variant_get(selection->value, "(ii)", &start, &end);
        if (end > start && start >= 0) {
          sendNow({ATSPI_DBUS_INTERFACE_EDITABLE_TEXT, "DeleteText", g_variant_new("(ii)", start, end), "(b)"});
          at = start;
        }
      }
      if (at < 0 && hasInterface(ATSPI_DBUS_INTERFACE_TEXT)) {
        auto caret = sendNow(getProperty(ATSPI_DBUS_INTERFACE_TEXT, "CaretOffset"));
        if (caret->value) {
          GVariant* inner = nullptr;
          g_variant_get(caret->value, "(v)", &inner);
          if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) at = g_variant_get_int32(inner);
          g_variant_unref(inner);
        }
      }
      if (at < 0) return AxError::cannotComplete;
      // The length counts bytes in GTK and UTF-16 units in Qt (which cuts the
      // text to it).
      gint32 length = static_cast<gint32>(text->size());
      if (node_.app->toolkit.name == "Qt") {
        glong units = 0;
        if (gunichar2* utf16 = g_utf8_to_utf16(text->c_str(), -1, nullptr, &units, nullptr)) g_free(utf16);
        length = static_cast<gint32>(units);
      }
      return succeeded(*sendNow({ATSPI_DBUS_INTERFACE_EDITABLE_TEXT, "InsertText",
                                 g_variant_new("(isi)", at, text->c_str(), length), "(b)"}));
    }
    return AxError::attributeUnsupported;
  }

  AxResult<Value> textQuery(const std::string& attribute, const Value& parameter) {
    auto* geometry = std::get_if<GeometryValue>(&parameter);
    if (!geometry) return {AxError::illegalArgument, {}};
    // GTK 4.8 refuses these queries, so screen coordinates are all that is asked for.
    if (attribute == "AXRangeForPosition") {
      auto* p = std::get_if<Point>(geometry);
      if (!p || !std::isfinite(p->x) || !std::isfinite(p->y) || std::abs(p->x) > 1e9 || std::abs(p->y) > 1e9) {
        return {AxError::illegalArgument, {}};
      }
      auto reply = sendNow({ATSPI_DBUS_INTERFACE_TEXT, "GetOffsetAtPoint",
                            g_variant_new("(iiu)", static_cast<gint32>(std::floor(p->x)),
                                          static_cast<gint32>(std::floor(p->y)), ATSPI_COORD_TYPE_SCREEN),
                            "(i)"});
      if (!reply->value) return {errorOf(reply->error), {}};
      gint32 offset = -1;
      g_variant_get(reply->value, "(i)", &offset);
      if (offset < 0) return {AxError::noValue, {}};
      return ok(Value(GeometryValue(TextRange{offset, 1})));
    }
    auto* range = std::get_if<TextRange>(geometry);
    if (!range || range->location < 0 || range->length < 0 || range->location + range->length > INT_MAX) {
      return {AxError::illegalArgument, {}};
    }
    auto start = static_cast<gint32>(range->location);
    if (attribute == "AXStringForRange") {
      auto reply = sendNow({ATSPI_DBUS_INTERFACE_TEXT, "GetText",
                            g_variant_new("(ii)", start, static_cast<gint32>(range->location + range->length)), "(s)"});
      if (!reply->value) return {errorOf(reply->error), {}};
      const char* s = nullptr;
      g_variant_get(reply->value, "(&s)", &s);
      return ok(Value(std::string(s)));
    }
    if (attribute == "AXBoundsForRange") {
      auto reply = sendNow({ATSPI_DBUS_INTERFACE_TEXT, "GetCharacterExtents",
                            g_variant_new("(iu)", start, ATSPI_COORD_TYPE_SCREEN), "(iiii)"});
      if (!reply->value) return {errorOf(reply->error), {}};
      gint32 x = 0, y = 0, w = 0, h = 0;
      g_variant_get(reply->value, "(iiii)", &x, &y, &w, &h);
      return ok(Value(GeometryValue(Rect{double(x), double(y), double(w), double(h)})));
    }
    return {AxError::parameterizedAttributeUnsupported, {}};
  }

  // The app's window that contains the point, asked for its deepest element
  // there. GTK 4 answers in its window's coordinates.
  ElementRef hitTest(Point point) {
    auto listed = windows();
    if (!listed.value) return nullptr;
    for (const auto& element : std::get<std::vector<ElementRef>>(*listed.value)) {
      auto* window = dynamic_cast<AtspiElement*>(element.get());
      if (!window) continue;
      auto frame = window->frameOf(Use::position);
      if (!frame.value) continue;
      Rect f = frame.value->standardized();
      if (point.x < f.x || point.y < f.y || point.x >= f.x + f.width || point.y >= f.y + f.height) continue;
      double x = point.x, y = point.y;
      guint32 coords = ATSPI_COORD_TYPE_SCREEN;
      if (node_.app->gtk4) {
        auto place = window->placeOf();
        if (!place || !place->origin) continue;
        x -= place->origin->x;
        y -= place->origin->y;
        coords = ATSPI_COORD_TYPE_WINDOW;
      }
      Node found = window->node_;
      bool any = false;
      for (int depth = 0; depth < 60; ++depth) {
        auto reply = sendTo(found.path, {ATSPI_DBUS_INTERFACE_COMPONENT, "GetAccessibleAtPoint",
                                         g_variant_new("(iiu)", static_cast<gint32>(std::floor(x)),
                                                       static_cast<gint32>(std::floor(y)), coords),
                                         "((so))"});
        if (!reply->value) break;
        const char* bus = nullptr;
        const char* path = nullptr;
        g_variant_get(reply->value, "((&s&o))", &bus, &path);
        if (node_.app->bus != bus || std::string(path) == ATSPI_DBUS_PATH_NULL || path == found.path) break;
        found = childNode(found, path, false);
        any = true;
      }
      return any ? makeElement(backend_, std::move(found)) : element;
    }
    return nullptr;
  }

  // ---- Menus: the window's menu bar and its items' key bindings. ----
  //
  // "AXMenuBar" of an app is the menu bar of one of its windows: the app's
  // focused window first, then its active one, then the others in the app's
  // order; the first that has one gives it. A window's AT-SPI menu bar serves
  // when its menus hold menu items (GTK 3: menu bar, menus, items; Qt: menu
  // bar, menu items, a popup menu each, items). Otherwise the menu model the
  // window exports serves (GTK 4 shows only the top level over AT-SPI), and
  // an AT-SPI menu bar without items only when there is no model.

  AxResult<Value> menuAttribute(const std::string& attribute) {
    if (attribute == "AXMenuBar") {
      if (node_.path != kRootPath) return {AxError::attributeUnsupported, {}};
      return menuBar();
    }
    if (attribute == "AXMenuItemCmdChar") {
      auto key = menuKey(Use::menuKeyChar);
      if (!key.value) return {key.error, {}};
      if (!key.value->character) return {AxError::noValue, {}};
      return ok(Value(*key.value->character));
    }
    if (attribute == "AXMenuItemCmdVirtualKey") {
      auto key = menuKey(Use::menuKeyCode);
      if (!key.value) return {key.error, {}};
      if (!key.value->virtualKey) return {AxError::noValue, {}};
      return ok(Value(*key.value->virtualKey));
    }
    if (attribute == "AXMenuItemCmdModifiers") {
      auto key = menuKey(Use::menuKeyModifiers);
      if (!key.value) return {key.error, {}};
      return ok(Value(key.value->modifiers));
    }
    return {AxError::attributeUnsupported, {}};
  }

  // The menu walk asks for an item's children and shortcut ahead; one action
  // list answers the three shortcut reads.
  void readAheadMenu(const std::string& attribute) {
    float t = timeout();
    if (attribute == "AXChildren") {
      if (backend_->hasPending(node_, Use::children)) return;
      backend_->file(node_, Use::children, backend_->sendAhead(node_.app->bus, node_.path, getChildren(), t));
    } else if (attribute == "AXMenuItemCmdChar") {
      std::weak_ptr<Backend> weak = backend_;
      Node node = node_;
      ReplyRef actions = backend_->sendAhead(node_.app->bus, node_.path, getActions(), t, [weak, node, t](Reply& r) {
        auto b = weak.lock();
        if (!b) return;
        auto [index, binding] = pressBinding(r);
        if (index < 0 || !binding.empty()) return;
        ReplyRef asked = b->sendAhead(node.app->bus, node.path, getKeyBinding(index), t);
        for (Use use : {Use::menuBindingChar, Use::menuBindingCode, Use::menuBindingModifiers}) b->file(node, use, asked);
      });
      backend_->file(node_, Use::menuKeyChar, actions);
      backend_->file(node_, Use::menuKeyCode, actions);
      backend_->file(node_, Use::menuKeyModifiers, actions);
      backend_->file(node_, Use::menuTitleRole, backend_->sendAhead(node_.app->bus, node_.path, getRole(), t));
    }
  }

  static bool isMenuEntryRole(int role) {
    return role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
           role == ATSPI_ROLE_RADIO_MENU_ITEM || role == ATSPI_ROLE_TEAROFF_MENU_ITEM ||
           role == ATSPI_ROLE_POPUP_MENU || role == ATSPI_ROLE_SEPARATOR;
  }

  // GTK 3 pads every menu item's name with blanks (room for the accelerator).
  Read<std::string> menuTitle(Read<std::string> title) {
    ReplyRef role = backend_->take(node_, Use::menuTitleRole);
    if (!title.value) return title;
    std::string& t = *title.value;
    if (t.empty() || (t.back() != ' ' && t.back() != '\t')) return title;
    if (role) {
      backend_->wait(*role, node_.app->bus);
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
  Read<MenuKey> menuKey(Use use) {
    auto reply = fetch(use, getActions());
    if (!reply->value) return {errorOf(reply->error), {}};
    auto [index, binding] = pressBinding(*reply);
    if (index < 0) return {AxError::noValue, {}};
    Use asked = use == Use::menuKeyChar ? Use::menuBindingChar
                : use == Use::menuKeyCode ? Use::menuBindingCode
                                          : Use::menuBindingModifiers;
    if (binding.empty()) {
      auto own = fetch(asked, getKeyBinding(index));
      if (own->value) {
        const char* keys = nullptr;
        g_variant_get(own->value, "(&s)", &keys);
        binding = keys;
      }
    }
    if (binding.empty()) return {AxError::noValue, {}};
    auto key = parseAccelerator(acceleratorOfBinding(binding));
    if (!key) return {AxError::noValue, {}};
    return {AxError::success, key};
  }

  AxResult<Value> menuBar() {
    auto listed = windows();
    if (!listed.value) return {listed.error, {}};
    std::vector<AtspiElement*> windowList;
    for (const auto& element : std::get<std::vector<ElementRef>>(*listed.value)) {
      if (auto* w = dynamic_cast<AtspiElement*>(element.get())) windowList.push_back(w);
    }
    std::optional<std::string> focused;
    auto focusedWindow = focusAttribute("AXFocusedWindow");
    if (focusedWindow.value) {
      if (auto* e = std::get_if<ElementRef>(&*focusedWindow.value)) {
        if (auto* w = dynamic_cast<AtspiElement*>(e->get())) focused = w->node_.path;
      }
    }
    std::vector<ReplyRef> states;
    for (auto* w : windowList) states.push_back(backend_->send(node_.app->bus, w->node_.path, getState(), timeout()));
    std::vector<std::pair<int, AtspiElement*>> ranked;
    for (std::size_t i = 0; i < windowList.size(); ++i) {
      backend_->wait(*states[i], node_.app->bus);
      auto st = statesOf(*states[i]);
      int rank = windowList[i]->node_.path == focused ? 0 : st && hasState(*st, ATSPI_STATE_ACTIVE) ? 1 : 2;
      ranked.emplace_back(rank, windowList[i]);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [rank, window] : ranked) {
      auto bar = window->findMenuBar();
      if (bar && window->leadsToMenuItems(*bar)) return ok(Value(makeElement(backend_, *bar)));
      if (auto number = window->windowNumber()) {
        if (auto model = exportedMenuBar(*number, pid_, timeout())) return ok(Value(model));
      }
      if (bar) return ok(Value(makeElement(backend_, *bar)));
    }
    return {AxError::noValue, {}};
  }

  // The window's menu bar: the shallowest, first in order, level by level,
  // each level's calls in flight together. Menu bars sit near the top of a
  // window; the search stops after a few levels and a few hundred nodes.
  std::optional<Node> findMenuBar() {
    constexpr int kDeepest = 8;
    constexpr std::size_t kMostNodes = 400;
    std::vector<Node> level{node_};
    std::size_t seen = 0;
    for (int depth = 0; depth < kDeepest && !level.empty() && seen < kMostNodes; ++depth) {
      std::vector<ReplyRef> lists;
      for (const auto& n : level) lists.push_back(backend_->send(node_.app->bus, n.path, getChildren(), timeout()));
      std::vector<Node> children;
      for (std::size_t i = 0; i < level.size(); ++i) {
        backend_->wait(*lists[i], node_.app->bus);
        if (!lists[i]->value) continue;
        GVariant* list = g_variant_get_child_value(lists[i]->value, 0);
        for (const auto& [bus, path] : referencesOf(list)) {
          if (bus == node_.app->bus && children.size() + seen < kMostNodes) {
            children.push_back(childNode(level[i], path, false));
          }
        }
        g_variant_unref(list);
      }
      seen += children.size();
      std::vector<ReplyRef> roles;
      for (const auto& c : children) roles.push_back(backend_->send(node_.app->bus, c.path, getRole(), timeout()));
      std::vector<Node> next;
      std::optional<Node> found;
      for (std::size_t i = 0; i < children.size(); ++i) {
        backend_->wait(*roles[i], node_.app->bus);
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
  bool leadsToMenuItems(const Node& bar) {
    auto items = sendTo(bar.path, getChildren());
    if (!items->value) return false;
    GVariant* list = g_variant_get_child_value(items->value, 0);
    auto refs = referencesOf(list);
    g_variant_unref(list);
    std::vector<ReplyRef> inner;
    for (const auto& [bus, path] : refs) {
      if (bus == node_.app->bus) inner.push_back(backend_->send(bus, path, getChildren(), timeout()));
    }
    std::vector<ReplyRef> roles;
    for (auto& reply : inner) {
      backend_->wait(*reply, node_.app->bus);
      if (!reply->value) continue;
      GVariant* children = g_variant_get_child_value(reply->value, 0);
      auto childRefs = referencesOf(children);
      g_variant_unref(children);
      // The first two tell: a menu starts with items (or a tear-off item).
      for (std::size_t i = 0; i < childRefs.size() && i < 2; ++i) {
        if (childRefs[i].first == node_.app->bus) {
          roles.push_back(backend_->send(childRefs[i].first, childRefs[i].second, getRole(), timeout()));
        }
      }
    }
    bool found = false;
    for (auto& reply : roles) {
      backend_->wait(*reply, node_.app->bus);
      if (auto role = roleOf(*reply); role && isMenuEntryRole(*role) && *role != ATSPI_ROLE_SEPARATOR) found = true;
    }
    return found;
  }

  // ---- Focus: the app's focused window and element, and whether it is in front. ----

  // The focused window of an app is the one of its windows that is the active
  // window, else its topmost. Its focused element is the first with the focused
  // state in the element list's order (GTK 4 keeps that state while its window
  // is inactive; GTK 3 and Qt drop it). The app is in front when it owns the
  // active window.
  AxResult<Value> focusAttribute(const std::string& attribute) {
    bool isApp = node_.path == kRootPath;
    if (attribute == "AXFrontmost") {
      if (!isApp) return {AxError::attributeUnsupported, {}};
      auto active = activeWindow();
      return ok(Value(active && windowOwner(*active) == std::optional<pid_t>(pid_)));
    }
    if (attribute == "AXFocusedWindow") {
      if (!isApp) return {AxError::attributeUnsupported, {}};
      auto window = focusedWindow();
      if (!window) return {AxError::noValue, {}};
      return ok(Value(ElementRef(window)));
    }
    if (attribute == "AXFocusedUIElement") {
      if (!isApp) return {AxError::attributeUnsupported, {}};
      auto window = focusedWindow();
      if (!window) return {AxError::noValue, {}};
      auto found = window->firstFocused();
      if (!found) return {AxError::noValue, {}};
      return ok(Value(found));
    }
    if (attribute == "AXMain") {
      auto role = rawRole(Use::role);
      if (!role.value) return {role.error, {}};
      if (isApp || !isWindowRole(*role.value)) return {AxError::attributeUnsupported, {}};
      auto focused = appNode().focusedWindow();
      return ok(Value(focused && focused->sameElement(*this)));
    }
    return {AxError::attributeUnsupported, {}};
  }

  // The app element of this element's app.
  AtspiElement appNode() {
    Node root;
    root.app = node_.app;
    root.path = kRootPath;
    return AtspiElement(backend_, std::move(root), pid_);
  }

  std::shared_ptr<AtspiElement> focusedWindow() {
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
    auto index = focusedAmong(numbers, activeWindow(), stackingOrder());
    if (!index) return nullptr;
    return windows[*index];
  }

  // The first node in pre-order under this one (itself included) with the
  // focused state, within the element list's caps: 6000 nodes, 59 levels below.
  // Each node's state and children are asked for when its parent's children
  // arrive, so the walk waits about once per level, not once per node.
  ElementRef firstFocused() {
    constexpr int kNodeBudget = 6000;
    constexpr int kDeepestLevel = 59;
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
    int visited = 0;
    while (!stack.empty() && visited < kNodeBudget) {
      Pending p = std::move(stack.back());
      stack.pop_back();
      ++visited;
      // Nodes past the budget of asks made ahead are asked for when reached.
      if (!p.state) ask(p);
      backend_->wait(*p.state, node_.app->bus);
      if (auto states = statesOf(*p.state); states && hasState(*states, ATSPI_STATE_FOCUSED)) {
        return makeElement(backend_, p.node);
      }
      if (!p.children) continue;
      backend_->wait(*p.children, node_.app->bus);
      if (!p.children->value) continue;
      GVariant* list = g_variant_get_child_value(p.children->value, 0);
      std::vector<Pending> children;
      for (const auto& [bus, path] : referencesOf(list)) {
        if (bus != node_.app->bus) continue;
        Pending child{childNode(p.node, path, p.node.path == kRootPath), p.level + 1, nullptr, nullptr};
        if (asked < kNodeBudget) ask(child);
        children.push_back(std::move(child));
      }
      g_variant_unref(list);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
    return nullptr;
  }

  // Whether the window this element is in is the window manager's active
  // window. A window that cannot be paired with its X window (GTK 3 leaves
  // some unnamed) counts as active while its app owns the active window.
  bool windowIsActive() {
    auto active = activeWindow();
    if (!active) return false;
    if (auto number = windowNumber()) return *number == *active;
    return windowOwner(*active) == std::optional<pid_t>(pid_);
  }

  // Makes this window the app's focused one among its own windows: stacked
  // just above the one that is, without covering other apps' windows.
  AxError writeMain(const Value& value) {
    auto* on = std::get_if<bool>(&value);
    if (!on || !*on) return AxError::attributeUnsupported;
    auto number = windowNumber();
    if (!number) return AxError::cannotComplete;
    auto focused = appNode().focusedWindow();
    if (!focused) return AxError::cannotComplete;
    if (focused->sameElement(*this)) return AxError::success;
    auto sibling = focused->windowNumber();
    if (!sibling) return AxError::cannotComplete;
    return restackAbove(*number, *sibling, std::chrono::milliseconds(500)) ? AxError::success
                                                                            : AxError::cannotComplete;
  }

  // ---- Keys: the toolkit of the element's app, and a text's selection. ----

  std::optional<gint32> intProperty(const char* interface, const char* name) {
    auto reply = sendNow(getProperty(interface, name));
    if (!reply->value) return std::nullopt;
    GVariant* inner = nullptr;
    g_variant_get(reply->value, "(v)", &inner);
    std::optional<gint32> found;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) found = g_variant_get_int32(inner);
    g_variant_unref(inner);
    return found;
  }

  // The selection as (start, length), else the caret as (caret, 0); the number
  // of characters.
  AxResult<Value> textAttribute(const std::string& attribute) {
    if (!hasInterface(ATSPI_DBUS_INTERFACE_TEXT)) return {AxError::attributeUnsupported, {}};
    if (attribute == "AXNumberOfCharacters") {
      auto count = intProperty(ATSPI_DBUS_INTERFACE_TEXT, "CharacterCount");
      if (!count) return {AxError::noValue, {}};
      return ok(Value(static_cast<std::int64_t>(*count)));
    }
    auto selection = sendNow({ATSPI_DBUS_INTERFACE_TEXT, "GetSelection", g_variant_new("(i)", 0), "(ii)"});
    if (selection->value) {
      gint32 start = 0, end = 0;
      g_variant_get(selection->value, "(ii)", &start, &end);
      if (start >= 0 && end > start) return ok(Value(GeometryValue(TextRange{start, end - start})));
    }
    auto caret = intProperty(ATSPI_DBUS_INTERFACE_TEXT, "CaretOffset");
    if (!caret || *caret < 0) return {AxError::noValue, {}};
    return ok(Value(GeometryValue(TextRange{*caret, 0})));
  }

 public:
  std::optional<Toolkit> toolkit() override {
    if (!node_.app) return std::nullopt;
    return node_.app->toolkit;
  }

 private:
  // ---- End of the input additions. ----

  std::shared_ptr<Backend> backend_;
  Node node_;
  pid_t pid_;
  float timeout_ = 0;
};

ElementRef makeElement(const std::shared_ptr<Backend>& backend, Node node) {
  pid_t pid = node.app ? node.app->pid : 0;
  return std::make_shared<AtspiElement>(backend, std::move(node), pid);
}

class SystemAccessibility final : public Accessibility {
 public:
  ElementRef applicationElement(pid_t pid) override {
    if (!backend_) backend_ = std::make_shared<Backend>();
    Node node;
    node.path = kRootPath;
    node.app = findApp(pid);
    if (!node.app) return std::make_shared<AtspiElement>(backend_, std::move(node), pid);
    return makeElement(backend_, std::move(node));
  }

 protected:
  std::optional<WindowNumberGetter> lookUpWindowNumberGetter() override {
    return WindowNumberGetter([](Element& window, std::uint32_t* number) {
      auto* element = dynamic_cast<AtspiElement*>(&window);
      if (!element || !number) return AxError::illegalArgument;
      auto found = element->windowNumber();
      if (!found) return AxError::noValue;
      *number = *found;
      return AxError::success;
    });
  }

 private:
  // The registry's child whose bus name belongs to the process.
  std::shared_ptr<App> findApp(pid_t pid) {
    if (!backend_->connected()) return nullptr;
    auto list = backend_->send(kRegistry, kRootPath, getChildren(), kDefaultTimeout);
    backend_->wait(*list, kRegistry);
    if (!list->value) return nullptr;
    GVariant* children = g_variant_get_child_value(list->value, 0);
    auto refs = referencesOf(children);
    g_variant_unref(children);
    std::vector<std::pair<std::string, ReplyRef>> owners;
    for (const auto& [bus, path] : refs) {
      owners.emplace_back(bus, backend_->send("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              {"org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                               g_variant_new("(s)", bus.c_str()), "(u)"},
                                              kDefaultTimeout));
    }
    std::optional<std::string> found;
    for (auto& [bus, reply] : owners) {
      backend_->wait(*reply, "org.freedesktop.DBus");
      if (found || !reply->value) continue;
      guint32 owner = 0;
      g_variant_get(reply->value, "(u)", &owner);
      if (static_cast<pid_t>(owner) == pid) found = bus;
    }
    if (!found) return nullptr;
    auto& app = backend_->apps[*found];
    if (!app) {
      app = std::make_shared<App>();
      app->bus = *found;
      app->pid = pid;
      auto toolkit = backend_->send(*found, kRootPath, getProperty(ATSPI_DBUS_INTERFACE_APPLICATION, "ToolkitName"),
                                    kDefaultTimeout);
      auto version = backend_->send(*found, kRootPath, getProperty(ATSPI_DBUS_INTERFACE_APPLICATION, "Version"),
                                    kDefaultTimeout);
      backend_->wait(*toolkit, *found);
      backend_->wait(*version, *found);
      auto name = stringProperty(*toolkit);
      auto number = stringProperty(*version);
      app->gtk4 = name == "GTK" && number && number->starts_with("4.");
      app->toolkit = Toolkit{name.value_or(""), number.value_or("")};
    }
    return app;
  }

  std::shared_ptr<Backend> backend_;
};

}  // namespace

std::unique_ptr<Accessibility> makeSystemAccessibility() {
  return std::make_unique<SystemAccessibility>();
}

}  // namespace velmiro::platform::accessibility
