// The model comes from org.gtk.Menus: Start subscribes to groups of menus and
// answers their items, each a dictionary of attributes ("label", "action",
// "target", "accel") and links (":section", ":submenu") to other menus. It is
// read once, whole, when the menu bar is asked for, and the subscriptions end
// at once; the state of an item's action is asked for on each read of it.
#include "platform/accessibility/gtk_menu_model.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/glib_ptr.h"
#include "platform/accessibility/ax_names.h"
#include "platform/accessibility/menu_accelerators.h"
#include "platform/dbus/call_deadline.h"
#include "platform/dbus/dbus_call.h"

namespace velmiro::platform::accessibility {
namespace {

// A model deeper than this, or with more groups or nodes, is read no further.
constexpr int kDeepest = 8;
constexpr std::size_t kMostGroups = 64;
constexpr std::size_t kMostNodes = 2000;

using MenuId = std::pair<guint32, guint32>;

struct RawItem {
  std::optional<std::string> label;
  std::optional<std::string> action;
  GVariantRef target;
  std::optional<std::string> accel;
  std::optional<MenuId> section;
  std::optional<MenuId> submenu;
};

struct ModelNode {
  std::string role;
  std::optional<std::string> title;
  std::optional<std::string> action;  // "app.new-window"
  GVariantRef target;
  std::optional<MenuKey> key;
  std::vector<std::size_t> children;
};

class Model {
 public:
  GRef<GDBusConnection> bus;
  std::string name;
  std::string menubarPath;
  std::optional<std::string> appPath;
  std::optional<std::string> windowPath;
  pid_t pid = 0;
  float timeout = 1.0f;
  Deadline deadline;
  std::map<MenuId, std::vector<RawItem>> menus;
  std::vector<ModelNode> nodes;

  Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The answer; null when the call failed.
  GVariantRef call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                   const char* replyType, float seconds) {
    auto ms = callTimeoutMs(seconds, deadline);
    if (!ms) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return {};
    }
    return GVariantRef::adopt(g_dbus_connection_call_sync(bus.get(), name.c_str(), path.c_str(), interface, method,
                                                          parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                          *ms, nullptr, nullptr));
  }

