#include <gtk/gtk.h>

#include <memory>

#include "platform/app/save_panel.h"

namespace velmiro::platform {

namespace {

struct Shown {
  GtkFileChooserNative* panel = nullptr;
  std::function<void(std::optional<std::string>)> completion;
};

void onResponse(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Shown> shown(static_cast<Shown*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      if (char* p = g_file_get_path(file)) {
        path = p;
        g_free(p);
      }
      g_object_unref(file);
    }
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(shown->panel);
  auto completion = std::move(shown->completion);
  if (completion) completion(path);
}

}  // namespace

ShowSavePanel gtkSavePanel() {
  return [](const SavePanelOptions& options, std::function<void(std::optional<std::string>)> completion) {
    // Not transient for the main window: it stands on its own, as a panel.
    GtkFileChooserNative* panel =
        gtk_file_chooser_native_new("Save", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
    gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
    if (!options.directory.empty()) {
      GFile* folder = g_file_new_for_path(options.directory.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
      g_object_unref(folder);
    }
    gtk_file_chooser_set_current_name(chooser, options.nameFieldValue.c_str());
    auto* shown = new Shown{panel, std::move(completion)};
    g_signal_connect(panel, "response", G_CALLBACK(onResponse), shown);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel));
  };
}

std::string userDownloadsDirectory() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir) return dir;
  return std::string(g_get_home_dir()) + "/Downloads";
}

std::string temporaryDirectory() { return g_get_tmp_dir(); }

}  // namespace velmiro::platform
