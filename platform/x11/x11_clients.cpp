// An app is a process that owns top-level client windows (_NET_CLIENT_LIST with
// _NET_WM_PID). Apps are listed in the order their first window was mapped. The
// app's name and identifier come from its desktop entry, found by WM_CLASS; an
// app without one is named by its WM_CLASS class and has no identifier. An app is
// regular when it has a normal top-level window or a desktop entry shown to the
// user; it is hidden when every window it has is hidden (_NET_WM_STATE_HIDDEN).
#include "platform/x11/x11_clients.h"

#include <signal.h>

#include <cerrno>
#include <map>

#include "platform/x11/x11_resources.h"

namespace velmiro::platform::workspace {
namespace {

using x11::Property;

std::string latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// The replies of one window's batch.
struct ClientReader::Replies {
  std::optional<Property> pid, machine, types, state, wmClass, netName, wmName, desktop, extents, transient;
};

bool ClientReader::open() {
  Display* display = x11::sharedDisplay();
  if (!display) return false;
  c_ = XGetXCBConnection(display);
  root_ = static_cast<xcb_window_t>(DefaultRootWindow(display));
  display_ = display;
  atoms_ = &x11::ewmh::atoms(c_);
  host_ = x11::ewmh::localHostName();
  return true;
}

RootState ClientReader::rootState() {
  auto list = x11::askProperty(c_, root_, atoms_->clientList);
  auto stacking = x11::askProperty(c_, root_, atoms_->clientListStacking);
  auto active = x11::askProperty(c_, root_, atoms_->activeWindow);
  auto desktop = x11::askProperty(c_, root_, atoms_->currentDesktop);
  RootState state;
  state.clientList = x11::ewmh::windowsIn(x11::takeProperty(c_, list));
  state.stacking = x11::ewmh::windowsIn(x11::takeProperty(c_, stacking));
  auto activeWindows = x11::ewmh::windowsIn(x11::takeProperty(c_, active));
  if (!activeWindows.empty()) state.active = activeWindows.front();
  if (auto p = x11::takeProperty(c_, desktop)) state.currentDesktop = p->first(XCB_ATOM_CARDINAL);
  return state;
}

std::vector<Client> ClientReader::clients(const std::vector<xcb_window_t>& windows) {
  struct Cookies {
    xcb_get_property_cookie_t pid, machine, type, state, wmClass, netName, wmName, desktop, extents, gtkId, transient;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (xcb_window_t w : windows) {
    Cookies k;
    k.pid = x11::askProperty(c_, w, atoms_->wmPid);
    k.machine = x11::askProperty(c_, w, XCB_ATOM_WM_CLIENT_MACHINE);
    k.type = x11::askProperty(c_, w, atoms_->wmWindowType);
    k.state = x11::askProperty(c_, w, atoms_->wmState);
    k.wmClass = x11::askProperty(c_, w, XCB_ATOM_WM_CLASS);
    k.netName = x11::askProperty(c_, w, atoms_->wmName);
    k.wmName = x11::askProperty(c_, w, XCB_ATOM_WM_NAME);
    k.desktop = x11::askProperty(c_, w, atoms_->wmDesktop);
    k.extents = x11::askProperty(c_, w, atoms_->frameExtents);
    k.gtkId = x11::askProperty(c_, w, atoms_->gtkApplicationId);
    k.transient = x11::askProperty(c_, w, XCB_ATOM_WM_TRANSIENT_FOR);
    k.attributes = xcb_get_window_attributes(c_, w);
    k.geometry = xcb_get_geometry(c_, w);
    k.origin = xcb_translate_coordinates(c_, w, root_, 0, 0);
    cookies.push_back(k);
  }
  std::vector<Client> result;
  result.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const Cookies& k = cookies[i];
    Client client;
    client.window = windows[i];
    Replies replies;
    replies.pid = x11::takeProperty(c_, k.pid);
    replies.machine = x11::takeProperty(c_, k.machine);
    replies.types = x11::takeProperty(c_, k.type);
    replies.state = x11::takeProperty(c_, k.state);
    replies.wmClass = x11::takeProperty(c_, k.wmClass);
    replies.netName = x11::takeProperty(c_, k.netName);
    replies.wmName = x11::takeProperty(c_, k.wmName);
    replies.desktop = x11::takeProperty(c_, k.desktop);
    replies.extents = x11::takeProperty(c_, k.extents);
    replies.transient = x11::takeProperty(c_, k.transient);
    if (auto id = x11::takeProperty(c_, k.gtkId); id && id->type == atoms_->utf8String && id->format == 8) {
      client.gtkApplicationId = id->bytes;
    }
    auto attributes = x11::xcbReply<xcb_get_window_attributes_reply>(c_, k.attributes);
    auto geometry = x11::xcbReply<xcb_get_geometry_reply>(c_, k.geometry);
    auto origin = x11::xcbReply<xcb_translate_coordinates_reply>(c_, k.origin);
    client.exists = attributes && geometry && origin;
    if (client.exists) {
      client.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      client.rect = Rect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                         static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    }
    fill(client, replies);
    result.push_back(std::move(client));
  }
  return result;
}

std::vector<RunningApp> ClientReader::apps(const std::vector<Client>& clients, std::optional<pid_t> only) {
  struct Group {
    RunningApp app;
    std::vector<const Client*> clients;
  };
  std::vector<Group> groups;
  std::map<pid_t, std::size_t> indexByPid;
  for (const Client& client : clients) {
    if (!client.exists || !client.pid) continue;
    if (only && *client.pid != *only) continue;
    auto [it, added] = indexByPid.try_emplace(*client.pid, groups.size());
    if (added) {
      groups.push_back({});
      groups.back().app.pid = *client.pid;
    }
    groups[it->second].clients.push_back(&client);
  }
  std::vector<RunningApp> result;
  for (auto& group : groups) {
    RunningApp& app = group.app;
    app.terminated = kill(app.pid, 0) != 0 && errno == ESRCH;
    std::optional<std::pair<std::string, std::string>> wmClass;
    for (const Client* client : group.clients) {
      if ((wmClass = client->wmClass)) break;
    }
    // GTK names its application's entry in _GTK_APPLICATION_ID, where
    // WM_CLASS often names only the program.
    std::optional<DesktopEntries::Entry> entry;
    for (const Client* client : group.clients) {
      if (client->gtkApplicationId && (entry = entries_.byId(*client->gtkApplicationId))) break;
    }
    if (!entry && wmClass) entry = entries_.find(wmClass->first, wmClass->second);
    bool shown = false;
    if (entry) {
      describeFromEntry(*entry, app);
      shown = shownToPeople(*entry);
    }
    if (!app.localizedName && wmClass && !wmClass->second.empty()) {
      app.localizedName = validUtf8(wmClass->second);
    }
    if (!app.localizedName) app.localizedName = processName(app.pid);
    bool normal = false;
    bool allHidden = true;
    for (const Client* client : group.clients) {
      normal = normal || (client->normal && !client->desktop && !client->dock);
      allHidden = allHidden && client->hidden;
    }
    app.activationPolicy = normal || shown ? ActivationPolicy::regular : ActivationPolicy::accessory;
    app.hidden = allHidden;
    result.push_back(std::move(app));
  }
  return result;
}

std::optional<std::string> ClientReader::text(const Property& p) const {
  if (p.format != 8) return std::nullopt;
  if (p.type == atoms_->utf8String) return p.bytes;
  if (p.type == XCB_ATOM_STRING) return latin1ToUtf8(p.bytes);
  if (p.type != atoms_->compoundText) return std::nullopt;
  // A local conversion; no request goes to the server.
  XTextProperty property{};
  property.value = reinterpret_cast<unsigned char*>(const_cast<char*>(p.bytes.data()));
  property.encoding = p.type;
  property.format = 8;
  property.nitems = p.bytes.size();
  char** list = nullptr;
  int count = 0;
  std::optional<std::string> result;
  if (Xutf8TextPropertyToTextList(display_, &property, &list, &count) >= Success && list) {
    x11::XStringListPtr owned(list);
    if (count > 0 && list[0]) result = std::string(list[0]);
  }
  return result;
}

void ClientReader::fill(Client& client, const Replies& r) const {
  client.pid = x11::ewmh::localPid(r.pid, r.machine, host_);
  auto is = [&](xcb_atom_t type) { return x11::ewmh::listsAtom(r.types, type); };
  bool untyped = !r.types || r.types->type != XCB_ATOM_ATOM || r.types->values().empty();
  client.desktop = is(atoms_->typeDesktop);
  client.dock = is(atoms_->typeDock);
  client.normal = untyped || is(atoms_->typeNormal) || is(atoms_->typeDialog);
  client.hidden = x11::ewmh::listsAtom(r.state, atoms_->stateHidden);
  bool transient = r.transient && r.transient->format == 32 && r.transient->first(XCB_ATOM_WINDOW).value_or(0) != 0;
  client.dialog = transient || x11::ewmh::listsAtom(r.state, atoms_->stateModal);
  if (client.desktop) {
    client.layer = kDesktopLayer;
  } else if (client.dock) {
    client.layer = kDockLayer;
  } else if (is(atoms_->typeNotification)) {
    client.layer = kStatusLayer;
  } else if (is(atoms_->typeUtility) || is(atoms_->typeToolbar) || is(atoms_->typeMenu) ||
             x11::ewmh::listsAtom(r.state, atoms_->stateAbove)) {
    client.layer = kFloatingLayer;
  }
  if (r.wmClass && r.wmClass->format == 8) {
    const std::string& b = r.wmClass->bytes;
    auto nul = b.find('\0');
    std::string instance = b.substr(0, nul);
    std::string klass;
    if (nul != std::string::npos) {
      klass = b.substr(nul + 1);
      if (auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
    }
    client.wmClass = std::make_pair(instance, klass);
  }
  if (r.netName && r.netName->type == atoms_->utf8String) {
    client.title = r.netName->bytes;
  } else if (r.wmName) {
    client.title = text(*r.wmName);
  }
  if (r.desktop) client.desktopIndex = r.desktop->first(XCB_ATOM_CARDINAL);
  client.outer = client.rect;
  if (auto e = x11::ewmh::extentsIn(r.extents)) {
    client.outer = Rect{client.rect.x - e->left, client.rect.y - e->top, client.rect.width + e->left + e->right,
                        client.rect.height + e->top + e->bottom};
  }
}

}  // namespace velmiro::platform::workspace
