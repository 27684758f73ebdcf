// The cookie store of a WebKitGTK network session, and the app's persistent
// network session. Only platform/web includes this header.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/web/cookie_store.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace velmiro::platform {

// Where the persistent session keeps its data: "<XDG data dir>/Velmiro/WebKit"
// (cookies in "cookies.sqlite" there) and "<XDG cache dir>/Velmiro/WebKit",
// read from the environment when the session is first made.
std::string webViewDataDirectory();
std::string webViewCacheDirectory();

// The process's persistent network session, made on first use: both folders
// are created owner-only (0700) before WebKit touches them, and its cookie
// manager keeps cookies in a SQLite file, so cookies with an expiry survive a
// restart (WebKit's own default session keeps them in memory only). When the
// folders cannot be made private, the session keeps everything in memory.
// Borrowed: it lives as long as the process.
WebKitNetworkSession* persistentNetworkSession();
// Where the persistent session's cookie database was moved aside when it
// could not be read (the session, made now if need be, started a new one);
// none when it was sound.
std::optional<std::string> persistentCookieDatabaseSetAside();

// The cookie store of a network session (held with a reference).
std::shared_ptr<HttpCookieStore> makeWebKitCookieStore(WebKitNetworkSession* session);
// The one store of the persistent session.
std::shared_ptr<HttpCookieStore> persistentCookieStore();

}  // namespace velmiro::platform
