// The application object on GTK 4 (gtk_app.h): its lifecycle and quitting,
// which of its windows is active, its actions, the menu bar with the Window
// menu, and editing in the focused widget. Windows are in gtk_window.cpp,
// alerts in gtk_dialogs.cpp.
#include "platform/app/gtk_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/app/gtk_activation.h"
#include "platform/app/gtk_app_internal.h"
#include "platform/app/gtk_color_scheme.h"
#include "platform/ui/gtk_placement.h"

namespace velmiro::platform {
namespace {

constexpr const char* kActivityKey = "velmiro-activity";
constexpr const char* kNumberKey = "velmiro-number";
constexpr const char* kContentFocusKey = "velmiro-content-focus";

class GtkApplicationImpl final : public Application {
 public:
  GtkApplicationImpl(const std::string& applicationId, bool nonUnique) {
    GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
    if (nonUnique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    app_ = GRef<GtkApplication>::adopt(makeTokenPassingApplication(applicationId.c_str(), flags));
    const std::pair<const char*, GCallback> signals[] = {
        {"startup", G_CALLBACK(onStartup)}, {"activate", G_CALLBACK(onActivate)},
        {"open", G_CALLBACK(onOpen)},       {"query-end", G_CALLBACK(onQueryEnd)},
        {"shutdown", G_CALLBACK(onShutdown)},
    };
    for (const auto& [name, handler] : signals) g_signal_connect(app(), name, handler, this);
    g_signal_connect(app(), "window-added", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer) {
                       g_signal_connect(window, "notify::focus-widget", G_CALLBACK(rememberFocus), nullptr);
                     }),
                     nullptr);
    // A session manager that asks before the session ends reaches the app as query-end.
    g_object_set(app(), "register-session", TRUE, nullptr);
  }
  ~GtkApplicationImpl() override {
    for (guint source : signalSources_) g_source_remove(source);
    if (activitySource_) g_source_remove(activitySource_);
    if (watchingActivity_) {
      GListModel* toplevels = gtk_window_get_toplevels();
      g_signal_handlers_disconnect_by_data(toplevels, this);
      for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
        auto w = GRef<GObject>::adopt(G_OBJECT(g_list_model_get_item(toplevels, i)));
        g_signal_handlers_disconnect_by_data(w.get(), this);
        g_object_set_data(w.get(), kActivityKey, nullptr);
      }
    }
    g_signal_handlers_disconnect_by_data(app(), this);
    for (GList* l = gtk_application_get_windows(app()); l; l = l->next) g_signal_handlers_disconnect_by_data(l->data, this);
    // The application goes first, then its actions and menus.
    app_.reset();
    actions_.clear();
    windowSection_ = nullptr;
    sections_.clear();
    menuBar_.reset();
  }

  void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
  void setActivationPolicyRegular() override {}

  int run(int argc, char** argv) override { return g_application_run(G_APPLICATION(app()), argc, argv); }

  void terminate() override {
    ended_ = true;
    if (held_) {
      held_ = false;
      g_application_release(G_APPLICATION(app()));
    }
    // Closing every window ends the main loop once the hold is gone.
    for (GList* l = gtk_application_get_windows(app()); l;) {
      GList* next = l->next;
      gtk_window_close(GTK_WINDOW(l->data));
      l = next;
    }
    g_application_quit(G_APPLICATION(app()));
  }

  void requestTermination() override {
    if (ended_) return;
    if (delegate_ && delegate_->applicationShouldTerminate() == TerminateReply::terminateLater) return;
    end();
  }
  void replyToApplicationShouldTerminate(bool shouldTerminate) override {
    if (shouldTerminate && !ended_) end();
  }

  void activate(bool) override {
    if (GtkWindow* w = gtk_application_get_active_window(app())) gtk_window_present(w);
  }

  void useActivationToken(const std::string& token) override { useActivationTokenForNextPresent(token); }

