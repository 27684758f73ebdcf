// The entry of the pointer run's module. A request run of orvanes never loads
// it, nor the drawing libraries (cairo, Pango, HarfBuzz, fontconfig) it needs;
// a --cursor run loads it into the same process, so that its windows still
// belong to a process running orvanes itself.
#include "computer/cursor/run_cursor.h"

extern "C" __attribute__((visibility("default"))) [[noreturn]] void velmiro_orvanes_cursor_main() {
  velmiro::computer::runOrvaneCursor();
}
