// What the files of the AT-SPI backend share: the pipelined D-Bus client
// (atspi_bus.cpp; its calls and their decoders in atspi_answers.cpp), the
// nodes it files answers under, the read-ahead planner (atspi_read_ahead.cpp)
// and what makes elements of nodes; the element class itself is in
// atspi_element.h. Only this folder includes it.
//
// Every read is a D-Bus call, and an app answers each in about a millisecond,
// but one call at a time costs a round trip each. So answers are collected
// ahead: when a node's children arrive, each child's role and children are
// asked for at once (and, once a child's role says it may be acted on, its
// extents), and the answers are taken as the walk reaches them. Reads ahead
// stop where the element list stops: once as many nodes as the list holds
// elements may still be elements, the rest wait until one turns out not to be.
// A read whose answer is in flight waits for it. One answer serves every read
// of the same call of the same element object (its role, its extents, its
// states) within one request, until an action or a write, and an answer of
// the last 150 ms serves any element of the same object again, its children
// too; outside a request every read is a call. Every call carries the
// element's messaging time-out (or
// its app's, or 1 s); after one time-out the app counts as not answering and
// later reads fail at once, so an app that stopped costs one time-out per
// request rather than one per node.
//
// Calls complete on a private main context that only these reads iterate, so
// waiting for an answer never runs the program's other work.
#pragma once

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/glib_ptr.h"
#include "base/lifetime.h"
#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/atspi_titles.h"
#include "platform/accessibility/menu_accelerators.h"
#include "platform/accessibility/window_system.h"

