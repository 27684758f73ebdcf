// Test helper: runs the real orvanes executable with given standard input,
// arguments and environment changes, and collects what it wrote.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmiro::computer::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when it did not exit normally
  long peakKilobytes = 0;  // the largest resident size it reached
};

struct RunOptions {
  std::vector<std::string> arguments;
  // Variables to set (value) or remove (none).
  std::map<std::string, std::optional<std::string>> environment;
  // Another copy of the executable to run; none runs the build's.
  std::optional<std::string> executable;
};

RunResult runOrvanes(const std::string& input, const RunOptions& options = {});

}  // namespace velmiro::computer::testing
