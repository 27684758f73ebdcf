// The contract that the desktop app, the connection host and its service share:
// operation names, size limits, permission names, the code identity each side
// requires of the other, the runtime's environment and the API origin.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/ipc/code_requirement.h"
#include "platform/process/process.h"

namespace velmiro {

// The identity a peer program must prove (the IPC layer's requirement): its
// bundle identifier and the maker's team identifier.
using CodeRequirement = platform::ipc::CodeRequirement;

namespace ComputerServiceContract {

using NameSet = std::set<std::string, std::less<>>;
using Environment = std::map<std::string, std::string>;

// Byte limits of the serialised JSON envelopes; the limit itself is allowed.
inline constexpr std::size_t requestLimit = 16384;
inline constexpr std::size_t responseLimit = 65536;

// The ten operations the desktop app may send to the host.
const NameSet& operations();
// operations() plus "detach" and "lifecycleStatus", which only the host sends.
const NameSet& serviceOperations();
// The permission names a "requestPermission" operation may carry.
const NameSet& permissions();

// Whether the host was started as the login-item agent with this label.
bool isAgentLaunch(std::string_view identifier, const Environment& environment);

// The runtime's home: HOME as the session gives it when that is an absolute
// path, else the home of the user's record.
std::string runtimeHome(const char* environmentHome, const char* recordHome);
// Where the runtime starts: its home when that is a folder, else "/". A home
// that is not there (a service user's "/nonexistent") is no reason to fail.
std::string runtimeWorkingDirectory(const std::string& home);

// The complete environment of the runtime process (nothing inherited).
Environment controllerEnvironment(std::string_view home, std::string_view shell,
                                  std::string_view username,
                                  const std::filesystem::path& stateDirectory,
                                  std::string_view apiOrigin);

// Prepares a child not yet started to run the runtime: working directory
// runtimeWorkingDirectory(home) and exactly the environment above. Touches nothing else of the process description.
void configureController(platform::ProcessSpec& process, std::string_view home,
                         std::string_view shell, std::string_view username,
                         const std::filesystem::path& stateDirectory, std::string_view apiOrigin);

// The API origin of this build. Throws std::runtime_error when the setting is
// not an https origin of scheme and host only.
std::string apiOrigin();

// The requirement for a peer with this bundle identifier and the maker's team
// identifier. None for an identifier outside the bundle-identifier characters
// (A-Z, a-z, 0-9, "." and "-") or empty: such an identifier is never trusted.
std::optional<CodeRequirement> requirement(std::string_view identifier);

// Whether text is a well-formed bundle identifier (see requirement()).
bool isBundleIdentifier(std::string_view identifier);

}  // namespace ComputerServiceContract
}  // namespace velmiro
