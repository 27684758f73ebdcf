// The orvanes request entry: one request's bytes in, one response out, over the
// fake platforms (the routing, the version gate and every request check run;
// nothing touches the desktop).
#include <cstdint>
#include <string>

#include "computer/orvanes/testing/fake_platform.h"

using namespace velmiro;
using namespace velmiro::computer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* p = new velmiro::computer::testing::FakePlatform();
  auto handle = spawn(ComputerMain::respond(std::string(reinterpret_cast<const char*>(data), size), &p->platform));
  p->executor.runUntilIdle();
  if (!handle.done()) __builtin_trap();  // a request over the fakes never waits
  std::string response = handle.get();
  if (response.empty() || response.front() != '{') __builtin_trap();
  return 0;
}