  // The object path of "app.x" or "win.x", and the action's own name.
  std::optional<std::pair<std::string, std::string>> actionPlace(const std::string& action) const {
    auto dot = action.find('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string group = action.substr(0, dot);
    std::optional<std::string> path;
    if (group == "app") path = appPath;
    if (group == "win") path = windowPath;
    if (!path) return std::nullopt;
    return std::pair{*path, action.substr(dot + 1)};
  }

  // Reads every menu reachable from the menu bar's group.
  bool load() {
    std::set<guint32> loaded;
    std::vector<guint32> wanted{0};
    while (!wanted.empty() && loaded.size() < kMostGroups) {
      GVariantBuilder ids;
      g_variant_builder_init(&ids, G_VARIANT_TYPE("au"));
      for (guint32 g : wanted) {
        g_variant_builder_add(&ids, "u", g);
        loaded.insert(g);
      }
      GVariantRef reply =
          call(menubarPath, "org.gtk.Menus", "Start", g_variant_new("(au)", &ids), "(a(uuaa{sv}))", timeout);
      if (!reply) break;
      takeMenus(reply.get());
      wanted.clear();
      for (const auto& [id, items] : menus) {
        for (const auto& item : items) {
          for (const auto& link : {item.section, item.submenu}) {
            if (link && !loaded.count(link->first) &&
                std::find(wanted.begin(), wanted.end(), link->first) == wanted.end()) {
              wanted.push_back(link->first);
            }
          }
        }
      }
    }
    if (!loaded.empty()) {
      GVariantBuilder ids;
      g_variant_builder_init(&ids, G_VARIANT_TYPE("au"));
      for (guint32 g : loaded) g_variant_builder_add(&ids, "u", g);
      call(menubarPath, "org.gtk.Menus", "End", g_variant_new("(au)", &ids), "()", timeout);
    }
    if (!menus.count({0, 0})) return false;
    nodes.push_back({kRoleMenuBar, {}, {}, nullptr, {}, {}});
    addEntries(0, {0, 0}, kRoleMenuBarItem, 0);
    return true;
  }

 private:
  void takeMenus(GVariant* reply) {
    auto list = GVariantRef::adopt(g_variant_get_child_value(reply, 0));
    GVariantIter menusIter;
    g_variant_iter_init(&menusIter, list.get());
    guint32 group = 0, menu = 0;
    GVariant* next = nullptr;
    while (g_variant_iter_next(&menusIter, "(uu@aa{sv})", &group, &menu, &next)) {
      auto items = GVariantRef::adopt(next);
      auto& raw = menus[{group, menu}];
      raw.clear();
      GVariantIter itemsIter;
      g_variant_iter_init(&itemsIter, items.get());
      while (auto dictionary = GVariantRef::adopt(g_variant_iter_next_value(&itemsIter))) {
        RawItem item;
        item.label = stringIn(dictionary.get(), "label");
        item.action = stringIn(dictionary.get(), "action");
        item.accel = stringIn(dictionary.get(), "accel");
        item.target = GVariantRef::adopt(g_variant_lookup_value(dictionary.get(), "target", nullptr));
        item.section = linkIn(dictionary.get(), ":section");
        item.submenu = linkIn(dictionary.get(), ":submenu");
        raw.push_back(std::move(item));
      }
    }
  }

  static std::optional<std::string> stringIn(GVariant* dictionary, const char* key) {
    const char* text = nullptr;
    if (!g_variant_lookup(dictionary, key, "&s", &text)) return std::nullopt;
    return std::string(text);
  }

  static std::optional<MenuId> linkIn(GVariant* dictionary, const char* key) {
    guint32 group = 0, menu = 0;
    if (!g_variant_lookup(dictionary, key, "(uu)", &group, &menu)) return std::nullopt;
    return MenuId{group, menu};
  }

  // Appends the items of a menu, its sections flattened into it, as children
  // of `parent`; an item with a submenu holds one "AXMenu" with its items.
  void addEntries(std::size_t parent, MenuId id, const char* role, int depth) {
    if (depth > kDeepest) return;
    auto found = menus.find(id);
    if (found == menus.end()) return;
    for (const auto& item : found->second) {
      if (nodes.size() >= kMostNodes) return;
      if (item.section) {
        addEntries(parent, *item.section, role, depth + 1);
        continue;
      }
      ModelNode node{role, {}, item.action, item.target, {}, {}};
      if (item.label) node.title = withoutMnemonic(*item.label);
      if (item.accel) node.key = parseAccelerator(*item.accel);
      std::size_t index = nodes.size();
      nodes.push_back(std::move(node));
      nodes[parent].children.push_back(index);
      if (item.submenu) {
        std::size_t wrapper = nodes.size();
        nodes.push_back({kRoleMenu, {}, {}, nullptr, {}, {}});
        nodes[index].children.push_back(wrapper);
        addEntries(wrapper, *item.submenu, kRoleMenuItem, depth + 1);
      }
    }
  }
};

class ModelElement final : public Element {
 public:
  ModelElement(std::shared_ptr<Model> model, std::size_t index) : model_(std::move(model)), index_(index) {}

  AxResult<Value> copyAttributeValue(const std::string& attribute) override {
    const ModelNode& node = model_->nodes[index_];
    if (attribute == kAttrRole) return ok(Value(node.role));
    if (attribute == kAttrTitle) {
      if (!node.title) return {AxError::noValue, {}};
      return ok(Value(*node.title));
    }
    if (attribute == kAttrChildren) {
      std::vector<ElementRef> children;
      for (std::size_t c : node.children) children.push_back(std::make_shared<ModelElement>(model_, c));
      return ok(Value(std::move(children)));
    }
    if (attribute == kAttrEnabled) {
      if (!node.action) return ok(Value(true));
      return enabled(*node.action);
    }
    if (attribute == kAttrMenuItemCmdChar) {
      if (!node.key || !node.key->character) return {AxError::noValue, {}};
      return ok(Value(*node.key->character));
    }
    if (attribute == kAttrMenuItemCmdVirtualKey) {
      if (!node.key || !node.key->virtualKey) return {AxError::noValue, {}};
      return ok(Value(*node.key->virtualKey));
    }
    if (attribute == kAttrMenuItemCmdModifiers) {
      if (!node.key) return {AxError::noValue, {}};
      return ok(Value(node.key->modifiers));
    }
    return {AxError::attributeUnsupported, {}};
  }

