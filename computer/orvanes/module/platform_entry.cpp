// The entries of orvanes-platform.so, the whole platform of a request run,
// which the program's front (main.cpp) loads for the requests that need the
// desktop: observation, input, the focus watch and the hold of
// an action's connection.
#include <chrono>
#include <string>

#include "computer/orvanes/computer_main.h"

extern "C" __attribute__((visibility("default"))) void velmiro_orvanes_serve(const char* input, std::size_t size,
                                                                             std::int64_t startedNs) {
  std::chrono::steady_clock::time_point started{std::chrono::nanoseconds(startedNs)};
  velmiro::computer::ComputerMain::serve(std::string(input, size), started);
}

extern "C" __attribute__((visibility("default"))) void velmiro_orvanes_give_focus_back(int argc, char** argv) {
  velmiro::computer::ComputerMain::giveFocusBack(argc, argv);
}

extern "C" __attribute__((visibility("default"))) void velmiro_orvanes_hold_action(int argc, char** argv) {
  velmiro::computer::ComputerMain::holdAction(argc, argv);
}
