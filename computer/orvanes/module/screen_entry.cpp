// The entry of orvanes-screen.so: the display screenshot with only the
// libraries it uses (X11 and its capture extensions, the Wayland client
// library, TurboJPEG, GLib).
#include <chrono>
#include <cstdint>
#include <string>

#include "computer/orvanes/apps_run.h"

extern "C" __attribute__((visibility("default"))) bool velmiro_orvanes_screen(const char* input, std::size_t size,
                                                                              std::int64_t startedNs) {
  return velmiro::computer::serveScreenshot(
      std::string(input, size), std::chrono::steady_clock::time_point{std::chrono::nanoseconds(startedNs)});
}