namespace velmiro::platform::accessibility::atspi {

inline constexpr float kDefaultTimeout = 1.0f;
inline constexpr const char* kRootPath = ATSPI_DBUS_PATH_ROOT;
inline constexpr const char* kRegistry = ATSPI_DBUS_NAME_REGISTRY;
inline constexpr const char* kAccessible = ATSPI_DBUS_INTERFACE_ACCESSIBLE;
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// An app's list answers for this long after it arrived, on the pause clock
// (pausedNow()): the walks of one moment (a probe for any element, then the
// list after a capture) share it, and reads after a pause (a wait for a state
// to change) ask the app again.
inline constexpr auto kItemsFresh = std::chrono::milliseconds(150);

// The clock that ages the answers that serve again: it stands still while an
// element is being read (on any thread) and runs between reads. A walk, and
// the reads of the elements it found, take as long as the app and the machine
// make them take; that time ages nothing they read, and only the pauses
// between reads do. Otherwise a slow moment (a large app, a loaded machine)
// would read the app's list again in the middle of a walk and then ask for
// every node on its own.
std::chrono::steady_clock::time_point pausedNow();
// While one lives, an element is being read: the pause clock stands still.
class Reading {
 public:
  Reading();
  ~Reading();
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
};
// The walk of the element list goes no deeper than this, nor do reads ahead.
inline constexpr int kDeepestAhead = 60;
// What is kept of an app's answer, however much it sends: a text property
// (a name, a description) is cut after this many bytes, and a list of
// children after this many (no walk visits more nodes than that).
inline constexpr std::size_t kLongestProperty = 4096;
inline constexpr std::size_t kMostChildren = 6000;
// The element list holds at most this many elements: reads ahead need not find more.
inline constexpr int kAheadElements = 150;
// Of an object with more children than this, a walk asks for the first this
// many, one by one, and the others only as it reaches them: a whole list
// would hand the app's client every child, and GTK 4 registers each object it
// hands out (its list, and every later GetItems, then grows with children no
// walk reaches).
inline constexpr int kBoundedChildren = kAheadElements;

// What one read takes its answer for. A call read ahead is filed under the use
// it will serve; the extents call serves both the position and the size read.
enum class Use {
  role,
  roleState,       // the multi-line state of a text role
  roleParentRole,  // the role of a menu's parent
  position,
  size,
  positionState,  // whether the toolkit shows the element, which has no frame when not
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
  // The relations of an element whose name gives no title: its labels.
  labelRelations,
};

// The use whose call answers this one: every read of an element's states is
// one GetState, its position and size one GetExtents, its role one GetRole.
Use callOf(Use use);
// The reads of what an element is, where and in what state, not what lies
// below it: one answer serves every read of them by the same element.
bool describesElement(Use use);

struct Reply {
  bool done = false;
  // When the answer (or the failure) arrived, on the pause clock.
  std::chrono::steady_clock::time_point arrived{};
  GVariantRef value;
  GErrorSlot error;
  // Runs when the answer arrives, on the reads' context.
  std::function<void(Reply&)> then;
  // A children answer that lists only the first of the object's children:
  // how many it has in all; -1 for a whole list.
  int childCount = -1;
};
using ReplyRef = std::shared_ptr<Reply>;

struct App {
  std::string bus;
  pid_t pid = 0;
  bool gtk4 = false;
  // Its extents are measured from its window, whatever coordinates are asked
  // for: GTK 4 everywhere, every toolkit on Wayland (where a client knows no
  // global coordinates). They are composed with the window's origin.
  bool windowCoordinates = false;
  float timeout = 0;
  Toolkit toolkit;  // as the app names it; empty when it did not say
  // The app's own socket, where it offers one (GTK's bridge does).
  std::string directAddress;
  // The app's top-level objects paired with its client windows, by object
  // path. A pair once found holds for the run; an object not among them is
  // paired again, at most every 100 ms.
  std::map<std::string, WindowMatch> windows;
  std::chrono::steady_clock::time_point windowsPaired{};
};

// The display server's window of one accessibility window, found once.
struct WindowPlace {
  bool resolved = false;
  std::string path;  // the top-level object, once known
  // A window not found yet (its X window not mapped or titled yet) is looked
  // for again, but not on every read.
  std::chrono::steady_clock::time_point lastTry{};
  std::optional<std::uint32_t> number;
  std::optional<Point> origin;  // where the window's extents start, for window coordinates
};

// An app's own list of the objects it has registered (the AT-SPI cache's
// GetItems, one call): the role, name, description, interfaces and place
// among its parent's children of each, and its states (GTK 3's bridge and
// GTK 4 list the words GetState answers at the same moment). A walk that starts when the
// list is read takes what the list answers from it: the children of the
// objects whose every child is listed, and what the list tells of each
// object; the rest is asked for. A list serves the reads of one generation,
// for kItemsFresh of the pause clock after it arrived (atspi_items.cpp).
struct Items {
  struct Item {
    guint32 role = 0;
    std::string name;
    std::string description;
    std::vector<std::string> interfaces;
    std::vector<guint32> states;  // as GetState words
  };
  std::uint64_t generation = 0;
  std::chrono::steady_clock::time_point read{};  // on the pause clock
  std::unordered_map<std::string, Item> byPath;
  // The children, in order, of the objects whose every child is listed; of an
  // object with more than kBoundedChildren, the first kBoundedChildren once
  // those are listed.
  std::unordered_map<std::string, std::vector<std::string>> children;
  // How many children each listed object has.
  std::unordered_map<std::string, int> childCounts;
  // Of an object whose first kBoundedChildren are in `children`, the others
  // in order from there, those not listed empty.
  std::unordered_map<std::string, std::vector<std::string>> laterChildren;
};

// The paths from a node up through the nodes that listed it.
struct Lineage {
  std::string path;
  std::shared_ptr<const Lineage> up;
};

struct Node {
  std::shared_ptr<App> app;
  std::string path;
  std::optional<std::string> parentPath;  // the node that listed this one
  std::shared_ptr<WindowPlace> window;     // the window this node was reached from
  int depth = 0;                           // levels below the node that started reads ahead
  std::shared_ptr<const Lineage> lineage;  // this node's path and those above it; none for a start
  std::shared_ptr<const Items> items;      // the app's list the walk that reached it read
  // Reached through an object whose role the element list numbers whatever
  // its text (a button, an entry): a text below it is most likely that
  // element's own, which the list does not number, and reads ahead spend no
  // place on it.
  bool insideElement = false;
};

// A child of `parent` at `path`. The app's children are its windows: each
// starts a window place of its own (GTK 4 measures extents from it).
Node childNode(const Node& parent, const std::string& path, bool parentIsApp);

// Whether `path` is the node itself or one of the nodes it was reached
// through: a child there would make the tree a cycle.
bool reachedThrough(const Node& node, const std::string& path);

// The list of a GetItems answer; none when it is not one.
std::shared_ptr<Items> itemsOf(const Reply& reply);
// The answer the node's list gives for the call of this use, as the call
// would answer; none when the list does not tell it (or is of an earlier
// generation).
ReplyRef fromItems(const Node& node, Use use, std::uint64_t generation);
// The path of the node's child at `index`, past the first kBoundedChildren,
// where its list tells it.
std::optional<std::string> listedChildAt(const Node& node, int index, std::uint64_t generation);
// How many children the node's list says it has; none when it does not tell.
std::optional<int> listedChildCount(const Node& node, std::uint64_t generation);

// The result code of a failed call.
AxError errorOf(const GError* error);
inline AxError errorOf(const Reply& reply) { return errorOf(reply.error.get()); }

// One D-Bus call of an accessible object. The parameters (a floating variant or
// null) are owned from construction, whether or not the call is ever sent.
struct Call {
  Call(const char* interface, const char* method, GVariant* parameters, const char* replyType)
      : interface(interface), method(method), parameters(GVariantRef::adopt(parameters)), replyType(replyType) {}
  const char* interface;
  const char* method;
  GVariantRef parameters;
  const char* replyType;
};

Call getRole();
Call getState();
Call getChildren();
Call getChildAtIndex(int index);
Call getProperty(const char* interface, const char* name);
Call getExtents();
Call getText();
Call getValueNumbers();
Call getInterfaces();
Call getActions();
Call getKeyBinding(int index);
Call getRelationSet();

// Decoded answers; none (or empty) when the call failed.
std::optional<int> roleOf(const Reply& reply);
std::optional<std::uint64_t> statesOf(const Reply& reply);
bool hasState(std::uint64_t states, AtspiStateType state);
// Whether the app's toolkit shows an element in these states: its showing
// state, which GTK 4 keeps for windows alone (its visible state stands in
// there).
bool shownIn(const App& app, std::uint64_t states);
// The (bus, path) of a ((so)) answer.
std::optional<std::pair<std::string, std::string>> referenceOf(const Reply& reply);
// (bus, path) pairs of an (a(so)) answer.
std::vector<std::pair<std::string, std::string>> referencesOf(const Reply& reply);
// An answer as it is kept: within kLongestProperty and kMostChildren.
GVariantRef bounded(GVariantRef value);
// The value a (v) answer holds.
GVariantRef variantOf(const Reply& reply);
std::optional<std::string> stringProperty(const Reply& reply);
std::optional<std::int32_t> intProperty(const Reply& reply);
// A (v) answer that holds an object reference (so), as (bus, path).
std::optional<std::pair<std::string, std::string>> referenceProperty(const Reply& reply);
// The text of an (s) answer.
std::optional<std::string> textOf(const Reply& reply);
std::optional<Rect> extentsOf(const Reply& reply);
std::set<std::string> interfacesOf(const Reply& reply);
// An action's name as it is compared: in lower case.
std::string actionName(const char* name);
// The index of the press action among an element's actions ("click", "press",
// "activate" or "toggle", the first of them) and the key binding listed with
// it; index -1 when there is none.
std::pair<int, std::string> pressBinding(const Reply& reply);

// The connection to the accessibility bus, the calls in flight on it and the
// answers read ahead, filed by node and use. One per accessibility object; its
// elements share it. It also carries the session's window system.
class Backend {
 public:
  explicit Backend(std::shared_ptr<WindowSystem> windows);
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  bool connected() const { return static_cast<bool>(connection_); }
  WindowSystem& windows() { return *windows_; }

