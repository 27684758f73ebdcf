// What an observation that lists no elements says in its "elements_note".
#pragma once

namespace velmiro::computer::elements_note {

// Why an observation lists no elements: the app keeps its tree off until the
// desktop's accessibility setting asks for it (browsers, Electron, Qt on
// Wayland), it does not take part though asked, or its window has no controls.
inline constexpr const char* kTreeOff =
    "That app shows no controls to accessibility while the desktop's accessibility setting is off: Firefox, "
    "Chromium and Electron apps, and Qt apps on Wayland, keep them hidden until it is on, other apps have none. "
    "No elements were read: read the image. Ask the person to allow Keyboard and mouse in Velmiro's computer setup, "
    "then restart the app and observe it again.";
inline constexpr const char* kTreeOffAsked =
    "That app shows no controls to accessibility, though the desktop's accessibility setting asks apps for "
    "them: it started before the setting was turned on (restart it) or it has no accessibility at all. No "
    "elements were read: read the image.";
inline constexpr const char* kNoAccessibility =
    "That app shows no controls to accessibility (it has none, or keeps them off), so no elements were read: "
    "read the image.";
inline constexpr const char* kNoControls =
    "That window shows no controls to accessibility, so no elements were read: read the image.";

}  // namespace velmiro::computer::elements_note
