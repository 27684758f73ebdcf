// Operations whose platform side the Linux build does not have yet. Each answers
// with a coded error in the usual response form, so callers see a clear refusal.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "computer/computer/control_error.h"
#include "computer/computer/handlers.h"

namespace velmiro::computer {

Task<nlohmann::json> observeApp(nlohmann::json, ComputerPlatform*) {
  throw fail("unsupported", "App control is not available in this build yet.");
  co_return nlohmann::json{};
}

Task<nlohmann::json> appInput(nlohmann::json, ComputerPlatform*) {
  throw fail("unsupported", "App control is not available in this build yet.");
  co_return nlohmann::json{};
}

// Without the overlay, the pointer stream is read to its end and ignored; the
// run writes nothing and ends with status 0 like the overlay does.
void runOrvaneCursor() {
  char buffer[4096];
  while (true) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  std::_Exit(0);
}

}  // namespace velmiro::computer
