// What the UI process and the web process extension (platform/web/extension)
// say to each other. Both sides include this header; it has no engine types.
//
// Initialization data (a{sv}), set again for every new web process:
//   "senderKey"   s  key of the documents' sender proofs (HMAC-SHA256)
//   "gateSecret"  s  carried by every gate URL; a gate URL without it is refused
//   "gateScheme"  s  the private URL scheme the UI registered
//   "origin"      s  the app origin ("scheme://host[:port]"); empty: no gate
//   "signInStart" s  path prefix of a sign-in start
//   "signOut"     s  exact path of a sign-out
//
// Per top-frame document the extension puts kFrameProperty on the window: an
// object with the page id, the document's serial in that page, its security
// origin, the popup mark and, unless that origin is opaque, the proof. The sender guard, the first
// top-frame script, takes it and deletes it before any page script runs. The
// extension also tells the view the document's serial (kDocumentMessage), so
// the UI drops proofs of documents that are gone.
#pragma once

#include <cstdint>
#include <string>

namespace velmiro::platform::webprocess {

inline constexpr const char* kFrameProperty = "__velmiroFrame";
// Defined, non-configurable, by the guard's first run: a later run in the
// same global (document.open) sees it and does nothing at all.
inline constexpr const char* kGuardedProperty = "__velmiroGuarded";
// Defined, non-configurable, in a popup's page: app user scripts do nothing there.
inline constexpr const char* kBareProperty = "__velmiroBare";

// Extension to view: "(tt)" page id, document serial.
inline constexpr const char* kDocumentMessage = "velmiro.document";
// View to page: marks the page as a popup's (no parameters).
inline constexpr const char* kPopupMessage = "velmiro.popup";
// View to page: the view has no gate (a view of its own in a process that has one).
inline constexpr const char* kUngatedMessage = "velmiro.ungated";
// View to extension, a header of a main-frame load the view makes again after
// the gate stopped it: "popup <gate secret>" or "ungated <gate secret>". The
// page is marked so in whatever process the load lands in (a message reaches
// only the process the page was in), and the header goes no further.
inline constexpr const char* kPassHeader = "Velmiro-Gate-Pass";
// View to page: "(s)" the URL of the view's own next load, which is not held
// when it starts in the main frame.
inline constexpr const char* kOwnLoadMessage = "velmiro.own-load";
// View to page, just before a load of the view's own that asks the network for
// nothing (an HTML string, a simulated response): a new top-frame document
// comes, maybe of the page's URL already. No parameters.
inline constexpr const char* kAwaitDocumentMessage = "velmiro.await-document";
// Extension to view: "(sb)" a main-frame load of this URL (not a web page) was
// stopped before it started; whether a later start of the same URL is held too.
inline constexpr const char* kHeldMessage = "velmiro.held";

// The text a sender proof is made over.
inline std::string proofText(std::uint64_t page, std::uint64_t serial, const std::string& protocol,
                             const std::string& host, const std::string& port) {
  return std::to_string(page) + "\n" + std::to_string(serial) + "\n" + protocol + "\n" + host + "\n" + port;
}

}  // namespace velmiro::platform::webprocess
