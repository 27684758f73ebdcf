// A hostile app for the computer-control tests: one plain X window ("Hostile")
// and an accessibility tree it serves itself on the session's accessibility
// bus, answering every call as slowly as it is told to, and with a tree that
// may lead back into itself.
//
//   velmiro-hostile-a11y-app [--delay-ms N] [--tree chain|cycle]
//
// chain: the window holds a chain of 50 panels, each with a button beside the
//        next panel: a walk has to go 50 levels deep.
// cycle: the window holds panel A (button B1, panel C); panel C lists button
//        B2, panel A and the window again. Hit tests go A, C, A, C...
// wrong-types: the window answers its children as a list of strings.
// names:  the window holds 12 buttons, each named with 10 MB of text.
// wide:   the window lists 200,000 buttons.
//
// On standard output, one line each: "ready" once registered, "call <member>
// <path>" for every call it is asked, "key <keysym>" and "button <n>" for
// every key and pointer event its window receives.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
constexpr const char* kNull = "/org/a11y/atspi/null";
constexpr int kChainDepth = 50;
constexpr int kWidth = 420;
constexpr int kHeight = 320;

struct Object {
  std::string path;
  std::string parent;
  AtspiRole role = ATSPI_ROLE_PANEL;
  std::string name;
  std::vector<std::string> children;
  // A hit test inside the object answers this child.
  std::string atPoint;
  int x = 0, y = 0, width = 0, height = 0;  // relative to the window's client area
};

Display* display = nullptr;
Window window = 0;
GDBusConnection* bus = nullptr;
std::string busName;
int delayMs = 0;
std::map<std::string, Object> objects;
// Objects whose GetChildren answers in the wrong form.
std::string wrongChildren;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

Object& add(const std::string& path, const std::string& parent, AtspiRole role, const std::string& name) {
  Object& o = objects[path];
  o.path = path;
  o.parent = parent;
  o.role = role;
  o.name = name;
  if (!parent.empty()) objects[parent].children.push_back(path);
  return o;
}

void buildTree(const std::string& shape) {
  add(kRoot, "", ATSPI_ROLE_APPLICATION, "Hostile");
  Object& w = add("/h/window", kRoot, ATSPI_ROLE_FRAME, "Hostile");
  w.width = kWidth;
  w.height = kHeight;
  if (shape == "cycle") {
    Object& a = add("/h/A", "/h/window", ATSPI_ROLE_PANEL, "A");
    a.width = kWidth;
    a.height = kHeight;
    Object& b1 = add("/h/B1", "/h/A", ATSPI_ROLE_PUSH_BUTTON, "B1");
    b1.x = 10, b1.y = 10, b1.width = 80, b1.height = 24;
    Object& c = add("/h/C", "/h/A", ATSPI_ROLE_PANEL, "C");
    c.width = kWidth;
    c.height = kHeight;
    Object& b2 = add("/h/B2", "/h/C", ATSPI_ROLE_PUSH_BUTTON, "B2");
    b2.x = 10, b2.y = 50, b2.width = 80, b2.height = 24;
    objects["/h/C"].children.push_back("/h/A");
    objects["/h/C"].children.push_back("/h/window");
    objects["/h/window"].atPoint = "/h/A";
    objects["/h/A"].atPoint = "/h/C";
    objects["/h/C"].atPoint = "/h/A";
    return;
  }
  if (shape == "wrong-types") {
    Object& b = add("/h/B", "/h/window", ATSPI_ROLE_PUSH_BUTTON, "B");
    b.x = 10, b.y = 10, b.width = 80, b.height = 24;
    wrongChildren = "/h/window";
    return;
  }
  if (shape == "names" || shape == "wide") {
    bool names = shape == "names";
    int count = names ? 12 : 200000;
    for (int i = 0; i < count; ++i) {
      std::string name = names ? std::string(10 * 1000 * 1000, static_cast<char>('a' + i)) : "B" + std::to_string(i);
      Object& b = add("/h/b/" + std::to_string(i), "/h/window", ATSPI_ROLE_PUSH_BUTTON, name);
      b.x = 10 + (i % 4) * 100, b.y = 10 + (i / 4 % 12) * 22, b.width = 90, b.height = 20;
    }
    return;
  }
  std::string parent = "/h/window";
  for (int i = 0; i < kChainDepth; ++i) {
    std::string panel = "/h/panel/" + std::to_string(i);
    Object& p = add(panel, parent, ATSPI_ROLE_PANEL, "");
    p.width = kWidth;
    p.height = kHeight;
    Object& b = add("/h/button/" + std::to_string(i), panel, ATSPI_ROLE_PUSH_BUTTON, "Button " + std::to_string(i));
    b.x = 10 + (i % 4) * 100, b.y = 10 + (i / 4) * 22, b.width = 90, b.height = 20;
    parent = panel;
  }
}

// Where the window's client area is on the screen now.
void windowOrigin(int& x, int& y) {
  Window child = 0;
  x = y = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
}