  void runInBackground(const std::string& reason) override {
    if (ended_) return;
    requestBackground(g_application_get_dbus_connection(G_APPLICATION(app())), reason);
  }

  // Active means one of the process's windows has the focus: every toplevel
  // counts, also those made outside the application object (the onboarding's).
  bool isActive() const override {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
      auto w = GRef<GtkWindow>::adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
      if (gtk_window_is_active(w.get())) return true;
    }
    return false;
  }

  ObserverToken addDidBecomeActiveObserver(std::function<void()> observer) override {
    if (!watchingActivity_) {
      watchingActivity_ = true;
      wasActive_ = isActive();
      GListModel* toplevels = gtk_window_get_toplevels();
      g_signal_connect(toplevels, "items-changed", G_CALLBACK(onToplevelsChanged), this);
      hookToplevels();
    }
    activeObservers_.push_back(std::move(observer));
    return activeObservers_.size();
  }

  void registerForRemoteNotifications() override {
    // The answer comes later, as on a system with a push service.
    g_idle_add_once(
        [](gpointer data) {
          auto* self = static_cast<GtkApplicationImpl*>(data);
          if (self->delegate_) {
            self->delegate_->applicationDidFailToRegisterForRemoteNotifications(
                "Remote notifications are not available on this system.");
          }
        },
        this);
  }

  bool setApplicationIconImage(const std::string& path) override {
    GErrorSlot error;
    // Only a file that loads as an image is offered.
    if (!GRef<GdkTexture>::adopt(gdk_texture_new_from_filename(path.c_str(), error.out()))) return false;
    // GTK 4 windows take icons by name from the icon theme: offer the file's folder.
    GCharPtr dir(g_path_get_dirname(path.c_str()));
    GCharPtr base(g_path_get_basename(path.c_str()));
    if (char* dot = strrchr(base.get(), '.')) *dot = '\0';
    if (GdkDisplay* display = gdk_display_get_default()) {
      gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), dir.get());
      gtk_window_set_default_icon_name(base.get());
      iconName_ = base.get();
    }
    return true;
  }

  int runModal(const Alert& alert) override { return gtk::runModalAlert(app(), alert); }

  std::unique_ptr<Window> makeWindow(Size contentSize, WindowStyle style) override {
    return gtk::makeApplicationWindow(app(), contentSize, style);
  }

  void addAction(const std::string& name, std::function<void()> activate) override {
    auto slot = std::make_unique<ActionSlot>();
    slot->activate = std::move(activate);
    slot->action = GRef<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
    g_signal_connect(slot->action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                       auto* slot = static_cast<ActionSlot*>(data);
                       // Copied: the action may replace itself while it runs.
                       auto activate = slot->activate;
                       if (activate) activate();
                     }),
                     slot.get());
    g_action_map_add_action(G_ACTION_MAP(app()), G_ACTION(slot->action.get()));
    actions_[name] = std::move(slot);
  }

  void setActionEnabled(const std::string& name, bool enabled) override {
    auto it = actions_.find(name);
    if (it != actions_.end()) g_simple_action_set_enabled(it->second->action.get(), enabled);
  }

  void addMenuOpenAction(const std::string& name, std::function<void()> opened) override {
    auto slot = std::make_unique<ActionSlot>();
    slot->activate = std::move(opened);
    // GTK sets the state true when the menu opens and false when it closes.
    slot->action =
        GRef<GSimpleAction>::adopt(g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(FALSE)));
    g_signal_connect(slot->action.get(), "change-state", G_CALLBACK(+[](GSimpleAction* action, GVariant* value, gpointer data) {
                       g_simple_action_set_state(action, value);
                       auto* slot = static_cast<ActionSlot*>(data);
                       auto opened = slot->activate;
                       if (g_variant_get_boolean(value) && opened) opened();
                     }),
                     slot.get());
    g_action_map_add_action(G_ACTION_MAP(app()), G_ACTION(slot->action.get()));
    actions_[name] = std::move(slot);
  }

  void setMenuBar(const MenuBar& bar) override {
    if (menuBar_) return;
    bar_ = bar;
    menuBar_ = GRef<GMenu>::adopt(g_menu_new());
    for (std::size_t m = 0; m < bar_.menus.size(); ++m) {
      const Menu& menu = bar_.menus[m];
      auto submenu = GRef<GMenu>::adopt(g_menu_new());
      for (std::size_t s = 0; s < menu.sections.size(); ++s) {
        auto section = GRef<GMenu>::adopt(g_menu_new());
        if (menu.sections[s].windowList) windowSection_ = section.get();
        g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
        sections_.push_back({m, s, std::move(section)});
        for (const auto& item : menu.sections[s].items) {
          if (item.action.empty() || item.key.empty()) continue;
          std::string detailed = "app." + item.action;
          const char* accels[] = {item.key.c_str(), nullptr};
          gtk_application_set_accels_for_action(app(), detailed.c_str(), accels);
        }
      }
      auto top = GRef<GMenuItem>::adopt(g_menu_item_new_submenu(menu.title.c_str(), G_MENU_MODEL(submenu.get())));
      if (!menu.openAction.empty()) {
        g_menu_item_set_attribute(top.get(), "submenu-action", "s", ("app." + menu.openAction).c_str());
      }
      g_menu_append_item(menuBar_.get(), top.get());
    }
    for (auto& section : sections_) fillSection(section);
    if (windowSection_) watchWindows();
    gtk_application_set_menubar(app(), G_MENU_MODEL(menuBar_.get()));
  }

  void setMenuItemHidden(const std::string& action, bool hidden) override {
    for (auto& section : sections_) {
      bool changed = false;
      for (auto& item : bar_.menus[section.menu].sections[section.section].items) {
        if (item.action == action && item.hidden != hidden) {
          item.hidden = hidden;
          changed = true;
        }
      }
      if (changed) fillSection(section);
    }
  }

  void performStandardCommand(StandardCommand command) override {
    GtkWindow* active = gtk_application_get_active_window(app());
    switch (command) {
      case StandardCommand::about:
        break;
      case StandardCommand::closeWindow:
        // The close request, as the title bar's button makes it.
        if (active) gtk_window_close(active);
        break;
      case StandardCommand::minimize:
        if (active) gtk_window_minimize(active);
        break;
      case StandardCommand::zoom:
        if (!active) break;
        if (gtk_window_is_maximized(active)) {
          gtk_window_unmaximize(active);
        } else {
          gtk_window_maximize(active);
        }
        break;
      case StandardCommand::hide:
        for (GList* l = gtk_application_get_windows(app()); l; l = l->next) {
          if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_minimize(GTK_WINDOW(l->data));
        }
        break;
      case StandardCommand::undo:
      case StandardCommand::redo:
      case StandardCommand::cut:
      case StandardCommand::copy:
      case StandardCommand::paste:
      case StandardCommand::selectAll:
        if (active) edit(active, command);
        break;
    }
  }

  // Transient for the window last in front (with none, over the shown main
  // window where the desktop places windows); the app's icon as its logo.
  void showAboutPanel(const std::string& name, const std::optional<std::string>& version) override {
    GtkWindow* parent = gtk_application_get_active_window(app());
    if (!parent) parent = ui::placementParent(nullptr);
    const char* logo = iconName_.empty() ? nullptr : iconName_.c_str();
    if (version) {
      gtk_show_about_dialog(parent, "program-name", name.c_str(), "version", version->c_str(), "logo-icon-name", logo,
                            nullptr);
    } else {
      gtk_show_about_dialog(parent, "program-name", name.c_str(), "logo-icon-name", logo, nullptr);
    }
  }

  Window* activeWindow() const override {
    GtkWindow* active = gtk_application_get_active_window(app());
    if (!active || !gtk_window_is_active(active)) return nullptr;
    return gtk::windowOf(active);
  }

 private:
  static void onToplevelsChanged(GListModel*, guint, guint, guint, gpointer data) {
    static_cast<GtkApplicationImpl*>(data)->hookToplevels();
  }
  void hookToplevels() {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
      auto w = GRef<GObject>::adopt(G_OBJECT(g_list_model_get_item(toplevels, i)));
      if (!g_object_get_data(w.get(), kActivityKey)) {
        g_object_set_data(w.get(), kActivityKey, this);
        g_signal_connect(w.get(), "notify::is-active", G_CALLBACK(onWindowActivity), this);
      }
    }
  }
  static void onWindowActivity(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    // Focus moving between two of our windows passes through "none active":
    // decide on the next turn, when it has settled.
    if (self->activitySource_) return;
    self->activitySource_ = g_idle_add(+[](gpointer d) -> gboolean {
      auto* me = static_cast<GtkApplicationImpl*>(d);
      me->activitySource_ = 0;
      bool active = me->isActive();
      bool became = active && !me->wasActive_;
      me->wasActive_ = active;
      if (became) {
        auto observers = me->activeObservers_;
        for (auto& o : observers) o();
      }
      return G_SOURCE_REMOVE;
    }, self);
  }

  static void onStartup(GApplication*, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    // The desktop's light or dark choice, followed from the start.
    auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    self->colorScheme_ = std::make_unique<DesktopColorScheme>(bus.get());
    // Started with the desktop's permission to take the focus: the first
    // window presents it.
    if (std::string token = takeStartupActivationToken(); !token.empty()) useActivationTokenForNextPresent(token);
    // The app keeps running without windows until it is asked to quit.
    g_application_hold(G_APPLICATION(self->app()));
    self->held_ = true;
    // Being told to stop is a request to quit, which runs the app's quit steps.
    for (int signal : {SIGTERM, SIGINT}) {
      self->signalSources_.push_back(g_unix_signal_add(
          signal,
          +[](gpointer d) -> gboolean {
            static_cast<GtkApplicationImpl*>(d)->requestTermination();
            return G_SOURCE_CONTINUE;
          },
          self));
    }
  }
  static void onQueryEnd(GtkApplication*, gpointer data) { static_cast<GtkApplicationImpl*>(data)->requestTermination(); }
  static void onShutdown(GApplication*, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    self->ended_ = true;
    if (self->delegate_) self->delegate_->applicationWillTerminate();
  }
  // Ends the main loop; the windows stay until the process ends.
  void end() {
    ended_ = true;
    if (held_) {
      held_ = false;
      g_application_release(G_APPLICATION(app()));
    }
    g_application_quit(G_APPLICATION(app()));
  }
  void launchOnce() {
    if (launched_) return;
    launched_ = true;
    if (delegate_) delegate_->applicationDidFinishLaunching();
  }
  static void onActivate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    if (!self->launched_) {
      self->launchOnce();
    } else if (self->delegate_) {
      self->delegate_->applicationReopen();
    }
  }
  static void onOpen(GApplication*, GFile** files, int count, const char*, gpointer data) {
    auto* self = static_cast<GtkApplicationImpl*>(data);
    self->launchOnce();
    if (!self->delegate_) return;
    // In the order given: web pages are continued as browsing activities, runs
    // of other URLs are opened together. (A file name arrives as a file URI.)
    std::vector<std::string> urls;
    auto flush = [&] {
      if (!urls.empty()) self->delegate_->applicationOpenURLs(std::exchange(urls, {}));
    };
    for (int i = 0; i < count; ++i) {
      std::string text = takeString(g_file_get_uri(files[i]));
      GCharPtr scheme(g_file_get_uri_scheme(files[i]));
      bool web = scheme && (g_ascii_strcasecmp(scheme.get(), "http") == 0 ||
                            g_ascii_strcasecmp(scheme.get(), "https") == 0);
      if (text.empty()) continue;
      if (!web) {
        urls.push_back(text);
        continue;
      }
      flush();
      self->delegate_->applicationContinueUserActivity(UserActivity{UserActivity::browsingWeb, text});
    }
    flush();
  }

  struct ActionSlot {
    GRef<GSimpleAction> action;
    std::function<void()> activate;
  };
  struct SectionSlot {
    std::size_t menu;
    std::size_t section;
    GRef<GMenu> menuSection;
  };

  void fillSection(SectionSlot& slot) {
    const MenuSection& section = bar_.menus[slot.menu].sections[slot.section];
    if (section.windowList) return;
    g_menu_remove_all(slot.menuSection.get());
    for (const auto& item : section.items) {
      if (item.hidden) continue;
      auto entry = GRef<GMenuItem>::adopt(g_menu_item_new(item.title.c_str(), nullptr));
      // An item without an action of the app names one that does not exist,
      // which GTK shows insensitive.
      std::string action = "app." + (item.action.empty() ? std::string("none") : item.action);
      g_menu_item_set_attribute(entry.get(), G_MENU_ATTRIBUTE_ACTION, "s", action.c_str());
      if (!item.key.empty()) g_menu_item_set_attribute(entry.get(), "accel", "s", item.key.c_str());
      g_menu_append_item(slot.menuSection.get(), entry.get());
    }
  }

  // The Window menu lists the app's windows: each carries a number of its own,
  // which the item hands to the action that presents it.
  void watchWindows() {
    auto present = GRef<GSimpleAction>::adopt(g_simple_action_new("present-window", G_VARIANT_TYPE_UINT32));
    g_signal_connect(present.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
                       auto* self = static_cast<GtkApplicationImpl*>(data);
                       guint32 number = g_variant_get_uint32(parameter);
                       for (GList* l = gtk_application_get_windows(self->app()); l; l = l->next) {
                         if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(l->data), kNumberKey)) == number) {
                           gtk_window_present(GTK_WINDOW(l->data));
                           return;
                         }
                       }
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app()), G_ACTION(present.get()));
    g_signal_connect(app(), "window-added", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer data) {
                       auto* self = static_cast<GtkApplicationImpl*>(data);
                       g_object_set_data(G_OBJECT(window), kNumberKey, GUINT_TO_POINTER(++self->windowNumbers_));
                       g_signal_connect(window, "notify::title", G_CALLBACK(onWindowTitle), self);
                       self->listWindows();
                     }),
                     this);
    g_signal_connect(app(), "window-removed", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer data) {
                       auto* self = static_cast<GtkApplicationImpl*>(data);
                       g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(onWindowTitle), self);
                       self->listWindows();
                     }),
                     this);
    listWindows();
  }
  static void onWindowTitle(GObject*, GParamSpec*, gpointer data) { static_cast<GtkApplicationImpl*>(data)->listWindows(); }
  void listWindows() {
    if (!windowSection_) return;
    g_menu_remove_all(windowSection_);
    // Oldest first: GTK keeps the most recently focused window at the front.
    GOwned<GList, g_list_free> windows(g_list_reverse(g_list_copy(gtk_application_get_windows(app()))));
    for (GList* l = windows.get(); l; l = l->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
      guint number = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(l->data), kNumberKey));
      if (!title || !*title || !number) continue;
      auto entry = GRef<GMenuItem>::adopt(g_menu_item_new(title, nullptr));
      g_menu_item_set_action_and_target_value(entry.get(), "app.present-window", g_variant_new_uint32(number));
      g_menu_append_item(windowSection_, entry.get());
    }
  }

  // Editing goes to the focused widget: a web view answers its own editing
  // actions, a text field its clipboard, selection and undo actions. A menu
  // chosen with the mouse takes the focus and does not hand it back: what had
  // it before (rememberFocus) gets it again, and the command.
  static void edit(GtkWindow* window, StandardCommand command) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    if (!focus || inMenus(focus)) {
      auto* before = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(window), kContentFocusKey));
      auto held = GRef<GtkWidget>::adopt(before ? GTK_WIDGET(g_weak_ref_get(before)) : nullptr);
      if (!held || gtk_widget_get_root(held.get()) != GTK_ROOT(window)) return;
      gtk_widget_grab_focus(held.get());
      editIn(held.get(), command);
      return;
    }
    editIn(focus, command);
  }
  static bool inMenus(GtkWidget* widget) {
    return gtk_widget_get_ancestor(widget, GTK_TYPE_POPOVER) || gtk_widget_get_ancestor(widget, GTK_TYPE_POPOVER_MENU_BAR);
  }
  // Keeps, weakly, the last focus of a window that is not in its menus.
  static void rememberFocus(GtkWindow* window, GParamSpec*, gpointer) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    if (!focus || inMenus(focus)) return;
    auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(window), kContentFocusKey));
    if (!ref) {
      ref = g_new0(GWeakRef, 1);
      g_weak_ref_init(ref, nullptr);
      g_object_set_data_full(G_OBJECT(window), kContentFocusKey, ref, +[](gpointer r) {
        g_weak_ref_clear(static_cast<GWeakRef*>(r));
        g_free(r);
      });
    }
    g_weak_ref_set(ref, focus);
  }
  static void editIn(GtkWidget* focus, StandardCommand command) {
    const char* own = nullptr;
    const char* text = nullptr;
    switch (command) {
      case StandardCommand::undo: own = "velmiro-edit.undo"; text = "text.undo"; break;
      case StandardCommand::redo: own = "velmiro-edit.redo"; text = "text.redo"; break;
      case StandardCommand::cut: own = "velmiro-edit.cut"; text = "clipboard.cut"; break;
      case StandardCommand::copy: own = "velmiro-edit.copy"; text = "clipboard.copy"; break;
      case StandardCommand::paste: own = "velmiro-edit.paste"; text = "clipboard.paste"; break;
      case StandardCommand::selectAll: own = "velmiro-edit.select-all"; text = "selection.select-all"; break;
      default: return;
    }
    if (gtk_widget_activate_action(focus, own, nullptr)) return;
    gtk_widget_activate_action(focus, text, nullptr);
  }

  GtkApplication* app() const { return app_.get(); }

  GRef<GtkApplication> app_;
  std::unique_ptr<DesktopColorScheme> colorScheme_;
  std::map<std::string, std::unique_ptr<ActionSlot>> actions_;
  MenuBar bar_;
  GRef<GMenu> menuBar_;
  std::vector<SectionSlot> sections_;
  GMenu* windowSection_ = nullptr;  // one of sections_
  guint windowNumbers_ = 0;
  ApplicationDelegate* delegate_ = nullptr;
  bool launched_ = false;
  bool held_ = false;
  bool ended_ = false;
  std::vector<guint> signalSources_;
  bool watchingActivity_ = false;
  bool wasActive_ = false;
  guint activitySource_ = 0;
  std::vector<std::function<void()>> activeObservers_;
  std::string iconName_;  // the app's icon in the icon theme, once set
};

}  // namespace

std::unique_ptr<Application> makeGtkApplication(const std::string& applicationId, bool nonUnique) {
  return std::make_unique<GtkApplicationImpl>(applicationId, nonUnique);
}

bool initToolkitWithoutApplication() { return gtk_init_check(); }

std::optional<std::string> openToolkitDisplay() {
  if (gtk_init_check()) return std::nullopt;
  auto named = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(name) + "=" + value;
  };
  auto wayland = named("WAYLAND_DISPLAY"), x11 = named("DISPLAY");
  if (!wayland && !x11) return "no display is named (DISPLAY and WAYLAND_DISPLAY are unset)";
  if (wayland && x11) return "neither " + *wayland + " nor " + *x11 + " could be opened";
  return (wayland ? *wayland : *x11) + " could not be opened";
}

}  // namespace velmiro::platform
