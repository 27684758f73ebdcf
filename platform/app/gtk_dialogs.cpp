// Alerts on GTK 4.8, which has no newer dialogs than GtkMessageDialog: the
// modal alert of the application, a window's alert sheet and its folder panel
// (GtkFileChooserNative; without a portal it falls back to GTK's own dialog).
#include "platform/app/gtk_app.h"
#include "platform/app/gtk_key_guard.h"
#include "platform/app/gtk_app_internal.h"

namespace velmiro::platform::gtk {
namespace {

constexpr const char* kCancelKey = "velmiro-cancel";

// A message dialog for `alert`: its buttons answer with their index.
GtkWidget* makeAlertDialog(GtkWindow* parent, const Alert& alert) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                             alert.messageText.c_str());
  if (!alert.informativeText.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             alert.informativeText.c_str());
  }
  // Each button is named by its title alone: GTK 4.8 names a dialog's button
  // by the label it holds and by its label relation, so the title twice.
  auto add = [dialog](const std::string& title, int response) {
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), title.c_str(), response);
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, title.c_str(), -1);
  };
  if (alert.buttons.empty()) {
    add("OK", 0);
  } else {
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) add(alert.buttons[i], static_cast<int>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  guardActivationKeys(GTK_WINDOW(dialog));
  g_object_set_data(G_OBJECT(dialog), kCancelKey, GINT_TO_POINTER(cancelButtonOf(alert) + 1));
  return dialog;
}

// Escape and the close button give a negative response: the alert's cancel
// button.
int responseIndex(GtkWidget* dialog, int response) {
  if (response >= 0) return response;
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), kCancelKey)) - 1;
}

}  // namespace

int runModalAlert(GtkApplication* application, const Alert& alert) {
  GtkWidget* dialog = makeAlertDialog(nullptr, alert);
  // Keep the application alive while the dialog runs without any other window.
  gtk_window_set_application(GTK_WINDOW(dialog), application);
  struct Wait {
    GMainLoopPtr loop;
    int response = 0;
  } wait{GMainLoopPtr(g_main_loop_new(nullptr, FALSE))};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* w = static_cast<Wait*>(data);
                     w->response = responseIndex(GTK_WIDGET(d), response);
                     g_main_loop_quit(w->loop.get());
                   }),
                   &wait);
  gtk_window_present(GTK_WINDOW(dialog));
  g_main_loop_run(wait.loop.get());
  gtk_window_destroy(GTK_WINDOW(dialog));
  return wait.response;
}

// ---- AlertSheet ----

void AlertSheet::begin(GtkWindow* parent, const Alert& alert, std::function<void(int)> completion,
                       std::optional<std::string> text, std::function<void(int, std::string)> withText) {
  if (dialog_) {
    if (completion) completion(kAlertEndedFromCode);
    if (withText) withText(kAlertEndedFromCode, text.value_or(""));
    return;
  }
  dialog_ = GRef<GtkWidget>::sink(makeAlertDialog(parent, alert));
  completion_ = std::move(completion);
  withText_ = std::move(withText);
  text_ = text.value_or("");
  entry_ = nullptr;
  if (text) {
    // Return in the field answers with the first button, as a click on it does.
    entry_ = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(entry_), text->c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry_), TRUE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(entry_), GTK_ACCESSIBLE_PROPERTY_LABEL, alert.messageText.c_str(),
                                   -1);
    gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog_.get()))), entry_);
    gtk_window_set_focus(GTK_WINDOW(dialog_.get()), entry_);
  }
  g_signal_connect(dialog_.get(), "response", G_CALLBACK(onResponse), this);
  gtk_window_present(GTK_WINDOW(dialog_.get()));
}

void AlertSheet::end() {
  if (!dialog_) return;
  auto dialog = std::exchange(dialog_, nullptr);
  g_signal_handlers_disconnect_by_data(dialog.get(), this);
  auto done = std::exchange(completion_, nullptr);
  auto withText = std::exchange(withText_, nullptr);
  entry_ = nullptr;
  gtk_window_destroy(GTK_WINDOW(dialog.get()));
  dialog.reset();
  if (done) done(kAlertEndedFromCode);
  if (withText) withText(kAlertEndedFromCode, text_);
}

void AlertSheet::onResponse(GtkDialog* d, int response, gpointer data) {
  auto* self = static_cast<AlertSheet*>(data);
  int index = responseIndex(GTK_WIDGET(d), response);
  auto dialog = std::exchange(self->dialog_, nullptr);
  g_signal_handlers_disconnect_by_data(dialog.get(), self);
  auto done = std::exchange(self->completion_, nullptr);
  auto withText = std::exchange(self->withText_, nullptr);
  std::string text = self->text_;
  if (self->entry_) text = gtk_editable_get_text(GTK_EDITABLE(self->entry_));
  self->entry_ = nullptr;
  gtk_window_destroy(GTK_WINDOW(dialog.get()));
  dialog.reset();
  if (done) done(index);
  if (withText) withText(index, std::move(text));
}

// ---- FolderChooser ----

void FolderChooser::begin(GtkWindow* parent, const FolderPanel& panel,
                          std::function<void(std::optional<std::string>)> completion) {
  // GTK 4.8 has no GtkFileDialog; without a portal the native chooser falls
  // back to GTK's own dialog, transient for this window.
  panel_ = GRef<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      panel.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, panel.acceptLabel.c_str(), nullptr));
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(panel_.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  gtk_native_dialog_set_transient_for(dialog, parent);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  completion_ = std::move(completion);
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), this);
  gtk_native_dialog_show(dialog);
}

void FolderChooser::cancel() {
  if (!panel_) return;
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(panel_.get()));
  finish(std::nullopt);
}

void FolderChooser::onResponse(GtkNativeDialog*, int response, gpointer data) {
  auto* self = static_cast<FolderChooser*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    auto file = GRef<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(self->panel_.get())));
    if (file) {
      if (GCharPtr p{g_file_get_path(file.get())}) path = p.get();
    }
  }
  self->finish(std::move(path));
}

GRef<GtkFileChooserNative> FolderChooser::takePanel() {
  auto chooser = std::exchange(panel_, nullptr);
  if (chooser) g_signal_handlers_disconnect_by_data(chooser.get(), this);
  return chooser;
}

void FolderChooser::finish(std::optional<std::string> path) {
  auto chooser = takePanel();
  if (!chooser) return;
  auto done = std::exchange(completion_, nullptr);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
  chooser.reset();
  if (done) done(std::move(path));
}

}  // namespace velmiro::platform::gtk

namespace velmiro::platform {

bool activationKeysGuarded() {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    bool guarded = gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk::activationKeysGuardedOn(window);
    g_object_unref(window);
    if (guarded) return true;
  }
  return false;
}

}  // namespace velmiro::platform
