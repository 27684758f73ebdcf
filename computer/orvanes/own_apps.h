// This system's own programs: Velmiro (its main window, popups, sheets and
// onboarding), the connection host and service, and the launcher with its
// controls. An agent never observes them or acts in them, so that what they ask
// the person (a consent above all) only the person answers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace velmiro::computer {

// Whether the bundle at this path is one of this system's: its Info.plist
// declares this system's team identifier and one of its bundle identifiers
// (the app's, one below it, or the launcher's).
bool isOwnBundle(const std::filesystem::path& bundle);

// The executable a process runs, as the kernel names it: a program replaced on
// disk since it started is named by the path it had. None when unreadable.
std::optional<std::filesystem::path> processExecutable(pid_t pid);

// Whether the process runs an executable of one of this system's bundles (it
// lies in the bundle's Contents/MacOS), whatever its windows are called.
bool isOwnProcess(pid_t pid);

// Whether the process is one of the desktop's consent and security programs,
// by the name of the executable it runs (or the name it gives itself): the
// desktop portals' dialogs (screen share, remote control, files), the polkit
// agents, the shell and its system dialogs (passwords, keyrings, the end of
// the session), password prompts and the screen lockers.
bool isDesktopGuardProcess(pid_t pid);
// The same test on one program name (an executable's file name).
bool isDesktopGuardName(const std::string& name);

// What the refusals of an app of this system's own and of one of the
// desktop's consent and security programs say.
inline constexpr const char* kOwnApp =
    "That window is Velmiro's own, and an agent never observes or acts in it: only the person answers what it "
    "asks. Nothing was sent.";
inline constexpr const char* kDesktopGuard =
    "That window is one of the desktop's consent or security dialogs (a sharing or permission prompt, a "
    "password prompt or the screen lock), and an agent never observes or acts in it: only the person answers "
    "what it asks. Nothing was sent.";

// Refuses, before anything is read from the app or sent to it, an app that is
// one of this system's own or one of the desktop's consent and security
// programs. Throws "window_unavailable".
void refuseOwnApp(pid_t pid);

}  // namespace velmiro::computer
