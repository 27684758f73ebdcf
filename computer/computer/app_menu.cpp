// Choosing an item of the observed app's menus by its path of titles.
#include "computer/computer/control_error.h"
#include "computer/computer/input_run.h"

namespace velmiro::computer::input {

void InputRun::chooseMenu() { throw fail("unsupported", "That operation is not available in this build yet."); }

}  // namespace velmiro::computer::input