  AxError setAttributeValue(const std::string&, const Value&) override { return AxError::attributeUnsupported; }

  AxResult<Value> copyParameterizedAttributeValue(const std::string&, const Value&) override {
    return {AxError::parameterizedAttributeUnsupported, {}};
  }

  AxResult<std::vector<std::string>> copyActionNames() override {
    std::vector<std::string> names;
    if (model_->nodes[index_].action) names.push_back(kActionPress);
    return {AxError::success, names};
  }

  AxError performAction(const std::string& action) override {
    const ModelNode& node = model_->nodes[index_];
    if (action != kActionPress || !node.action) return AxError::actionUnsupported;
    auto place = model_->actionPlace(*node.action);
    if (!place) return AxError::actionUnsupported;
    GVariantBuilder parameter;
    g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
    if (node.target) g_variant_builder_add(&parameter, "v", node.target.get());
    GVariantBuilder platformData;
    g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
    GVariantRef reply = model_->call(place->first, "org.gtk.Actions", "Activate",
                                     g_variant_new("(sava{sv})", place->second.c_str(), &parameter, &platformData),
                                     "()", timeout());
    return reply ? AxError::success : AxError::cannotComplete;
  }

  AxError setMessagingTimeout(float seconds) override {
    if (!(seconds >= 0)) return AxError::illegalArgument;
    timeout_ = seconds;
    return AxError::success;
  }

  std::optional<pid_t> pid() override { return model_->pid; }

  bool sameElement(const Element& other) const override {
    auto* o = dynamic_cast<const ModelElement*>(&other);
    return o && o->model_ == model_ && o->index_ == index_;
  }
  std::string identity() const override {
    return std::to_string(reinterpret_cast<std::uintptr_t>(model_.get())) + ":" + std::to_string(index_);
  }

 private:
  static AxResult<Value> ok(Value v) { return {AxError::success, std::move(v)}; }

  float timeout() const { return timeout_ > 0 ? timeout_ : model_->timeout; }

  // An action the app does not have is one GTK shows turned off.
  AxResult<Value> enabled(const std::string& action) {
    auto place = model_->actionPlace(action);
    if (!place) return ok(Value(false));
    GVariantRef reply = model_->call(place->first, "org.gtk.Actions", "Describe",
                                     g_variant_new("(s)", place->second.c_str()), "((bgav))", timeout());
    if (!reply) return ok(Value(false));
    gboolean on = FALSE;
    g_variant_get(reply.get(), "((bg@av))", &on, nullptr, nullptr);
    return ok(Value(static_cast<bool>(on)));
  }

  std::shared_ptr<Model> model_;
  std::size_t index_;
  float timeout_ = 0;
};

}  // namespace

ElementRef exportedMenuBar(const atspi::GtkMenuExport& where, pid_t pid, float timeout, Deadline deadline) {
  const auto& name = where.busName;
  const auto& menubar = where.menubarPath;
  if (!name || !menubar || name->empty() || !g_variant_is_object_path(menubar->c_str())) return nullptr;
  auto model = std::make_shared<Model>();
  model->name = *name;
  model->menubarPath = *menubar;
  model->pid = pid;
  if (timeout > 0) model->timeout = timeout;
  model->deadline = deadline;
  for (auto [slot, path] : {std::pair{&model->appPath, &where.applicationPath},
                            std::pair{&model->windowPath, &where.windowPath}}) {
    if (*path && g_variant_is_object_path((*path)->c_str())) *slot = **path;
  }
  model->bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!model->bus) return nullptr;
  // Any client may write where the window says: the name must be the app's
  // own connection, or another app's actions could be run in its name.
  auto ms = callTimeoutMs(model->timeout, deadline);
  if (!ms) return nullptr;
  auto owner = dbus::ownerPid(model->bus.get(), *name, std::chrono::milliseconds(*ms));
  if (owner != std::optional<pid_t>(pid) || !model->load()) return nullptr;
  return std::make_shared<ModelElement>(model, 0);
}

}  // namespace velmiro::platform::accessibility
