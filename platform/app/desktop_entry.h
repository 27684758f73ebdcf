// The desktop entry through which the desktop starts the app for its URL
// schemes (the counterpart of an app bundle's declared URL types).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmiro::platform {

struct DesktopEntry {
  std::string identifier;  // the file is "<identifier>.desktop"
  std::string name;
  std::string executable;  // an absolute path
  std::vector<std::string> schemes;
  // The Icon= name; none: no icon.
  std::string icon;
  // A folder laid out as icon themes ("hicolor/48x48/apps/<icon>.png", ...)
  // whose files are installed into the user's icon themes beside the entry.
  std::string iconThemes;
};

// An Exec argument quoted by the desktop-entry rules (and escaped for the
// key file's string value).
std::string quotedExecArgument(const std::string& argument);

// The entry's text: Type, Name, Exec (the executable, then %u), Icon when it
// has one, and MimeType.
std::string desktopEntryText(const DesktopEntry& entry);

// Writes the entry into the user's "applications" data folder when it is
// missing or says something else, copies its icons into the user's "icons"
// data folder where they are missing or differ, and makes it the default
// handler of its schemes where it is not. Answers why it could not, or nothing.
std::optional<std::string> installDesktopEntry(const DesktopEntry& entry);

// The absolute path of the running executable; empty when unknown.
std::string runningExecutablePath();

}  // namespace velmiro::platform
