// Showing a file or folder to the user in the desktop's file manager.
#pragma once

#include <functional>
#include <string>

namespace velmiro::platform::ui {

// Shows `path` selected in the file manager, through
// org.freedesktop.FileManager1.ShowItems on the session bus. When no file
// manager answers, `openFolder` gets the file URI of the containing folder (by
// default it is opened with the user's default handler). False when neither
// worked. Waits at most a few seconds for the file manager's answer.
bool revealInFileManager(const std::string& path,
                         const std::function<bool(const std::string& folderUri)>& openFolder = {});

// Opens the desktop's own settings where a permission of computer control is
// given: on GNOME the Extensions app for "accessibility" (keyboard and mouse
// go through Velmiro's extension there). Screen recording has no settings
// page on any desktop (GNOME asks with its own dialog and keeps the answer),
// nor has anything another desktop: false then, and when nothing could be
// opened. `desktopApp` opens a desktop entry by its id (the system's by
// default).
bool openPermissionSettings(const std::string& permission);
bool openPermissionSettings(const std::string& permission, const std::string& currentDesktop,
                            const std::function<bool(const std::string& desktopId)>& desktopApp);

}  // namespace velmiro::platform::ui
