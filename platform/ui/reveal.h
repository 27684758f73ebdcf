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

}  // namespace velmiro::platform::ui
