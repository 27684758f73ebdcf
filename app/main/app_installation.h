// Whether the app runs from a place it should not stay in.
//
// On Linux the read-only volume is a read-only file system (a mounted image,
// a read-only medium). The system never runs a copy in the app's place; what
// comes nearest is a bundle tree that is not where the package installs it (a
// build tree, a copy in /tmp): nothing updates it, and the desktop's entry and
// grants name the installed programs. Such a bundle counts as translocated.
// The path rule of the system's translocation folders is kept as it stands.
#pragma once

#include <filesystem>
#include <optional>

namespace velmiro::AppInstallation {

enum class Restriction { readOnlyVolume, translocated };

// The restriction of the running app's bundle (or its executable's folder when
// it does not run from a bundle).
std::optional<Restriction> currentRestriction();

// `volumeIsReadOnly` is none when the state could not be read.
std::optional<Restriction> restriction(const std::filesystem::path& bundleURL,
                                       std::optional<bool> volumeIsReadOnly);

// The restriction of a bundle on Linux: none where the package installed it
// (on a read-only /usr too: that is its place), else the path rule above and,
// on a writable or unknown volume, `translocated`.
std::optional<Restriction> restriction(const std::filesystem::path& bundleURL, std::optional<bool> volumeIsReadOnly,
                                       bool installedByPackage);

// Whether the file system holding `path` is mounted read-only; none when unknown.
std::optional<bool> volumeIsReadOnly(const std::filesystem::path& path);

}  // namespace velmiro::AppInstallation
