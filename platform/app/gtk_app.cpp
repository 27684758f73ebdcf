#include "platform/app/gtk_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#endif

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace velmiro::platform {
namespace {

// Runs a message dialog; `done` gets the index of the button chosen (0 when the
// dialog was closed without one).
GtkWidget* makeDialog(GtkWindow* parent, const Alert& alert) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                             alert.messageText.c_str());
  if (!alert.informativeText.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             alert.informativeText.c_str());
  }
  if (alert.buttons.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", 0);
  } else {
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), static_cast<int>(i));
    }
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  if (alert.escapeButton >= 0) g_object_set_data(G_OBJECT(dialog), "velmiro-escape", GINT_TO_POINTER(alert.escapeButton + 1));
  return dialog;
}

// Escape and the close button give a negative response: the alert's Escape
// button, else the first.
int responseIndex(GtkWidget* dialog, int response) {
  if (response >= 0) return response;
  int escape = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), "velmiro-escape"));
  return escape > 0 ? escape - 1 : 0;
}

class GtkWindowImpl final : public Window {
 public:
  // An application window shows the application's menu bar.
  GtkWindowImpl(Size contentSize, WindowStyle style, FrameStore frames, bool applicationWindow = false)
      : frames_(std::move(frames)) {
    if (applicationWindow) {
      window_ = GTK_WINDOW(g_object_new(GTK_TYPE_APPLICATION_WINDOW, "show-menubar", TRUE, nullptr));
    } else {
      window_ = GTK_WINDOW(gtk_window_new());
    }
    g_object_ref_sink(window_);
    g_object_set_data(G_OBJECT(window_), "velmiro-window", this);
    gtk_window_set_default_size(window_, static_cast<int>(contentSize.width),
                                static_cast<int>(contentSize.height));
    gtk_window_set_resizable(window_, style.resizable);
    gtk_window_set_deletable(window_, style.closable);
    gtk_window_set_decorated(window_, style.titled);
    gtk_window_set_hide_on_close(window_, FALSE);
    g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
    g_signal_connect(window_, "notify::default-width", G_CALLBACK(onSizeChanged), this);
    g_signal_connect(window_, "notify::default-height", G_CALLBACK(onSizeChanged), this);
    g_signal_connect(window_, "map", G_CALLBACK(onMap), this);
    g_signal_connect(window_, "unmap", G_CALLBACK(onUnmap), this);
  }

  ~GtkWindowImpl() override {
    if (panel_) {
      GtkFileChooserNative* chooser = panel_;
      panel_ = nullptr;
      g_signal_handlers_disconnect_by_data(chooser, this);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
      g_object_unref(chooser);
    }
    if (surface_) {
      g_signal_handlers_disconnect_by_data(surface_, this);
      g_object_unref(surface_);
    }
    if (window_) {
      g_object_set_data(G_OBJECT(window_), "velmiro-window", nullptr);
      g_signal_handlers_disconnect_by_data(window_, this);
      if (!destroyed_) gtk_window_destroy(window_);
      g_object_unref(window_);
    }
  }

  GtkWindow* gtkWindow() const { return window_; }

  void setTitle(const std::string& title) override { gtk_window_set_title(window_, title.c_str()); }
  std::string title() const override {
    const char* t = gtk_window_get_title(window_);
    return t ? t : "";
  }
  void setMinSize(Size size) override {
    minSize_ = size;
    gtk_widget_set_size_request(GTK_WIDGET(window_), static_cast<int>(size.width),
                                static_cast<int>(size.height));
  }
  Size minSize() const override { return minSize_; }
  void setContentSize(Size size) override {
    gtk_window_set_default_size(window_, static_cast<int>(size.width), static_cast<int>(size.height));
  }
  Size contentSize() const override {
    int w = gtk_widget_get_width(GTK_WIDGET(window_));
    int h = gtk_widget_get_height(GTK_WIDGET(window_));
    if (w <= 0 || h <= 0) gtk_window_get_default_size(window_, &w, &h);
    return {static_cast<double>(w), static_cast<double>(h)};
  }
  void setContentView(View& view) override {
    content_ = &view;
    gtk_window_set_child(window_, GTK_WIDGET(view.nativeWidget()));
  }
  View* content() const override { return content_; }

