#pragma once

namespace velmiro::computer {

// A "--cursor" run: shows the agent's pointer and moves it as standard input's
// command lines say. Writes nothing and never returns; the process ends with
// status 0 at the end of input, after 60 seconds without a command, or when the
// display goes away.
[[noreturn]] void runOrvaneCursor();

}  // namespace velmiro::computer