  // The request's deadline: calls are cut to it and fail at once after it.
  // Nothing read before it serves a read after it.
  void setDeadline(Deadline deadline) {
    deadline_ = deadline;
    forgetAhead();
  }
  const Deadline& deadline() const { return deadline_; }

  // Calls to the app on `bus` go over the direct connection it offers at
  // `address` (a Unix socket; others are not taken), once made within the
  // time-out; the bus carries them when there is none. A direct connection
  // that closes hands its calls back to the bus.
  void connectDirect(const std::string& bus, const std::string& address, float timeout);

  // A call on a connection of its own to the app (its own socket where it
  // offers one, else the bus), its answer awaited for `bound` at most. No
  // other call ever goes over that connection, and none of this backend's
  // connections waits on the app for it.
  struct Alone {
    bool answered = false;
    ReplyRef reply;   // the answer, when it came
    int socket = -1;  // a duplicate of the connection's descriptor, the caller's; -1 for none
  };
  Alone callAlone(const App& app, const std::string& path, Call call, std::chrono::milliseconds bound);

  // Sends a call now; the answer arrives on the reads' context.
  ReplyRef send(const std::string& bus, const std::string& path, Call call, float timeout,
                std::function<void(Reply&)> then = {});
  // A call made ahead of its read. At most aheadWindow() of them are in flight;
  // the rest wait here, so that each call's time-out runs from when the app
  // could start on it, not from behind a long queue of others.
  ReplyRef sendAhead(const std::string& bus, const std::string& path, Call call, float timeout,
                     std::function<void(Reply&)> then = {});
  // Waits for the answer.
  void wait(Reply& reply);

