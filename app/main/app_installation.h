// Whether the app runs from a place it should not stay in.
//
// On Linux the read-only volume is a read-only file system (a mounted image,
// a read-only medium). Translocation (the system running a quarantined app
// from a random read-only copy) does not happen on Linux; the path rule below is
// kept as it stands, so a bundle in such a folder form is still told apart.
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

// Whether the file system holding `path` is mounted read-only; none when unknown.
std::optional<bool> volumeIsReadOnly(const std::filesystem::path& path);

}  // namespace velmiro::AppInstallation
