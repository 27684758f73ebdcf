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

// The entry a package installed for the app whose executable this is: the
// executable lies at "<prefix>/lib/velmiro/<name>.app/Contents/MacOS/" and the
// entry is "<prefix>/share/applications/<identifier>.desktop". None for an
// executable elsewhere (a build tree, a copy) or a prefix without the entry.
std::optional<std::string> installedDesktopEntry(const std::string& executable, const std::string& identifier);

// For an app a package installed: the package's entry and icons serve, so
// nothing is written into the user's data folders but the scheme defaults,
// which are made to name the entry where they do not. The entry of the same
// identifier in the user's "applications" folder, which a copy of the app run
// from elsewhere wrote, would hide the package's and is removed. Answers why
// it could not, or nothing.
std::optional<std::string> useInstalledDesktopEntry(const DesktopEntry& entry);

// The absolute path of the running executable; empty when unknown.
std::string runningExecutablePath();

}  // namespace velmiro::platform
