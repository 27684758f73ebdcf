// The save panel on GTK 4: a free-standing GtkFileChooserNative (not modal,
// not a sheet) that belongs to the app's window in front, so the window
// manager keeps it over that window.
#include <gtk/gtk.h>

#include <memory>

#include "base/glib_ptr.h"
#include "platform/app/save_panel.h"

namespace velmiro::platform {

namespace {

struct Shown {
  GRef<GtkFileChooserNative> panel;
  std::function<void(std::optional<std::string>)> completion;
};

void onResponse(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Shown> shown(static_cast<Shown*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (auto file = GRef<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)))) {
      if (GCharPtr p{g_file_get_path(file.get())}) path = p.get();
    }
  }
  gtk_native_dialog_destroy(dialog);
  shown->panel.reset();
  auto completion = std::move(shown->completion);
  if (completion) completion(path);
}

// The app's window in front: the application's active window, else the
// toplevel that has the focus, else the first one shown (dialogs aside).
GtkWindow* frontWindow() {
  if (auto* app = g_application_get_default(); app && GTK_IS_APPLICATION(app)) {
    if (GtkWindow* active = gtk_application_get_active_window(GTK_APPLICATION(app))) return active;
  }
  GtkWindow* shown = nullptr;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
    auto w = GRef<GtkWindow>::adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
    if (GTK_IS_DIALOG(w.get()) || gtk_window_get_transient_for(w.get()) || !gtk_widget_get_visible(GTK_WIDGET(w.get()))) {
      continue;
    }
    if (gtk_window_is_active(w.get())) return w.get();
    if (!shown) shown = w.get();
  }
  return shown;
}

}  // namespace

ShowSavePanel gtkSavePanel() {
  return [](const SavePanelOptions& options, std::function<void(std::optional<std::string>)> completion) {
    // Free-standing (the window stays usable), but placed over the window in front.
    GtkFileChooserNative* panel =
        gtk_file_chooser_native_new("Save", frontWindow(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(panel), FALSE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
    gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
    if (!options.directory.empty()) {
      auto folder = GRef<GFile>::adopt(g_file_new_for_path(options.directory.c_str()));
      gtk_file_chooser_set_current_folder(chooser, folder.get(), nullptr);
    }
    gtk_file_chooser_set_current_name(chooser, options.nameFieldValue.c_str());
    auto* shown = new Shown{GRef<GtkFileChooserNative>::adopt(panel), std::move(completion)};
    g_signal_connect(panel, "response", G_CALLBACK(onResponse), shown);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel));
  };
}

std::string userDownloadsDirectory() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir) return dir;
  return std::string(g_get_home_dir()) + "/Downloads";
}

std::string downloadStagingDirectory() {
  // Read from the environment on each call (GLib keeps its first answer).
  const char* cache = g_getenv("XDG_CACHE_HOME");
  std::string base = cache && cache[0] == '/' ? cache : std::string(g_get_home_dir()) + "/.cache";
  return base + "/Velmiro/Downloads";
}

}  // namespace velmiro::platform
