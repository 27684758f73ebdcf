// Running JavaScript inside KWin: the script is written to a private file,
// loaded over D-Bus (org.kde.kwin.Scripting loadScript, then start), and
// answers by calling back to this process's unique bus name (callDBus) with a
// token of the run; it is unloaded whatever happens. KWin reports a script
// that throws only in its own log, so the body runs inside a try block that
// reports the exception, and every wait ends at the deadline: a script that
// fails without a word costs the caller its time limit, never a hang.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/json.h"

namespace velmiro::platform::kde {

struct ScriptResult {
  // What the script passed to report(); none when it reported nothing.
  std::optional<Json> value;
  // Why there is no value: KWin refused the script, the script threw (its
  // message), or the deadline passed.
  std::string error;
  // The name KWin knew the script by while it was loaded.
  std::string plugin;
};

// Runs `body`, JavaScript that calls `report(value)` once with a value JSON
// can carry.
ScriptResult runKWinScript(const std::string& body, std::chrono::steady_clock::time_point deadline);
inline ScriptResult runKWinScript(const std::string& body, std::chrono::milliseconds limit) {
  return runKWinScript(body, std::chrono::steady_clock::now() + limit);
}

// A JavaScript string literal holding `text` (quoted, escaped).
std::string javascriptString(const std::string& text);

}  // namespace velmiro::platform::kde