GVariant* reference(const std::string& path) {
  if (path.empty()) return g_variant_new("(so)", "", kNull);
  return g_variant_new("(so)", busName.c_str(), path.c_str());
}

GVariant* children(const Object& o) {
  // A long list is made once: its answer comes as fast as a short one's.
  static std::map<std::string, GVariant*> made;
  if (o.children.size() > 1000) {
    GVariant*& kept = made[o.path];
    if (!kept) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("a(so)"));
      for (const auto& c : o.children) g_variant_builder_add_value(&list, reference(c));
      kept = g_variant_ref_sink(g_variant_new("(a(so))", &list));
    }
    return g_variant_ref(kept);
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(so)"));
  for (const auto& c : o.children) g_variant_builder_add_value(&list, reference(c));
  return g_variant_new("(a(so))", &list);
}

GVariant* states(const Object& o) {
  guint32 low = (1u << ATSPI_STATE_VISIBLE) | (1u << ATSPI_STATE_SHOWING);
  if (o.role == ATSPI_ROLE_PUSH_BUTTON) low |= (1u << ATSPI_STATE_ENABLED) | (1u << ATSPI_STATE_SENSITIVE);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("au"));
  g_variant_builder_add(&list, "u", low);
  g_variant_builder_add(&list, "u", 0u);
  return g_variant_new("(au)", &list);
}

GVariant* interfaces(const Object& o) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&list, "s", "org.a11y.atspi.Accessible");
  if (o.path == kRoot) g_variant_builder_add(&list, "s", "org.a11y.atspi.Application");
  if (o.path != kRoot) g_variant_builder_add(&list, "s", "org.a11y.atspi.Component");
  if (o.role == ATSPI_ROLE_PUSH_BUTTON) g_variant_builder_add(&list, "s", "org.a11y.atspi.Action");
  return g_variant_new("(as)", &list);
}

GVariant* property(const Object& o, const std::string& name) {
  if (name == "Name") return g_variant_new_string(o.name.c_str());
  if (name == "Description") return g_variant_new_string("");
  if (name == "Parent") return reference(o.parent);
  if (name == "ChildCount") return g_variant_new_int32(static_cast<gint32>(o.children.size()));
  if (name == "ToolkitName") return g_variant_new_string("Hostile");
  if (name == "Version") return g_variant_new_string("1.0");
  if (name == "AtspiVersion") return g_variant_new_string("2.1");
  if (name == "Id") return g_variant_new_int32(1);
  if (name == "Locale") return g_variant_new_string("C");
  if (name == "AccessibleId") return g_variant_new_string("");
  return nullptr;
}

// The answer to one call; none for an error (the call's name is unknown).
GVariant* answer(const std::string& interface, const std::string& member, const Object& o, GVariant* parameters) {
  if (member == "GetRole") return g_variant_new("(u)", static_cast<guint32>(o.role));
  if (member == "GetRoleName" || member == "GetLocalizedRoleName") return g_variant_new("(s)", "panel");
  if (member == "GetState") return states(o);
  if (member == "GetChildren" && o.path == wrongChildren) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& c : o.children) g_variant_builder_add(&list, "s", c.c_str());
    return g_variant_new("(as)", &list);
  }
  if (member == "GetChildren") return children(o);
  if (member == "GetInterfaces") return interfaces(o);
  if (member == "GetChildAtIndex") {
    gint32 index = 0;
    g_variant_get(parameters, "(i)", &index);
    std::string child = index >= 0 && index < static_cast<gint32>(o.children.size()) ? o.children[index] : "";
    return g_variant_new("(@(so))", reference(child));
  }
  if (member == "GetIndexInParent") return g_variant_new("(i)", 0);
  if (member == "GetAttributes") {
    return g_variant_new("(@a{ss})", g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0));
  }
  if (member == "GetRelationSet") {
    return g_variant_new("(@a(ua(so)))", g_variant_new_array(G_VARIANT_TYPE("(ua(so))"), nullptr, 0));
  }
  if (member == "GetApplication") return g_variant_new("(@(so))", reference(kRoot));
  if (member == "GetExtents" || member == "GetAccessibleAtPoint" || member == "Contains") {
    int x = 0, y = 0;
    windowOrigin(x, y);
    if (member == "GetExtents") return g_variant_new("((iiii))", x + o.x, y + o.y, o.width, o.height);
    if (member == "Contains") return g_variant_new("(b)", TRUE);
    return g_variant_new("(@(so))", reference(o.atPoint));
  }
  if (member == "GetActions") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sss)"));
    if (o.role == ATSPI_ROLE_PUSH_BUTTON) g_variant_builder_add(&list, "(sss)", "click", "", "");
    return g_variant_new("(a(sss))", &list);
  }
  if (member == "DoAction") {
    say("action " + o.name);
    return g_variant_new("(b)", TRUE);
  }
  if (interface == "org.freedesktop.DBus.Properties" && member == "Get") {
    const char* iface = nullptr;
    const char* name = nullptr;
    g_variant_get(parameters, "(&s&s)", &iface, &name);
    GVariant* value = property(o, name);
    if (!value) return nullptr;
    return g_variant_new("(v)", value);
  }
  if (interface == "org.freedesktop.DBus.Properties" && member == "Set") return g_variant_new("()");
  if (interface == "org.freedesktop.DBus.Properties" && member == "GetAll") {
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
    for (const char* name : {"Name", "Description", "Parent", "ChildCount"}) {
      g_variant_builder_add(&all, "{sv}", name, property(o, name));
    }
    return g_variant_new("(a{sv})", &all);
  }
  if (interface == "org.freedesktop.DBus.Peer" && member == "Ping") return g_variant_new("()");
  if (interface == "org.freedesktop.DBus.Introspectable") return g_variant_new("(s)", "<node/>");
  return nullptr;
}

