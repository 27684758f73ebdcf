// What happens when the connection to the X server breaks; free of X headers so
// that program entries can set it.
#pragma once

#include <functional>

namespace velmiro::platform::x11 {

// Runs `handler` when the connection to the X server breaks mid-run; the process
// then exits with status 0 (Xlib cannot continue after that).
void setConnectionLostHandler(std::function<void()> handler);

}  // namespace velmiro::platform::x11
