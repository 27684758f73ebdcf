// Tandemry's checks: the envelope its host relays (first byte even) and the
// lines its runtime writes back (first byte odd), with the runtime played by a
// fake child.
#include <cstdint>
#include <string>

#include "base/executor.h"
#include "base/json.h"
#include "platform/bundle/testing/fake_bundle.h"
#include "platform/process/testing/fake_process.h"
#include "service/computer_service.h"

using namespace velmiro;
using namespace velmiro::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static VirtualExecutor* executor = new VirtualExecutor();
  static platform::FakeBundle* bundle = [] {
    auto* b = new platform::FakeBundle("/A.app/Contents/Library/LoginItems/H.app/Contents/XPCServices/Tandemry.xpc");
    b->set("OrvanesParentBundleIdentifier", std::string("com.orvanesinc.orvanes-inc"));
    return b;
  }();
  if (size < 1) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  platform::FakeProcessLauncher launcher;
  int replies = 0;
  {
    ComputerService service(*bundle, launcher, [] {
      RuntimeLaunch l;
      l.executable = "/runtime";
      l.script = "/embedded.js";
      l.home = "/home/u";
      return l;
    });
    auto check = [&replies](std::string reply) {
      ++replies;
      auto parsed = parseJson(reply);
      if (!parsed || !parsed->is_object()) __builtin_trap();
    };
    if (data[0] % 2 == 0) {
      service.perform(bytes, check);
      // What reached the runtime is one line of one valid object.
      if (auto* runtime = launcher.last()) {
        for (const auto& line : runtime->takeLines()) {
          if (line.find_first_of("\r") != std::string::npos) __builtin_trap();
          auto parsed = parseJson(line);
          if (!parsed || !parsed->is_object()) __builtin_trap();
        }
      }
    } else {
      service.perform(R"({"version":1,"id":"f","operation":"status","params":{}})", check);
      if (auto* runtime = launcher.last()) runtime->emitOutput(bytes);
    }
    executor->runUntilIdle();
    if (auto* runtime = launcher.last()) runtime->emitEndOfOutput();
    executor->runUntilIdle();
    if (service.pendingCount() != 0) __builtin_trap();
  }
  executor->runUntilIdle();
  if (replies > 1) __builtin_trap();
  return 0;
}
