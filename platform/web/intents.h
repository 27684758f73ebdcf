// What the top document itself did just before the engine asks the UI about
// it: a link activation, a form submission, a window.open call, getUserMedia,
// alert and confirm. The sender guard reports each with the document's proof;
// the view matches its requests against them to learn that the top frame was
// the source (the engine does not say).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"

#include "platform/web/web.h"

namespace velmiro::platform {

class IntentStore {
 public:
  struct Intent {
    std::string kind;
    Json facts;  // an object; "url" (resolved, "" for none) where the kind has one
    SecurityOrigin origin;  // the top document's
    std::int64_t at = 0;    // microseconds of the monotonic clock
  };
  static constexpr std::int64_t kLifetimeUs = 1000000;
  // A getUserMedia call reaches the UI only after the engine has readied its
  // capture devices, which takes seconds on a loaded machine: its intent lives
  // longer. The first request takes it, so a later one (a child frame's)
  // finds none.
  static constexpr std::int64_t kCaptureLifetimeUs = 10000000;
  static std::int64_t lifetimeUs(const std::string& kind) {
    return kind == "getUserMedia" ? kCaptureLifetimeUs : kLifetimeUs;
  }
  static bool knownKind(const std::string& kind);

  // Keeps the newest intent of each kind; false for a malformed body.
  bool add(const SecurityOrigin& origin, const Json& body, std::int64_t now);
  // The pending intent of `kind`, when fresh and, for a URL, naming the same URL
  // ("" matches only ""). It is consumed unless `keep`; an intent that does not
  // match stays until it expires.
  std::optional<Intent> take(const std::string& kind, const std::optional<std::string>& url, std::int64_t now,
                             bool keep = false);

  // Whether two URLs name the same thing ("http://h" and "http://h/").
  static bool sameURL(const std::string& a, const std::string& b);

 private:
  std::map<std::string, Intent> pending_;
};

}  // namespace velmiro::platform
