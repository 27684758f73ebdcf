// The entry of orvanes-apps.so: the app list with only the libraries it uses
// (X11, GLib's key files, ICU's character breaks).
#include <chrono>
#include <cstdint>

#include "computer/orvanes/apps_run.h"

extern "C" __attribute__((visibility("default"))) bool velmiro_orvanes_apps(std::int64_t startedNs) {
  return velmiro::computer::serveAppList(std::chrono::steady_clock::time_point{std::chrono::nanoseconds(startedNs)});
}
