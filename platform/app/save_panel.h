// The save panel a download asks where to go, and the folders it uses.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmiro::platform {

struct SavePanelOptions {
  std::string nameFieldValue;  // a file name, without folders
  std::string directory;       // where the panel starts
  bool canCreateDirectories = true;
};

// Shows a free-standing save panel (not modal) over the app's window in front;
// `completion` gets the chosen file's path, or none when the user cancelled.
// The panel asks itself before it replaces an existing file.
using ShowSavePanel =
    std::function<void(const SavePanelOptions& options, std::function<void(std::optional<std::string> path)> completion)>;

// GTK's save panel (GtkFileChooserNative: the desktop's own where a portal
// serves one).
ShowSavePanel gtkSavePanel();

// The user's Downloads folder: the XDG user directory, else "Downloads" in the
// home folder.
std::string userDownloadsDirectory();
// Where downloads are written while they run: "Velmiro/Downloads" in the
// user's cache folder ($XDG_CACHE_HOME, else ~/.cache), which is usually on
// the file system of the folder they go to; not made here.
std::string downloadStagingDirectory();

}  // namespace velmiro::platform
