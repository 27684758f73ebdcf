// The application object on GTK 4: one GtkApplication per process.
//
// The app is a single instance on the session bus under its identifier: a second
// start hands its URLs (or a plain reopen) to the running one and exits. Windows
// are GtkWindows; alerts and sheets are GtkMessageDialogs (GTK 4.8 has no newer
// dialogs); sizes are saved through FrameStore; centring moves the X11 window
// once it is mapped (other display servers place windows themselves).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/app/app.h"
#include "platform/app/frame_store.h"

namespace velmiro::platform {

// `applicationId` names the single instance on the session bus; `nonUnique`
// runs this process on its own (tests that start several copies at once).
std::unique_ptr<Application> makeGtkApplication(const std::string& applicationId,
                                                bool nonUnique = false);

// Initialises GTK without an application object (the page-script harness);
// false when there is no display to open.
bool initToolkitWithoutApplication();

// Opens the toolkit's display ahead of the application's start: none when it
// is open, else what could not be opened (the display named, or that none is).
std::optional<std::string> openToolkitDisplay();

// Whether one of this process's windows that ask the person something (alert
// sheets, the page windows) still ignores the keys that press its buttons, as
// it does for half a second after it shows or takes the focus.
bool activationKeysGuarded();

// A window outside of any GtkApplication (the page-script harness uses it);
// GTK must have been initialised.
std::unique_ptr<Window> makeGtkWindow(Size contentSize, WindowStyle style, FrameStore frames);

}  // namespace velmiro::platform