  bool setFrameUsingName(const std::string& name) override {
    auto size = frames_.load(name);
    if (!size) return false;
    Size s{std::max(size->width, minSize_.width), std::max(size->height, minSize_.height)};
    gtk_window_set_default_size(window_, static_cast<int>(s.width), static_cast<int>(s.height));
    return true;
  }
  void setFrameAutosaveName(const std::string& name) override { autosaveName_ = name; }
  void center() override {
    centerOnMap_ = true;
    if (gtk_widget_get_mapped(GTK_WIDGET(window_))) moveToCenter();
  }

  void show() override {
    if (destroyed_) return;
    gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
  }
  void makeKeyAndOrderFront() override {
    if (destroyed_) return;
    gtk_window_present(window_);
  }
  bool isVisible() const override { return !destroyed_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
  bool isOcclusionVisible() const override { return occlusionVisible_; }
  void close() override {
    if (destroyed_ || closing_) return;
    closing_ = true;
    saveSize();
    if (delegate_) delegate_->windowWillClose();
    gtk_window_destroy(window_);
  }
  void setDelegate(WindowDelegate* delegate) override { delegate_ = delegate; }

  bool hasAttachedSheet() const override { return sheet_ != nullptr || panel_ != nullptr; }
  void beginSheet(const Alert& alert, std::function<void(int)> completion) override {
    if (destroyed_ || sheet_) return;
    sheet_ = makeDialog(window_, alert);
    sheetCompletion_ = std::move(completion);
    g_signal_connect(sheet_, "response", G_CALLBACK(onSheetResponse), this);
    gtk_window_present(GTK_WINDOW(sheet_));
  }

 private:
  static gboolean onCloseRequest(GtkWindow*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->delegate_ && !self->delegate_->windowShouldClose()) return TRUE;
    self->close();
    return TRUE;  // close() destroys the window itself
  }
  static void onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->destroyed_ = true;
    self->sheet_ = nullptr;
  }
  static void onSizeChanged(GObject*, GParamSpec*, gpointer data) {
    static_cast<GtkWindowImpl*>(data)->saveSize();
  }
  static void onMap(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->centerOnMap_) self->moveToCenter();
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(self->window_));
    if (surface && surface != self->surface_) {
      if (self->surface_) {
        g_signal_handlers_disconnect_by_data(self->surface_, self);
        g_object_unref(self->surface_);
      }
      self->surface_ = GDK_SURFACE(g_object_ref(surface));
      g_signal_connect(surface, "notify::state", G_CALLBACK(onSurfaceState), self);
    }
    self->updateOcclusion();
  }
  static void onUnmap(GtkWidget*, gpointer data) { static_cast<GtkWindowImpl*>(data)->updateOcclusion(); }
  static void onSurfaceState(GObject*, GParamSpec*, gpointer data) { static_cast<GtkWindowImpl*>(data)->updateOcclusion(); }
  // Minimised or unmapped windows cannot be seen; X11 does not tell this
  // toolkit when other windows cover one.
  void updateOcclusion() {
    bool visible = !destroyed_ && gtk_widget_get_mapped(GTK_WIDGET(window_));
    if (visible && surface_ && GDK_IS_TOPLEVEL(surface_)) {
      visible = !(gdk_toplevel_get_state(GDK_TOPLEVEL(surface_)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    }
    if (visible == occlusionVisible_) return;
    occlusionVisible_ = visible;
    if (delegate_ && !closing_) delegate_->windowDidChangeOcclusionState();
  }
  static void onSheetResponse(GtkDialog* dialog, int response, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    auto done = std::move(self->sheetCompletion_);
    self->sheetCompletion_ = nullptr;
    self->sheet_ = nullptr;
    int index = responseIndex(GTK_WIDGET(dialog), response);
    gtk_window_destroy(GTK_WINDOW(dialog));
    if (done) done(index);
  }
  static void onPanelResponse(GtkNativeDialog*, int response, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(self->panel_))) {
        if (char* p = g_file_get_path(file)) {
          path = p;
          g_free(p);
        }
        g_object_unref(file);
      }
    }
    self->finishPanel(std::move(path));
  }

 public:
  void endSheet() override {
    if (!sheet_) return;
    GtkWidget* dialog = sheet_;
    g_signal_handlers_disconnect_by_data(dialog, this);
    auto done = std::move(sheetCompletion_);
    sheetCompletion_ = nullptr;
    sheet_ = nullptr;
    gtk_window_destroy(GTK_WINDOW(dialog));
    if (done) done(kAlertEndedFromCode);
  }

  bool beginFolderPanel(const FolderPanel& panel, std::function<void(std::optional<std::string>)> completion) override {
    if (destroyed_ || hasAttachedSheet()) return false;
    // GTK 4.8 has no GtkFileDialog; without a portal the native chooser falls
    // back to GTK's own dialog, transient for this window.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        panel.title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, panel.acceptLabel.c_str(), nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_set_transient_for(GTK_NATIVE_DIALOG(chooser), window_);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    panel_ = chooser;
    panelCompletion_ = std::move(completion);
    g_signal_connect(chooser, "response", G_CALLBACK(onPanelResponse), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return true;
  }

  // Hiding the chooser emits no response: the selection is ended here.
  void cancelFolderPanel() override {
    if (!panel_) return;
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(panel_));
    finishPanel(std::nullopt);
  }

 private:
  void finishPanel(std::optional<std::string> path) {
    if (!panel_) return;
    GtkFileChooserNative* chooser = panel_;
    panel_ = nullptr;
    g_signal_handlers_disconnect_by_data(chooser, this);
    auto done = std::move(panelCompletion_);
    panelCompletion_ = nullptr;
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
    if (done) done(std::move(path));
  }

  void saveSize() {
    if (autosaveName_.empty() || destroyed_) return;
    int w = 0, h = 0;
    gtk_window_get_default_size(window_, &w, &h);
    if (w > 0 && h > 0) frames_.save(autosaveName_, {static_cast<double>(w), static_cast<double>(h)});
  }

  void moveToCenter() {
    centerOnMap_ = false;
#ifdef GDK_WINDOWING_X11
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (!surface || !GDK_IS_X11_DISPLAY(display)) return;
    GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // Right after mapping the surface may not have its size yet: use the window's.
    int w = 0, h = 0;
    gtk_window_get_default_size(window_, &w, &h);
    w = std::max(w, gdk_surface_get_width(surface));
    h = std::max(h, gdk_surface_get_height(surface));
    int x = area.x + std::max(0, (area.width - w) / 2);
    int y = area.y + std::max(0, (area.height - h) / 2);
    XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x, y);
