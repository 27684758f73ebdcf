// "apps" in a run of its own: the module orvanes-apps.so (module/apps_entry.cpp).
#pragma once

#include <chrono>

namespace velmiro::computer {

// Serves the app list and writes its answer, the request's time running from
// `started`; false, with nothing written, when this run cannot serve it as the
// whole platform would (then the whole platform serves it).
bool serveAppList(std::chrono::steady_clock::time_point started);

}  // namespace velmiro::computer
