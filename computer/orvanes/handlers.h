// The handlers the request entry routes to. Each takes the whole request
// object, returns the result object or throws (ControlError or any other error).
#pragma once

#include "base/json.h"

#include "base/task.h"
#include "computer/orvanes/computer_main.h"

namespace velmiro::computer {

// The check that the program runs in the person's active session; throws
// "session_unavailable".
void consoleSession(platform::session::Session& session);

// "apps": the running apps a person can see, with a few windows each.
Task<Json> listApps(ComputerPlatform* platform);
// The same over the two layers it reads, window titles clipped by `clipTitle`
// (clip() of ax_read.h, with its limit of 80), those with characters to
// escape by `clipShownTitle` (clipTitleShown() of ax_read.h).
using TitleClip = std::optional<std::string> (*)(const std::optional<std::string>& title);
Json appList(platform::session::Session& session, platform::workspace::Workspace& workspace,
                       TitleClip clipTitle, TitleClip clipShownTitle);
// clip() of ax_read.h without the grapheme rules: its answer for a title it can
// give so (valid UTF-8 of at most `limit` code points once trimmed); none for
// one only clip() can answer.
std::optional<std::optional<std::string>> quickClip(const std::optional<std::string>& text,
                                                    std::size_t limit = 80);
// The same for clipTitleShown() of ax_read.h: trimmed, escaped, then clipped,
// each step without the grapheme rules; none where only clipTitleShown() can
// answer.
std::optional<std::optional<std::string>> quickClipShown(const std::optional<std::string>& title,
                                                         std::size_t limit = 80);

// The frontmost app; none (pid 0) when no app is frontmost. Throws
// "session_unavailable" when its process has ended or the console-session
// check fails.
struct ActiveApp {
  pid_t pid = 0;
  std::optional<platform::workspace::RunningApp> app;
};
ActiveApp activeApp(ComputerPlatform* platform);
// {"bundle_id","name","pid"}, with "" and 0 for no app.
Json appSummary(const ActiveApp& active);

// "observe" outside app mode: a screenshot of one display.
Task<Json> observe(Json request, ComputerPlatform* platform);
// "observe" in app mode: one app's window and its elements.
Task<Json> observeApp(Json request, ComputerPlatform* platform);
// The input operations in app mode.
Task<Json> appInput(Json request, ComputerPlatform* platform);

}  // namespace velmiro::computer
