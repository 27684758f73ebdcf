// The revocation state command: the app keeps no revocation state of its own;
// it starts the service's runtime once, briefly, with "embedded-state.js" and
// one operation word, and reads the one JSON object it answers:
// {"version": 1, "revocationToken": "none" | lower-case UUID version 4}.
//
// The child gets a fixed environment of six variables, the null device as its
// standard input and standard error, and 5000 ms to answer at most 256 bytes;
// a child that takes longer is terminated, and killed after a grace span.
#pragma once

#include <string>
#include <string_view>

#include "base/task.h"
#include "platform/process/process.h"

namespace velmiro {

namespace ComputerRevocationCommand {

inline constexpr std::string_view kRead = "read-revocation";
inline constexpr std::string_view kRecord = "record-revocation";
inline constexpr std::size_t kAnswerLimit = 256;

bool isOperation(std::string_view word);
// "none" or a lower-case UUID version 4 of the RFC variant; the whole text.
bool isToken(std::string_view text);

struct Invocation {
  std::string executable;   // the runtime
  std::string entry;        // the "embedded-state.js" script
  std::string operation;    // kRead or kRecord
  std::string home;         // the user's home directory (working directory, HOME)
  std::string username;     // USER and LOGNAME
  std::string directory;    // the runtime's state directory (ORVANES_KOVREL_HOME)
  std::string temporaryDirectory;  // TMPDIR
  int timeoutMS = 5000;
  int terminationGraceMS = 250;
};

// The child's program, arguments, working directory, environment and streams.
platform::ProcessSpec processSpec(const Invocation& invocation);

// Checks a complete answer; yields the token. Throws JsonFormatError when the
// bytes are not JSON, TandemryError "unavailable" when the answer breaks a rule.
std::string tokenFromAnswer(std::string_view answer, std::string_view operation);

// Runs the command. Fails with the launcher's ProcessError when the child
// cannot start, TandemryError "timeout" when no answer was decided in time,
// TandemryError "unavailable" for overflow, a failed exit or a bad answer, and
// JsonFormatError when the output is not JSON.
Task<std::string> run(platform::ProcessLauncher& launcher, Invocation invocation);

}  // namespace ComputerRevocationCommand

}  // namespace velmiro
