// How a script message's sender is established.
//
// The controller registers a private probe handler under a random name and, as
// its very first user script (top frame only, document start, before any page
// script), the guard script. The guard wraps the handlers' shared postMessage in
// the top frame only: every message posted there travels inside an envelope
// that holds a per-controller secret and the top document's protocol, host and
// port, read from `location` (whose members a page cannot redefine). The secret
// lives only in the guard's closure; frames other than the top one use the
// unwrapped postMessage and cannot learn it (a cross-origin frame cannot reach
// the top frame's objects at all).
//
// On arrival, open() accepts exactly the envelope with the right secret: the
// message then comes from the top frame with that origin. Anything else is a
// message of another frame: isMainFrame false, no origin, the value as posted.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/web/web.h"

namespace velmiro::platform {

class SenderGuard {
 public:
  // A fresh secret and probe name from the system's secure random source.
  SenderGuard();
  // Fixed values, for tests.
  SenderGuard(std::string secret, std::string probeName);

  const std::string& probeName() const { return probeName_; }
  // The guard user script (inject at document start into the top frame only).
  std::string script() const;

  struct Opened {
    nlohmann::json body;
    FrameInfo frameInfo;
  };
  Opened open(const nlohmann::json& posted) const;

  static constexpr const char* kEnvelopeKey = "__velmiroSender";

 private:
  std::string secret_;
  std::string probeName_;
};

}  // namespace velmiro::platform
