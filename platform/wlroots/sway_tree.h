// sway's window tree (its GET_TREE reply) read into the window tree the
// Wayland backends share.
#pragma once

#include <optional>

#include "base/json.h"
#include "platform/wayland/window_tree.h"

namespace velmiro::platform::wayland {

// The tree from a GET_TREE reply; a reply that is not a tree gives an empty one.
WindowTree parseSwayTree(const Json& root);

class SwayIpc;
// The tree as sway tells it now; none when sway does not answer.
std::optional<WindowTree> readSwayTree(SwayIpc& ipc);
// The same over the session's connection (sessionSwayRequest).
std::optional<WindowTree> readSessionSwayTree();

}  // namespace velmiro::platform::wayland
