// A window on GTK 4: its size (saved through FrameStore), centring (the X11
// window is moved once mapped; elsewhere a window is made transient for the
// shown main window, which the desktop centres it over), occlusion, closing, and its sheet and folder panel
// (gtk_dialogs.cpp).
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "base/glib_signal.h"
#include "platform/app/gtk_app.h"
#include "platform/app/gtk_app_internal.h"
#include "platform/ui/gtk_placement.h"

namespace velmiro::platform {
namespace gtk {
namespace {

constexpr const char* kWindowKey = "velmiro-window";

class GtkWindowImpl final : public Window {
 public:
  // An application window shows the application's menu bar.
  GtkWindowImpl(Size contentSize, WindowStyle style, FrameStore frames, bool applicationWindow = false)
      : frames_(std::move(frames)) {
    window_ = GRef<GtkWindow>::sink(
        applicationWindow ? GTK_WINDOW(g_object_new(GTK_TYPE_APPLICATION_WINDOW, "show-menubar", TRUE, nullptr))
                          : GTK_WINDOW(gtk_window_new()));
    GtkWindow* window = window_.get();
    g_object_set_data(G_OBJECT(window), kWindowKey, this);
    gtk_window_set_default_size(window, static_cast<int>(contentSize.width), static_cast<int>(contentSize.height));
    gtk_window_set_resizable(window, style.resizable);
    gtk_window_set_deletable(window, style.closable);
    gtk_window_set_decorated(window, style.titled);
    gtk_window_set_hide_on_close(window, FALSE);
    const std::pair<const char*, GCallback> signals[] = {
        {"close-request", G_CALLBACK(onCloseRequest)},
        {"destroy", G_CALLBACK(onDestroy)},
        {"notify::default-width", G_CALLBACK(onSizeChanged)},
        {"notify::default-height", G_CALLBACK(onSizeChanged)},
        {"map", G_CALLBACK(onMap)},
        {"unmap", G_CALLBACK(onUnmap)},
    };
    for (const auto& [name, handler] : signals) windowSignals_.emplace_back(window, name, handler, this);
  }

  ~GtkWindowImpl() override {
    // The sheet and the panel end with their window, answered.
    closing_ = true;
    endDialogs();
    surfaceState_.reset();
    surface_.reset();
    g_object_set_data(G_OBJECT(window_.get()), kWindowKey, nullptr);
    windowSignals_.clear();
    if (!destroyed_) gtk_window_destroy(window_.get());
  }

  GtkWindow* gtkWindow() const { return window_.get(); }

  void setTitle(const std::string& title) override { gtk_window_set_title(window_.get(), title.c_str()); }
  std::string title() const override {
    const char* t = gtk_window_get_title(window_.get());
    return t ? t : "";
  }
  void setMinSize(Size size) override {
    minSize_ = size;
    gtk_widget_set_size_request(widget(), static_cast<int>(size.width), static_cast<int>(size.height));
  }
  Size minSize() const override { return minSize_; }
  void setContentSize(Size size) override {
    gtk_window_set_default_size(window_.get(), static_cast<int>(size.width), static_cast<int>(size.height));
  }
  Size contentSize() const override {
    int w = gtk_widget_get_width(widget());
    int h = gtk_widget_get_height(widget());
    if (w <= 0 || h <= 0) gtk_window_get_default_size(window_.get(), &w, &h);
    return {static_cast<double>(w), static_cast<double>(h)};
  }
  void setContentView(View& view) override {
    content_ = &view;
    gtk_window_set_child(window_.get(), GTK_WIDGET(view.nativeWidget()));
  }
  View* content() const override { return content_; }

  bool setFrameUsingName(const std::string& name) override {
    auto size = frames_.load(name);
    if (!size) return false;
    Size s{std::max(size->width, minSize_.width), std::max(size->height, minSize_.height)};
    gtk_window_set_default_size(window_.get(), static_cast<int>(s.width), static_cast<int>(s.height));
    return true;
  }
  void setFrameAutosaveName(const std::string& name) override { autosaveName_ = name; }
  void center() override {
    ui::placeOverMainWindow(window_.get());
    centerOnMap_ = true;
    if (gtk_widget_get_mapped(widget())) moveToCenter();
  }

  void show() override {
    if (destroyed_) return;
    gtk_widget_set_visible(widget(), TRUE);
  }
  void makeKeyAndOrderFront() override {
    if (destroyed_) return;
    gtk_window_present(window_.get());
  }
  bool isVisible() const override { return !destroyed_ && gtk_widget_get_visible(widget()); }
  bool isOcclusionVisible() const override { return occlusionVisible_; }
  void close() override {
    if (destroyed_ || closing_) return;
    closing_ = true;
    saveSize();
    if (delegate_) delegate_->windowWillClose();
    // GTK emits "destroy" only once the last reference goes (this object
    // holds one): the window counts as gone from here.
    destroyed_ = true;
    endDialogs();
    gtk_window_destroy(window_.get());
  }
  void setDelegate(WindowDelegate* delegate) override { delegate_ = delegate; }

