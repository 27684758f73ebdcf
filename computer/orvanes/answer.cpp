// The one answer of a run, written once whoever writes it: the request's
// handler, the watchdog's thread or the handler of a lost display.
#include <cstdlib>
#include <mutex>
#include <thread>

#include "computer/orvanes/computer_main.h"
#include "computer/orvanes/request_budget.h"
#include "computer/orvanes/request_entry.h"

namespace velmiro::computer {
namespace {

// A run writes at most one response, whatever breaks after it, and the
// watchdog's thread never cuts into one being written.
std::mutex answering;
bool responded = false;

}  // namespace

bool ComputerMain::writeAnswer(const std::string& response) {
  std::lock_guard<std::mutex> lock(answering);
  if (responded) return false;
  responded = true;
  writeAll(response);
  writeAll("\n");
  return true;
}

void ComputerMain::armWatchdog(std::chrono::steady_clock::time_point at, const std::atomic<bool>* handedOver) {
  std::string answer = *exactForm(refusal(stoppedBusy()));
  std::thread([at, answer = std::move(answer), handedOver] {
    std::this_thread::sleep_until(at);
    if (handedOver && handedOver->load()) return;
    writeAnswer(answer);
    std::_Exit(0);
  }).detach();
}

}  // namespace velmiro::computer
