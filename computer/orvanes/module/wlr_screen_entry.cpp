// The entry of orvanes-wlr-screen.so: sway's display screenshot with only the
// libraries it uses (the Wayland client library, TurboJPEG, GLib and GIO for
// logind).
#include <chrono>
#include <cstdint>
#include <string>

#include "computer/orvanes/apps_run.h"

extern "C" __attribute__((visibility("default"))) bool velmiro_orvanes_wlr_screen(const char* input,
                                                                                  std::size_t size,
                                                                                  std::int64_t startedNs) {
  return velmiro::computer::serveWlrScreenshot(
      std::string(input, size), std::chrono::steady_clock::time_point{std::chrono::nanoseconds(startedNs)});
}