// One call, answered on the main loop after the delay.
struct Pending {
  GDBusMessage* call;
};

gboolean reply(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GDBusMessage* call = pending->call;
  std::string path = g_dbus_message_get_path(call) ? g_dbus_message_get_path(call) : "";
  std::string interface = g_dbus_message_get_interface(call) ? g_dbus_message_get_interface(call) : "";
  std::string member = g_dbus_message_get_member(call) ? g_dbus_message_get_member(call) : "";
  say("call " + member + " " + path);
  GDBusMessage* out = nullptr;
  auto found = objects.find(path);
  GVariant* body =
      found == objects.end() ? nullptr : answer(interface, member, found->second, g_dbus_message_get_body(call));
  if (body) {
    out = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(out, body);
  } else {
    out = g_dbus_message_new_method_error_literal(call, "org.freedesktop.DBus.Error.UnknownMethod", "no such call");
  }
  g_dbus_connection_send_message(bus, out, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(out);
  g_object_unref(call);
  delete pending;
  return G_SOURCE_REMOVE;
}

// Runs on GDBus's own thread: every call to this app is taken here and
// answered later on the main loop, each after its own delay.
GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  auto* pending = new Pending{message};
  GSource* source = delayMs > 0 ? g_timeout_source_new(static_cast<guint>(delayMs)) : g_idle_source_new();
  g_source_set_callback(source, reply, pending, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return nullptr;
}

gboolean onX(GIOChannel*, GIOCondition, gpointer) {
  while (XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == KeyPress) {
      KeySym sym = XLookupKeysym(&event.xkey, 0);
      const char* name = XKeysymToString(sym);
      say(std::string("key ") + (name ? name : "?"));
    } else if (event.type == ButtonPress) {
      say("button " + std::to_string(event.xbutton.button));
    } else if (event.type == Expose) {
      GC gc = DefaultGC(display, DefaultScreen(display));
      XSetForeground(display, gc, 0x3366aa);
      XFillRectangle(display, window, gc, 0, 0, kWidth, kHeight);
      XFlush(display);
    }
  }
  return G_SOURCE_CONTINUE;
}

bool openWindow() {
  display = XOpenDisplay(nullptr);
  if (!display) return false;
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, kWidth, kHeight, 0, 0, 0xffffff);
  XStoreName(display, window, "Hostile");
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, netName, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("Hostile"), 7);
  XClassHint hint{const_cast<char*>("hostile"), const_cast<char*>("Hostile")};
  XSetClassHint(display, window, &hint);
  long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  XTextProperty machine;
  char* hosts[] = {host};
  if (XStringListToTextProperty(hosts, 1, &machine)) {
    XSetWMClientMachine(display, window, &machine);
    XFree(machine.value);
  }
  XSelectInput(display, window, KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask);
  XMapWindow(display, window);
  XFlush(display);
  GIOChannel* channel = g_io_channel_unix_new(ConnectionNumber(display));
  g_io_add_watch(channel, G_IO_IN, onX, nullptr);
  return true;
}

bool joinAccessibilityBus() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return false;
  GVariant* address = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!address) return false;
  const char* text = nullptr;
  g_variant_get(address, "(&s)", &text);
  bus = g_dbus_connection_new_for_address_sync(
      text,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_variant_unref(address);
  if (!bus) return false;
  busName = g_dbus_connection_get_unique_name(bus);
  g_dbus_connection_add_filter(bus, filter, nullptr, nullptr);
  GVariant* embedded = g_dbus_connection_call_sync(
      bus, "org.a11y.atspi.Registry", kRoot, "org.a11y.atspi.Socket", "Embed",
      g_variant_new("((so))", busName.c_str(), kRoot), G_VARIANT_TYPE("((so))"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  if (!embedded) return false;
  g_variant_unref(embedded);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string shape = "chain";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--delay-ms") == 0) delayMs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--tree") == 0) shape = argv[i + 1];
  }
  buildTree(shape);
  if (!openWindow()) {
    say("no display");
    return 1;
  }
  if (!joinAccessibilityBus()) {
    say("no accessibility bus");
    return 1;
  }
  say("ready");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
