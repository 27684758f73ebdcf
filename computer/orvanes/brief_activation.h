// Making an app the active one for a split second to press a menu item that
// works only there, without raising its windows, and giving the person's app
// back at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/computer_main.h"

namespace velmiro::computer::input {

struct ActivationReport {
  // Whole milliseconds from just before the app was made active to the end of
  // giving the person's app back.
  std::int64_t ms = 0;
  // Whether the person's app was seen in front again.
  bool restored = false;
};

// Whether the app's focused element is a password field.
bool passwordFocused(ax::Element& app);

// What the person is doing right now that an activation must not cut into
// ("holding a mouse button", "typing", "entering a password"), or none. A
// password is being entered when another client holds the keyboard, or when
// the front app's focused element is a password field (read through
// `accessibility` when given). Input no later than the keys this program typed
// last (`memory`, when given) was those keys, not the person's.
std::optional<std::string> personBusy(platform::input::Activation& desktop, platform::input::Input* keyboard,
                                      ax::Accessibility* accessibility = nullptr, InputMemory* memory = nullptr);

// What a brief activation is for.
struct BriefOptions {
  // Keys typed to the window that holds the focus: the activation counts once
  // the observed window itself is the active one, and may move the focus from
  // another window of the same app (the person's window is given back the
  // same way).
  bool forKeys = false;
};

// Makes the app active for its window, runs `press` while it is, and gives the
// person's app back. Throws "activation_failed", "person_active" or
// "menu_unavailable" with the messages agents are shown; `label` names the
// action in them.
ActivationReport activateBriefly(ComputerPlatform& platform, const platform::workspace::RunningApp& app,
                                 ax::Element& appElement, std::uint32_t window, const std::string& label,
                                 const std::function<ax::AxError()>& press, BriefOptions options = {});

// Whether the item is the plain save item (Command-S).
bool savesDocument(ax::Element& item);
// When the window's document file was last written; none without one.
std::optional<std::filesystem::file_time_type> documentModified(ax::Element& window);

}  // namespace velmiro::computer::input