  // The answer read ahead for this use, taken out so that it serves one read.
  // Within a request, an answer of what a node is (its role, extents, states,
  // name, description, value and children) taken in the last kSharedFresh
  // serves the reads of the same call of the same object again, as the app's
  // list does: a second walk of the same moment (the observation's list after
  // its probe) asks nothing that the first one read.
  ReplyRef take(const Node& node, Use use);
  // Whether an answer for this use is read ahead, or taken and still serves.
  bool hasPending(const Node& node, Use use) const;
  void file(const Node& node, Use use, ReplyRef reply);
  // An action or a write may change what was read ahead: nothing read before it
  // answers a read after it.
  void forgetAhead();
  // Counts the actions and writes (and requests) that made earlier answers stale.
  std::uint64_t generation() const { return generation_; }
  // The reply of one call, read ahead or made now.
  ReplyRef fetch(const Node& node, Use use, Call call, float timeout);
  // The children of a node, as one (a(so)) answer: a whole GetChildren, or of
  // a node of an app that keeps a list (see Items) with more than
  // kBoundedChildren children, the first kBoundedChildren read one by one
  // (childCount tells how many there are). `count` is the number of children
  // where the app's list tells it, else GTK 4 is asked for it first. `ahead`:
  // the calls are reads ahead.
  ReplyRef sendChildren(const Node& node, std::optional<int> count, float timeout, bool ahead,
                        std::function<void(Reply&)> then = {});