  bool hasAttachedSheet() const override { return sheet_.shown() || panel_.shown(); }
  void beginSheet(const Alert& alert, std::function<void(int)> completion) override {
    if (destroyed_ || closing_ || hasAttachedSheet()) {
      if (completion) completion(kAlertEndedFromCode);
      return;
    }
    sheet_.begin(window_.get(), alert, std::move(completion));
  }
  void beginTextSheet(const Alert& alert, const std::string& text,
                      std::function<void(int, std::string)> completion) override {
    if (destroyed_ || closing_ || hasAttachedSheet()) {
      if (completion) completion(kAlertEndedFromCode, text);
      return;
    }
    sheet_.begin(window_.get(), alert, nullptr, text, std::move(completion));
  }
  void endSheet() override { sheet_.end(); }
  bool beginFolderPanel(const FolderPanel& panel, std::function<void(std::optional<std::string>)> completion) override {
    if (destroyed_ || closing_ || hasAttachedSheet()) return false;
    panel_.begin(window_.get(), panel, std::move(completion));
    return true;
  }
  void cancelFolderPanel() override { panel_.cancel(); }
  void makeFirstResponder(View& view) override {
    if (destroyed_) return;
    auto* widget = static_cast<GtkWidget*>(view.nativeWidget());
    if (widget && gtk_widget_get_root(widget) == GTK_ROOT(window_.get())) gtk_widget_grab_focus(widget);
  }

 private:
  GtkWidget* widget() const { return GTK_WIDGET(window_.get()); }

  static gboolean onCloseRequest(GtkWindow*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->delegate_ && !self->delegate_->windowShouldClose()) return TRUE;
    self->close();
    return TRUE;  // close() destroys the window itself
  }
  static void onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->destroyed_ = true;
    self->endDialogs();
  }
  // Whatever waits for the sheet or the panel hears that it ended.
  void endDialogs() {
    sheet_.end();
    panel_.cancel();
  }
  static void onSizeChanged(GObject*, GParamSpec*, gpointer data) { static_cast<GtkWindowImpl*>(data)->saveSize(); }
  static void onMap(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->centerOnMap_) self->moveToCenter();
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(self->window_.get()));
    if (surface && surface != self->surface_.get()) {
      self->surfaceState_.reset();
      self->surface_ = GRef<GdkSurface>::share(surface);
      self->surfaceState_ = ScopedSignal(surface, "notify::state", G_CALLBACK(onSurfaceState), self);
    }
    self->updateOcclusion();
  }
  static void onUnmap(GtkWidget*, gpointer data) { static_cast<GtkWindowImpl*>(data)->updateOcclusion(); }
  static void onSurfaceState(GObject*, GParamSpec*, gpointer data) {
    static_cast<GtkWindowImpl*>(data)->updateOcclusion();
  }

  // Minimised or unmapped windows cannot be seen; X11 does not tell this
  // toolkit when other windows cover one.
  void updateOcclusion() {
    bool visible = !destroyed_ && gtk_widget_get_mapped(widget());
    if (visible && surface_ && GDK_IS_TOPLEVEL(surface_.get())) {
      visible = !(gdk_toplevel_get_state(GDK_TOPLEVEL(surface_.get())) & GDK_TOPLEVEL_STATE_MINIMIZED);
    }
    if (visible == occlusionVisible_) return;
    occlusionVisible_ = visible;
    if (delegate_ && !closing_) delegate_->windowDidChangeOcclusionState();
  }

  void saveSize() {
    if (autosaveName_.empty() || destroyed_) return;
    int w = 0, h = 0;
    gtk_window_get_default_size(window_.get(), &w, &h);
    if (w > 0 && h > 0) frames_.save(autosaveName_, {static_cast<double>(w), static_cast<double>(h)});
  }

  void moveToCenter() {
    centerOnMap_ = false;
    ui::moveToCentre(window_.get());
  }

  GRef<GtkWindow> window_;
  View* content_ = nullptr;
  FrameStore frames_;
  std::string autosaveName_;
  Size minSize_;
  bool centerOnMap_ = false;
  bool destroyed_ = false;
  bool closing_ = false;
  bool occlusionVisible_ = false;
  GRef<GdkSurface> surface_;
  ScopedSignal surfaceState_;
  // The window's own signals, taken off before the window is destroyed.
  std::vector<ScopedSignal> windowSignals_;
  WindowDelegate* delegate_ = nullptr;
  AlertSheet sheet_;
  FolderChooser panel_;
};

}  // namespace

std::unique_ptr<Window> makeApplicationWindow(GtkApplication* application, Size contentSize, WindowStyle style) {
  auto w = std::make_unique<GtkWindowImpl>(contentSize, style, FrameStore::userDefault(), true);
  gtk_window_set_application(w->gtkWindow(), application);
  // The first window the app makes is its main window (Velmiro's web window;
  // the page's popups come later): the windows opened later go over it.
  if (!g_object_get_data(G_OBJECT(application), "velmiro-main-made")) {
    g_object_set_data(G_OBJECT(application), "velmiro-main-made", GINT_TO_POINTER(1));
    ui::setMainWindow(w->gtkWindow());
  }
  return w;
}

Window* windowOf(GtkWindow* window) {
  auto* own = static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(window), kWindowKey));
  if (own) return own;
  // A dialog (a sheet or an alert) stands for the window it belongs to.
  GtkWindow* parent = gtk_window_get_transient_for(window);
  return parent ? static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(parent), kWindowKey)) : nullptr;
}

}  // namespace gtk

std::unique_ptr<Window> makeGtkWindow(Size contentSize, WindowStyle style, FrameStore frames) {
  return std::make_unique<gtk::GtkWindowImpl>(contentSize, style, std::move(frames));
}

}  // namespace velmiro::platform
