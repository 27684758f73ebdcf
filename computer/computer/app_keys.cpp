// Typing and key combinations into the observed app.
#include "computer/computer/control_error.h"
#include "computer/computer/input_run.h"

namespace velmiro::computer::input {

void InputRun::typeText() { throw fail("unsupported", "That operation is not available in this build yet."); }

void InputRun::pressKey() { throw fail("unsupported", "That operation is not available in this build yet."); }

}  // namespace velmiro::computer::input