#endif
  }

  GtkWindow* window_ = nullptr;
  View* content_ = nullptr;
  FrameStore frames_;
  std::string autosaveName_;
  Size minSize_;
  bool centerOnMap_ = false;
  bool destroyed_ = false;
  bool closing_ = false;
  bool occlusionVisible_ = false;
  GdkSurface* surface_ = nullptr;
  WindowDelegate* delegate_ = nullptr;
  GtkWidget* sheet_ = nullptr;
  std::function<void(int)> sheetCompletion_;
  GtkFileChooserNative* panel_ = nullptr;
  std::function<void(std::optional<std::string>)> panelCompletion_;
};

class GtkApplicationImpl final : public Application {
 public:
  GtkApplicationImpl(const std::string& applicationId, bool nonUnique) {
    GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
    if (nonUnique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    app_ = gtk_application_new(applicationId.c_str(), flags);
    g_signal_connect(app_, "startup", G_CALLBACK(onStartup), this);
    g_signal_connect(app_, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(app_, "open", G_CALLBACK(onOpen), this);
    g_signal_connect(app_, "query-end", G_CALLBACK(onQueryEnd), this);
    g_signal_connect(app_, "shutdown", G_CALLBACK(onShutdown), this);
    // A session manager that asks before the session ends reaches the app as query-end.
    g_object_set(app_, "register-session", TRUE, nullptr);
  }
  ~GtkApplicationImpl() override {
    for (guint source : signalSources_) g_source_remove(source);
    if (activitySource_) g_source_remove(activitySource_);
    if (watchingActivity_) {
      GListModel* toplevels = gtk_window_get_toplevels();
      g_signal_handlers_disconnect_by_data(toplevels, this);
      for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
        GObject* w = G_OBJECT(g_list_model_get_item(toplevels, i));
        g_signal_handlers_disconnect_by_data(w, this);
        g_object_set_data(w, "velmiro-activity", nullptr);
        g_object_unref(w);
      }
    }
    g_signal_handlers_disconnect_by_data(app_, this);
    for (GList* l = gtk_application_get_windows(app_); l; l = l->next) g_signal_handlers_disconnect_by_data(l->data, this);
    g_object_unref(app_);
    actions_.clear();
    for (auto& section : sections_) g_object_unref(section.menuSection);
    if (menuBar_) g_object_unref(menuBar_);
  }

  void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
  void setActivationPolicyRegular() override {}

  int run(int argc, char** argv) override { return g_application_run(G_APPLICATION(app_), argc, argv); }

  void terminate() override {
    if (held_) {
      held_ = false;
      g_application_release(G_APPLICATION(app_));
    }
    // Closing every window ends the main loop once the hold is gone.
    for (GList* l = gtk_application_get_windows(app_); l;) {
      GList* next = l->next;
      gtk_window_close(GTK_WINDOW(l->data));
      l = next;
    }
    g_application_quit(G_APPLICATION(app_));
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
    if (GtkWindow* w = gtk_application_get_active_window(app_)) gtk_window_present(w);
  }

  // Active means one of the process's windows has the focus: every toplevel
  // counts, also those made outside the application object (the onboarding's).
  bool isActive() const override {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
      auto* w = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
      bool active = gtk_window_is_active(w);
      g_object_unref(w);
      if (active) return true;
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
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), &error);
    if (!texture) {
      g_clear_error(&error);
      return false;
    }
    g_object_unref(texture);
    // GTK 4 windows take icons by name from the icon theme: offer the file's folder.
    char* dir = g_path_get_dirname(path.c_str());
    char* base = g_path_get_basename(path.c_str());
    if (char* dot = strrchr(base, '.')) *dot = '\0';
    if (GdkDisplay* display = gdk_display_get_default()) {
      gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), dir);
      gtk_window_set_default_icon_name(base);
    }
    g_free(dir);
    g_free(base);
    return true;
  }

  int runModal(const Alert& alert) override {
    GtkWidget* dialog = makeDialog(nullptr, alert);
    // Keep the application alive while the dialog runs without any other window.
    gtk_window_set_application(GTK_WINDOW(dialog), app_);
    struct Wait {
      GMainLoop* loop;
      int response = 0;
    } wait{g_main_loop_new(nullptr, FALSE)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                       auto* w = static_cast<Wait*>(data);
                       w->response = responseIndex(GTK_WIDGET(d), response);
                       g_main_loop_quit(w->loop);
                     }),
                     &wait);
    gtk_window_present(GTK_WINDOW(dialog));
    g_main_loop_run(wait.loop);
    g_main_loop_unref(wait.loop);
    gtk_window_destroy(GTK_WINDOW(dialog));
    return wait.response;
  }

  std::unique_ptr<Window> makeWindow(Size contentSize, WindowStyle style) override {
    auto w = std::make_unique<GtkWindowImpl>(contentSize, style, FrameStore::userDefault(), true);
    gtk_window_set_application(w->gtkWindow(), app_);
    return w;
  }

  void addAction(const std::string& name, std::function<void()> activate) override {
    auto slot = std::make_unique<ActionSlot>();
    slot->activate = std::move(activate);
    slot->action = g_simple_action_new(name.c_str(), nullptr);
    g_signal_connect(slot->action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                       auto* slot = static_cast<ActionSlot*>(data);
                       // Copied: the action may replace itself while it runs.
                       auto activate = slot->activate;
                       if (activate) activate();
                     }),
                     slot.get());
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(slot->action));
    actions_[name] = std::move(slot);
  }

  void setActionEnabled(const std::string& name, bool enabled) override {
    auto it = actions_.find(name);
    if (it != actions_.end()) g_simple_action_set_enabled(it->second->action, enabled);
  }

  void addMenuOpenAction(const std::string& name, std::function<void()> opened) override {
    auto slot = std::make_unique<ActionSlot>();
    slot->activate = std::move(opened);
    // GTK sets the state true when the menu opens and false when it closes.
    slot->action = g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(FALSE));
    g_signal_connect(slot->action, "change-state", G_CALLBACK(+[](GSimpleAction* action, GVariant* value, gpointer data) {
                       g_simple_action_set_state(action, value);
                       auto* slot = static_cast<ActionSlot*>(data);
                       auto opened = slot->activate;
                       if (g_variant_get_boolean(value) && opened) opened();
                     }),
                     slot.get());
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(slot->action));
    actions_[name] = std::move(slot);
  }

  void setMenuBar(const MenuBar& bar) override {
    if (menuBar_) return;
    bar_ = bar;
    menuBar_ = g_menu_new();
    for (std::size_t m = 0; m < bar_.menus.size(); ++m) {
      const Menu& menu = bar_.menus[m];
      GMenu* submenu = g_menu_new();
      for (std::size_t s = 0; s < menu.sections.size(); ++s) {
        GMenu* section = g_menu_new();
        sections_.push_back({m, s, section});
        if (menu.sections[s].windowList) windowSection_ = section;
        g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
        for (const auto& item : menu.sections[s].items) {
          if (item.action.empty() || item.key.empty()) continue;
          std::string detailed = "app." + item.action;
          const char* accels[] = {item.key.c_str(), nullptr};
          gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
        }
      }
      GMenuItem* top = g_menu_item_new_submenu(menu.title.c_str(), G_MENU_MODEL(submenu));
      if (!menu.openAction.empty()) {
        g_menu_item_set_attribute(top, "submenu-action", "s", ("app." + menu.openAction).c_str());
      }
      g_menu_append_item(menuBar_, top);
      g_object_unref(top);
      g_object_unref(submenu);
    }
    for (auto& section : sections_) fillSection(section);
    if (windowSection_) watchWindows();
    gtk_application_set_menubar(app_, G_MENU_MODEL(menuBar_));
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
    GtkWindow* active = gtk_application_get_active_window(app_);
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
        for (GList* l = gtk_application_get_windows(app_); l; l = l->next) {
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

  void showAboutPanel(const std::string& name, const std::optional<std::string>& version) override {
    GtkWindow* parent = gtk_application_get_active_window(app_);
    if (version) {
      gtk_show_about_dialog(parent, "program-name", name.c_str(), "version", version->c_str(), nullptr);
    } else {
      gtk_show_about_dialog(parent, "program-name", name.c_str(), nullptr);
    }
  }

  Window* activeWindow() const override {
    GtkWindow* active = gtk_application_get_active_window(app_);
    if (!active || !gtk_window_is_active(active)) return nullptr;
    auto* window = static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(active), "velmiro-window"));
    if (!window) {
      // A dialog (a sheet or an alert) stands for the window it belongs to.
      GtkWindow* parent = gtk_window_get_transient_for(active);
      if (parent) window = static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(parent), "velmiro-window"));
    }
    return window;
  }

 private:
  static void onToplevelsChanged(GListModel*, guint, guint, guint, gpointer data) {
    static_cast<GtkApplicationImpl*>(data)->hookToplevels();
  }
  void hookToplevels() {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
      auto* w = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
      if (!g_object_get_data(G_OBJECT(w), "velmiro-activity")) {
        g_object_set_data(G_OBJECT(w), "velmiro-activity", this);
        g_signal_connect(w, "notify::is-active", G_CALLBACK(onWindowActivity), this);
      }
      g_object_unref(w);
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
    // The app keeps running without windows until it is asked to quit.
    g_application_hold(G_APPLICATION(self->app_));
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
      g_application_release(G_APPLICATION(app_));
    }
    g_application_quit(G_APPLICATION(app_));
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
      char* uri = g_file_get_uri(files[i]);
      char* scheme = g_file_get_uri_scheme(files[i]);
      std::string text = uri ? uri : "";
      bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
      g_free(uri);
      g_free(scheme);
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
    GSimpleAction* action = nullptr;
    std::function<void()> activate;
    ~ActionSlot() {
      if (action) g_object_unref(action);
    }
  };
  struct SectionSlot {
    std::size_t menu;
    std::size_t section;
    GMenu* menuSection;
  };

  void fillSection(SectionSlot& slot) {
    const MenuSection& section = bar_.menus[slot.menu].sections[slot.section];
    if (section.windowList) return;
    g_menu_remove_all(slot.menuSection);
    for (const auto& item : section.items) {
      if (item.hidden) continue;
      GMenuItem* entry = g_menu_item_new(item.title.c_str(), nullptr);
      // An item without an action of the app names one that does not exist,
      // which GTK shows insensitive.
      std::string action = "app." + (item.action.empty() ? std::string("none") : item.action);
      g_menu_item_set_attribute(entry, G_MENU_ATTRIBUTE_ACTION, "s", action.c_str());
      if (!item.key.empty()) g_menu_item_set_attribute(entry, "accel", "s", item.key.c_str());
      g_menu_append_item(slot.menuSection, entry);
      g_object_unref(entry);
    }
  }

  // The Window menu lists the app's windows: each carries a number of its own,
  // which the item hands to the action that presents it.
  void watchWindows() {
    GSimpleAction* present = g_simple_action_new("present-window", G_VARIANT_TYPE_UINT32);
    g_signal_connect(present, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
                       auto* self = static_cast<GtkApplicationImpl*>(data);
                       guint32 number = g_variant_get_uint32(parameter);
                       for (GList* l = gtk_application_get_windows(self->app_); l; l = l->next) {
                         if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(l->data), "velmiro-number")) == number) {
                           gtk_window_present(GTK_WINDOW(l->data));
                           return;
                         }
                       }
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(present));
    g_object_unref(present);
    g_signal_connect(app_, "window-added", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer data) {
                       auto* self = static_cast<GtkApplicationImpl*>(data);
                       g_object_set_data(G_OBJECT(window), "velmiro-number", GUINT_TO_POINTER(++self->windowNumbers_));
                       g_signal_connect(window, "notify::title", G_CALLBACK(onWindowTitle), self);
                       self->listWindows();
                     }),
                     this);
    g_signal_connect(app_, "window-removed", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer data) {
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
    GList* windows = g_list_reverse(g_list_copy(gtk_application_get_windows(app_)));
    for (GList* l = windows; l; l = l->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
      guint number = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(l->data), "velmiro-number"));
      if (!title || !*title || !number) continue;
      GMenuItem* entry = g_menu_item_new(title, nullptr);
      g_menu_item_set_action_and_target_value(entry, "app.present-window", g_variant_new_uint32(number));
      g_menu_append_item(windowSection_, entry);
      g_object_unref(entry);
    }
    g_list_free(windows);
  }

  // Editing goes to the focused widget: a web view answers its own editing
  // actions, a text field its clipboard, selection and undo actions.
  static void edit(GtkWindow* window, StandardCommand command) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    if (!focus) return;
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

  GtkApplication* app_ = nullptr;
  std::map<std::string, std::unique_ptr<ActionSlot>> actions_;
  MenuBar bar_;
  GMenu* menuBar_ = nullptr;
  std::vector<SectionSlot> sections_;
  GMenu* windowSection_ = nullptr;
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
};

}  // namespace

std::unique_ptr<Application> makeGtkApplication(const std::string& applicationId, bool nonUnique) {
  return std::make_unique<GtkApplicationImpl>(applicationId, nonUnique);
}

std::unique_ptr<Window> makeGtkWindow(Size contentSize, WindowStyle style, FrameStore frames) {
  return std::make_unique<GtkWindowImpl>(contentSize, style, std::move(frames));
}

bool initToolkitWithoutApplication() { return gtk_init_check(); }

}  // namespace velmiro::platform
