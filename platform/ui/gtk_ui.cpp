// The Ui on GTK 4.
#include <gtk/gtk.h>

#include "base/glib_ptr.h"
#include "base/glib_signal.h"
#include "platform/ui/gtk_placement.h"
#include "platform/ui/ui.h"

namespace velmiro::platform::ui {

namespace {

class GtkUiLabel final : public Label {
 public:
  explicit GtkUiLabel(GtkWidget* label) : label_(label) {}
  void setText(std::string_view text) override {
    gtk_label_set_text(GTK_LABEL(label_), std::string(text).c_str());
  }
  std::string text() const override { return gtk_label_get_text(GTK_LABEL(label_)); }

 private:
  GtkWidget* label_;  // owned by the window
};

class GtkUiButton final : public Button {
 public:
  explicit GtkUiButton(GtkWidget* button) : button_(button) {
    g_signal_connect(button_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       auto* me = static_cast<GtkUiButton*>(self);
                       if (me->action_) me->action_();
                     }),
                     this);
  }
  void setTitle(std::string_view title) override {
    gtk_button_set_label(GTK_BUTTON(button_), std::string(title).c_str());
  }
  std::string title() const override {
    const char* label = gtk_button_get_label(GTK_BUTTON(button_));
    return label ? label : "";
  }
  void setEnabled(bool enabled) override { gtk_widget_set_sensitive(button_, enabled); }
  bool enabled() const override { return gtk_widget_get_sensitive(button_); }
  void setHidden(bool hidden) override { gtk_widget_set_visible(button_, !hidden); }
  bool hidden() const override { return !gtk_widget_get_visible(button_); }
  void setAction(std::function<void()> action) override { action_ = std::move(action); }

 private:
  GtkWidget* button_;
  std::function<void()> action_;
};

class GtkUiWindow final : public Window {
 public:
  explicit GtkUiWindow(const WindowSpec& spec) {
    window_ = GRef<GtkWidget>::sink(gtk_window_new());
    GtkWindow* window = GTK_WINDOW(window_.get());
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_hide_on_close(window, TRUE);

    // The content has the window's size; the column sits inside its margins,
    // its bottom left free.
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(content, spec.width, spec.height);
    column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, spec.spacing);
    gtk_widget_set_margin_start(column_, spec.margin);
    gtk_widget_set_margin_end(column_, spec.margin);
    gtk_widget_set_margin_top(column_, spec.margin);
    gtk_widget_set_halign(column_, GTK_ALIGN_FILL);
    gtk_widget_set_valign(column_, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(content), column_);
    gtk_window_set_child(window, content);

    closeRequest_ = ScopedSignal(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) {
                                   auto* me = static_cast<GtkUiWindow*>(self);
                                   if (me->close_) me->close_();
                                   return FALSE;  // hide, as hide-on-close says
                                 }),
                                 this);
  }

  ~GtkUiWindow() override {
    closeRequest_.reset();
    gtk_window_destroy(GTK_WINDOW(window_.get()));
  }

  Label& addLabel(std::string_view text, const LabelStyle& style) override {
    GtkWidget* label = gtk_label_new(std::string(text).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    GOwned<PangoAttrList, pango_attr_list_unref> attributes(pango_attr_list_new());
    if (style.pointSize > 0) {
      pango_attr_list_insert(attributes.get(), pango_attr_size_new_absolute(
                                                   static_cast<int>(style.pointSize * PANGO_SCALE)));
    }
    if (style.semibold) {
      pango_attr_list_insert(attributes.get(), pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
    }
    gtk_label_set_attributes(GTK_LABEL(label), attributes.get());
    if (style.wraps) {
      // Takes the column's width instead of asking for the width of its text.
      gtk_label_set_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
      gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
      gtk_widget_set_halign(label, GTK_ALIGN_FILL);
    }
    gtk_box_append(GTK_BOX(column_), label);
    labels_.push_back(std::make_unique<GtkUiLabel>(label));
    return *labels_.back();
  }

  Button& addButton(std::string_view title) override {
    GtkWidget* button = makeButton(title);
    gtk_box_append(GTK_BOX(column_), button);
    return *buttons_.back();
  }

  std::vector<Button*> addButtonRow(const std::vector<std::string>& titles) override {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(row, GTK_ALIGN_START);
    std::vector<Button*> made;
    for (const auto& title : titles) {
      gtk_box_append(GTK_BOX(row), makeButton(title));
      made.push_back(buttons_.back().get());
    }
    gtk_box_append(GTK_BOX(column_), row);
    return made;
  }

  void setCloseHandler(std::function<void()> handler) override { close_ = std::move(handler); }

  void present() override {
    // Centred on first show; later it comes back where the user left it.
    if (!shown_) centreWhenMapped(GTK_WINDOW(window_.get()));
    shown_ = true;
    gtk_window_present(GTK_WINDOW(window_.get()));
  }

  bool visible() const override { return gtk_widget_get_visible(window_.get()); }

 private:
  GtkWidget* makeButton(std::string_view title) {
    GtkWidget* button = gtk_button_new_with_label(std::string(title).c_str());
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    buttons_.push_back(std::make_unique<GtkUiButton>(button));
    return button;
  }

  GRef<GtkWidget> window_;
  ScopedSignal closeRequest_;
  GtkWidget* column_;  // the window's
  std::vector<std::unique_ptr<GtkUiLabel>> labels_;
  std::vector<std::unique_ptr<GtkUiButton>> buttons_;
  std::function<void()> close_;
  bool shown_ = false;
};

class GtkUi final : public Ui {
 public:
  std::unique_ptr<Window> createWindow(const WindowSpec& spec) override {
    return std::make_unique<GtkUiWindow>(spec);
  }

  bool openUrl(const std::string& url) override {
    auto context = GRef<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(gdk_display_get_default()));
    GErrorSlot error;
    return g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), error.out());
  }
};

}  // namespace

Ui* desktopUi() {
  static GtkUi* ui = gtk_init_check() ? new GtkUi() : nullptr;
  return ui;
}

}  // namespace velmiro::platform::ui
