// The orvanes request entry: one request's bytes in, one response out, over the
// fake platforms (the routing, the version gate and every request check run;
// nothing touches the desktop).
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/executor.h"
#include "computer/computer/computer_main.h"
#include "platform/accessibility/fake_accessibility.h"
#include "platform/capture/fake_capture.h"

using namespace velmiro;
using namespace velmiro::computer;

namespace {

struct Platforms {
  VirtualExecutor executor;
  platform::session::FakeSession session;
  platform::workspace::FakeWorkspace workspace;
  platform::accessibility::FakeAccessibility accessibility;
  platform::launch::FakeLauncher launcher;
  platform::capture::FakeScreenCapture capture;
  ComputerPlatform platform{session, workspace, accessibility, launcher, capture};
  Platforms() {
    session.session = platform::session::SessionInfo{true, static_cast<std::uint32_t>(::getuid())};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Platforms* p = new Platforms();
  auto handle = spawn(ComputerMain::respond(std::string(reinterpret_cast<const char*>(data), size), &p->platform));
  p->executor.runUntilIdle();
  if (!handle.done()) __builtin_trap();  // a request over the fakes never waits
  std::string response = handle.get();
  if (response.empty() || response.front() != '{') __builtin_trap();
  return 0;
}
