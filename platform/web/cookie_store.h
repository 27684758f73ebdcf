// The web view's HTTP cookie store: the cookies the web app's pages send and
// set, as the web view's network session keeps them.
//
// Every operation is awaited and none reports an error. Reads give every cookie
// in the store's own order. A deletion removes only a cookie equal to the one
// given (value included), so delete cookies exactly as they were read; a write
// replaces a cookie of the same name, domain and path, where the host-only
// "h" and the domain ".h" are two different cookies. Observers are told on the
// main thread, once per change, that something changed: the app's own writes,
// Set-Cookie answers and document.cookie alike.
//
// The default persistent store (WebPlatform::defaultHttpCookieStore) is the one
// every web view with the default persistent data store uses; it exists before
// any window does and keeps cookies that have an expiry across runs.
//
// Implementations: FakeHttpCookieStore (fake_cookie_store.h) for tests; the
// WebKitGTK network session's cookie manager (webkit_cookie_store.h).
#pragma once

#include <vector>

#include "base/task.h"
#include "platform/cookies/cookie.h"

namespace velmiro::platform {

class HttpCookieStore;

class HttpCookieStoreObserver {
 public:
  virtual ~HttpCookieStoreObserver() = default;
  virtual void cookiesDidChange(HttpCookieStore& store) = 0;
};

class HttpCookieStore {
 public:
  virtual ~HttpCookieStore() = default;
  virtual Task<std::vector<HttpCookie>> allCookies() = 0;
  virtual Task<void> setCookie(HttpCookie cookie) = 0;
  virtual Task<void> deleteCookie(HttpCookie cookie) = 0;
  // Observers are not owned; remove one before it goes away.
  virtual void addObserver(HttpCookieStoreObserver& observer) = 0;
  virtual void removeObserver(HttpCookieStoreObserver& observer) = 0;
};

}  // namespace velmiro::platform
