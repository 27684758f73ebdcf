// The entry of the computer-control program: one JSON request on standard input,
// one JSON response and a newline on standard output, exit status 0.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "base/task.h"
#include "computer/orvanes/action_hold.h"
#include "computer/orvanes/focus_watch.h"
#include "computer/orvanes/input_memory.h"
#include "computer/orvanes/request_entry.h"
#include "platform/desktop/desktop_backend.h"

namespace velmiro::computer {

// How long one request may take; past it the request answers the time-out
// (request_budget.h).
inline constexpr std::chrono::seconds kRequestBudget{30};
// How long after its deadline a run still busy is ended by its watchdog.
inline constexpr std::chrono::seconds kWatchdogGrace{2};

// What one request run has of its own, apart from the desktop it runs over.
struct RequestState {
  // What the agent last clicked or focused in each window; none remembers
  // nothing.
  InputMemory* memory = nullptr;
  // Where the person's focus is watched after an input request answered; none
  // watches it in the request.
  FocusHandOff* focusHandOff = nullptr;
  // Where the connection of an action the app may still be running goes when
  // the request ends; none keeps it for the life of the request process.
  ActionHold* actionHold = nullptr;
  // The time a request may take, and when the request being served runs out
  // of it (set as it starts).
  std::chrono::milliseconds budget = kRequestBudget;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// A request run: the desktop's areas (a DesktopBackend's parts, or a test's
// fakes) and the request's own state, each by the name the handlers use.
struct ComputerPlatform : platform::desktop::Desktop, RequestState {};
class ComputerMain {
 public:
  // The platform's part of a request run (the front, main.cpp, has read the
  // request and found that it needs the desktop): serves it over the Linux
  // platform and writes the answer. The request's time runs from `started`.
  static void serve(std::string input, std::chrono::steady_clock::time_point started);
  // The run that finishes the watch of the person's focus (focus_watch.h):
  // `--give-focus-back GUARD REMAINING_MS`.
  static void giveFocusBack(int argc, char** argv);
  // The run that keeps an action's connection open (action_hold.h):
  // `--hold-action PID WINDOWS`, the connection on descriptor 3.
  static void holdAction(int argc, char** argv);
  // Libraries that log on their own (GLib's) write into nothing.
  static void quietLibraries();

  // Serves one request (the bytes read from standard input) and gives the
  // response in its written form, without the newline. Never throws.
  static Task<std::string> respond(std::string input, ComputerPlatform* platform);

  // Writes the run's answer and a newline on standard output, once: whether
  // this call wrote it (a later one writes nothing).
  static bool writeAnswer(const std::string& response);
  // From `at` on, a run still going is ended: a thread writes the answer of a
  // request stopped while busy (unless an answer was written) and exits the
  // process with status 0.
  // With `handedOver`, a run that handed its request on to another part of
  // the program once the flag is set is left to that part's watchdog.
  static void armWatchdog(std::chrono::steady_clock::time_point at,
                          const std::atomic<bool>* handedOver = nullptr);
};

}  // namespace velmiro::computer
