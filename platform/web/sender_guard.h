// How a script message's sender is established.
//
// The proof of a sender never passes through page script text or anything a
// page can read before the guard has taken it:
// - The web process extension gives every new top-frame document, before any
//   script of it runs, its page id, its serial in that page, its origin as the
//   engine knows it, and a proof: HMAC-SHA256 under a per-run key (which only
//   the UI and the extension know) over those values. It puts them on the
//   window as a configurable property.
// - The guard script, the first top-frame user script, takes that object and
//   deletes it, and wraps the handlers' shared postMessage in the top frame: every
//   message posted there travels inside an envelope with those values. A page
//   script never sees the object; the script text holds no secret.
// - document.open() keeps the global and makes the engine run the user scripts
//   again after the page's own scripts ran. The guard's first run leaves a
//   non-configurable mark, and a later run in the same global stops at it before
//   it touches anything the page can reach.
// - A proof names one document: the UI drops envelopes of a page whose newer
//   document it has heard of, so a proof dies with its document, and one
//   document's proof cannot claim another origin or page.
// - In a popup's page the guard wraps nothing: its messages arrive unproven
//   (it still tells the page's own intents).
//
// On arrival, open() accepts exactly an envelope whose proof matches its page,
// serial and origin: the message then comes from that page's top frame with that
// origin. Anything else is a message of another frame: isMainFrame false, no
// origin, the value as posted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

#include "platform/web/web.h"

namespace velmiro::platform {

class SenderGuard {
 public:
  // A fresh key and probe name from the system's secure random source.
  SenderGuard();
  // Fixed values, for tests and for controllers sharing the run's key.
  SenderGuard(std::string key, std::string probeName);

  const std::string& key() const { return key_; }
  const std::string& probeName() const { return probeName_; }
  // The guard user script (inject at document start into the top frame only).
  std::string script() const;

  // The proof the extension gives a document.
  static std::string proof(const std::string& key, std::uint64_t page, std::uint64_t serial,
                           const std::string& protocol, const std::string& host, const std::string& port);

  struct Opened {
    Json body;
    FrameInfo frameInfo;
    // The page (and its document serial) a proven envelope came from.
    std::optional<std::uint64_t> page;
    std::uint64_t serial = 0;
    // The body was over the reader's limit and was not converted.
    bool tooLarge = false;
  };
  // `current(page, serial)` says whether that document is still the page's
  // newest; without it every document counts as current.
  Opened open(const Json& posted,
              const std::function<bool(std::uint64_t, std::uint64_t)>& current = {}) const;

  static constexpr const char* kEnvelopeKey = "__velmiroSender";

 private:
  std::string key_;
  std::string probeName_;
};

}  // namespace velmiro::platform
