// The page-message guard's envelope check: any value a frame may post. With an
// odd first byte the harness signs the envelope's own fields the way the web
// process extension does, so the checks after the proof are reached too.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "platform/web/sender_guard.h"

using namespace velmiro;
using velmiro::platform::SenderGuard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SenderGuard* guard = new SenderGuard("fuzzing-key-0123456789abcdef", "probe");
  if (size < 1) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto parsed = parseJson(bytes);
  Json posted = parsed ? *parsed : Json(bytes);
  bool signedHere = false;
  if (data[0] % 2 == 1 && posted.is_object()) {
    auto protocol = stringAt(posted, "protocol"), host = stringAt(posted, "host"), port = stringAt(posted, "port");
    auto page = wholeNumberAt(posted, "page"), serial = wholeNumberAt(posted, "serial");
    if (protocol && host && port && page && serial && *page >= 0 && *serial >= 0) {
      posted[SenderGuard::kEnvelopeKey] = SenderGuard::proof(guard->key(), static_cast<std::uint64_t>(*page),
                                                             static_cast<std::uint64_t>(*serial), *protocol, *host, *port);
      signedHere = true;
    }
  }
  auto opened = guard->open(posted, [&](std::uint64_t, std::uint64_t) { return data[0] % 4 != 3; });
  if (opened.frameInfo.isMainFrame) {
    // Only an envelope signed with the key, of a current document. (What it
    // names was signed by the extension from the engine's own origin, so its
    // form is not checked here.)
    if (!signedHere || data[0] % 4 == 3 || !opened.page) __builtin_trap();
  } else if (opened.page) {
    __builtin_trap();
  }
  return 0;
}
