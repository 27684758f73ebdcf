// Operations whose platform side the Linux build does not have yet. Each answers
// with a coded error in the usual response form, so callers see a clear refusal.
#include "computer/computer/control_error.h"
#include "computer/computer/handlers.h"

namespace velmiro::computer {

Task<nlohmann::json> appInput(nlohmann::json, ComputerPlatform*) {
  throw fail("unsupported", "App control is not available in this build yet.");
  co_return nlohmann::json{};
}

}  // namespace velmiro::computer
