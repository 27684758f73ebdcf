// Velmiro's companion extension in GNOME Shell (gnome-extension/), as a
// client sees it: the compositor's windows with their processes, frames,
// focus and stacking, the keyboard focus without a raise, the pointer's held
// buttons and modifiers, and a picture drawn above every window. GNOME gives
// an ordinary client none of these; the extension answers only programs in
// the folders it was installed for.
//
// The window list comes in the shape of sway's tree (window_tree.h), so that the
// areas that read windows read both compositors the same way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "base/json.h"
#include "base/task.h"
#include "platform/geometry/rect.h"
#include "platform/wayland/window_tree.h"

namespace velmiro::platform::wayland::gnome {

inline constexpr const char* kCompanionUuid = "orvanes-companion@velmiro";
inline constexpr const char* kCompanionBusName = "org.velmiro.Companion";
inline constexpr const char* kCompanionPath = "/org/velmiro/Companion";
inline constexpr const char* kCompanionInterface = "org.velmiro.Companion";

// The list from the extension's ListWindows, bottom to top. Each window's
// number is the compositor's window id; a window whose id does not fit 32 bits
// or whose frame is missing is left out, and so are desktop and dock windows
// (the shell's own). Minimised windows are "scratchpad" windows (hidden until
// the person shows them); a window is visible when it is not minimised and is
// on the workspace shown. Every window is floating: GNOME stacks windows.
// Outputs are named "monitor-<index>". An answer that is not a list gives an
// empty tree.
WindowTree parseCompanionWindows(const Json& answer);

// The primary monitor's index in the answer; none when it names none.
std::optional<int> primaryMonitorOf(const Json& answer);

struct PointerState {
  int x = 0;
  int y = 0;
  // Clutter's modifier mask: Shift 1, Control 4, Alt (Mod1) 8, Super 64 (and
  // Mod4 0x4000000), buttons 1-5 from 256 on.
  std::uint32_t mask = 0;
  bool buttonHeld() const { return (mask & (0x1fu << 8)) != 0; }
  bool modifierHeld() const { return (mask & (1u | 4u | 8u | 64u | 0x4000000u)) != 0; }
};

enum class CompanionState {
  answers,   // installed, enabled, loaded, and answers this program
  refuses,   // loaded, but this program is not one it answers
  absent,    // not loaded (not installed, not enabled, or not yet loaded)
};

// What the companion says to this process; each call is bounded (1 s) and
// none starts anything on the bus.
CompanionState companionState();
// The same, asked without blocking the thread (on the calling executor's main
// context); a cancelled `cancellable` gives `absent`.
Task<CompanionState> companionStateAsync(GCancellable* cancellable);
std::optional<WindowTree> readCompanionWindows();
// The whole answer of ListWindows, parsed; none when the companion does not answer.
std::optional<Json> readCompanionAnswer();
bool companionFocus(std::uint32_t window);
// The window with the keyboard focus once the input sent so far has been
// handed on (mutter hands it on at its next stage update); 0 for none. None
// when the companion does not answer (or is a version without the call).
std::optional<std::uint64_t> companionFocusAfterInput();
bool companionUnminimize(std::uint32_t window);
std::optional<PointerState> companionPointer();
// Premultiplied BGRA rows, packed.
bool companionShowOverlay(int x, int y, int width, int height, const std::vector<std::uint8_t>& pixels);
bool companionHideOverlay();

// The extension's name as GNOME lists it (its metadata's "name"), the one its
// messages use.
inline constexpr const char* kCompanionName = "Velmiro computer control";

// Which build of the extension a shell of that version loads: the legacy one
// (imports.*) for GNOME Shell 43 and 44, the module one for 45 and later. A
// version that cannot be read gets the legacy build.
enum class CompanionBuild { legacy, module };
CompanionBuild companionBuildFor(const std::string& shellVersion);

// Installs the extension's files for this user, in
// $XDG_DATA_HOME/gnome-shell/extensions/<uuid>/ (by default under
// ~/.local/share), the build for `build`, each written anew when what is
// there differs. With a folder, the extension answers programs in that folder
// only (a list that names it already stays as it is); without one the list
// stays as it is (none at first). Returns false when the files cannot be
// written or the folder is not one absolute line. `dataDirectory` empty means
// the user's. Only the person's "Allow" installs it.
bool installCompanion(const std::optional<std::string>& allowedFolder, CompanionBuild build,
                      const std::string& dataDirectory = "");

// The folder of the orvanes this user runs: the one found on PATH, with its
// links resolved (the extension sees the executable the kernel runs). None
// when there is none.
std::optional<std::string> orvanesFolder();

// What the running shell knows of the extension (GetExtensionInfo of
// org.gnome.Shell.Extensions): nothing when it did not answer; `known` false
// while it has not read the extension's files (they came after it started:
// a Wayland shell reads new ones at the next login). `state` is the shell's
// (1 on, 2 off, 3 failed, 4 not for this version, 6 read but never turned on).
struct ShellExtension {
  bool known = false;
  int state = 0;
  bool on() const { return known && state == 1; }
};
Task<std::optional<ShellExtension>> shellExtensionAsync(GCancellable* cancellable);
// The running shell's version ("43.9"); "" when it does not say.
Task<std::string> shellVersionAsync(GCancellable* cancellable);

// Asks the running shell to turn the extension on (the person chose to),
// which the shell keeps in its enabled-extensions. False when the shell does
// not know the extension's files, does not take the request or when cancelled.
// Asked without blocking the thread.
Task<bool> enableCompanionAsync(GCancellable* cancellable);

// The person's "Allow" kept until the shell has turned the extension on: a
// shell that did not know its files when they were allowed is asked again at
// Velmiro's next start ($XDG_STATE_HOME/velmiro/gnome-companion-allowed, by
// default under ~/.local/state).
std::string companionAllowedPath();
bool companionAllowed();
bool rememberCompanionAllowed();
void forgetCompanionAllowed();

}  // namespace velmiro::platform::wayland::gnome