  // Reads ahead of nodes: at most kAheadBudget in one run, and at most
  // kAheadElements that may still be elements at once (the element list's
  // cap). A node not started for that waits in line, in the order it was
  // listed, until a node turns out not to be an element.
  bool aheadAllowed() const;
  // `extentsOnly`: a node the app's list tells all else of.
  void startAhead(const Node& node, bool extentsOnly = false);
  // The app's list for a walk that starts now: one read within the last
  // kItemsFresh serves again, in the same generation; none for an app that
  // keeps no list (only the GTK apps are asked).
  std::shared_ptr<const Items> items(const App& app);
  // A node read ahead is no element: not of an actionable role, or without a
  // frame of any size.
  void notAnElement();
  // The walk read a list itself (what was read ahead did not reach it): what
  // lies below it is read ahead with a budget of its own.
  void restartAhead();
  // How many calls this backend sent.
  std::uint64_t calls() const { return calls_; }
  // An app whose call timed out is not asked again by this backend; a reader
  // whose reads each stand alone asks it again from here.
  void forgetUnanswering() { dead_.clear(); }

  // For callbacks of answers: alive while this backend is.
  LifetimeGuard::Token token() const { return lifetime_.token(); }

  std::map<std::string, std::shared_ptr<App>> apps;

 private:
  using Key = std::tuple<std::string, std::string, Use>;
  static Key key(const Node& node, Use use) { return {node.app->bus, node.path, callOf(use)}; }

  struct InFlight;
  struct Queued {
    std::string bus;
    std::string path;
    Call call;
    float timeout;
    ReplyRef reply;
  };

  void dispatch(const std::string& bus, const std::string& path, Call call, float timeout, const ReplyRef& reply,
                bool ahead);
  void finish(Reply& reply);
  static gboolean pump(gpointer data);
  static void answered(GObject* source, GAsyncResult* result, gpointer data);
  void connect();

  std::shared_ptr<WindowSystem> windows_;
  GMainContextPtr context_;
  GRef<GCancellable> cancel_;
  GRef<GDBusConnection> connection_;
  int outstanding_ = 0;
  int aheadInFlight_ = 0;
  // On the main context of the thread that reads (its thread-default one).
  GSource* pump_ = nullptr;
  std::deque<Queued> queued_;
  int ahead_ = 0;
  int aheadOpen_ = 0;
  std::deque<std::pair<Node, bool>> waitingAhead_;
  std::map<std::string, std::shared_ptr<const Items>> items_;
  std::map<std::string, GRef<GDBusConnection>> direct_;
  // The connections of calls made alone, open until this backend goes.
  std::vector<GRef<GDBusConnection>> alone_;
  std::uint64_t generation_ = 0;
  std::uint64_t calls_ = 0;
  std::set<std::string> dead_;
  Deadline deadline_;
  std::map<Key, std::deque<ReplyRef>> pending_;
  // The answers taken in this generation that serve again (see take()).
  std::map<Key, ReplyRef> taken_;
  LifetimeGuard lifetime_;
};

float timeoutOf(const Node& node, float own);

// The read-ahead planner: what to ask for before the walk reaches a node.
//
// A node's role and children, and what its role needs next.
void readNodeAhead(Backend& backend, const Node& node);
// What the role read needs after the role, when the role needs it.
void aheadOfRole(Backend& backend, const Node& node, int role);
void aheadOfRoleContext(Backend& backend, const Node& node, int role);
// The one call the value read makes after the role.
void aheadOfValue(Backend& backend, const Node& node, int role);
// Every child of a node whose (a(so)) children answer came in.
void aheadOfChildren(Backend& backend, const Node& node, const Reply& children);
// Marks a child of `parent` as inside an element where the parent's role, as
// its list tells it, is numbered whatever its text.
void markInsideElement(Node& child, const Node& parent, std::uint64_t generation);
// Reads only the extents and states of a node whose list tells the rest.
void readExtentsAhead(Backend& backend, const Node& node);

// Which read gives the value of an element (after its role and interfaces). An
// interface is asked about only when the element lists it: some toolkits (Qt)
// end the process on a property read of an interface the object lacks.
enum class ValuePlan { none, text, numbers, ratio };
ValuePlan valuePlan(int role, const std::set<std::string>& interfaces);

ElementRef makeElement(const std::shared_ptr<Backend>& backend, Node node);

}  // namespace velmiro::platform::accessibility::atspi
