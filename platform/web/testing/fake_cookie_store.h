// An in-memory cookie store for tests: cookies in insertion order, change
// notifications posted to the executor, and hooks to script what reads give and
// to slip in changes between two calls, as a page could.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/lifetime.h"
#include "platform/web/cookie_store.h"

namespace velmiro::platform {

class FakeHttpCookieStore final : public HttpCookieStore {
 public:
  FakeHttpCookieStore() = default;
  explicit FakeHttpCookieStore(std::vector<HttpCookie> initial) : cookies(std::move(initial)) {}

  Task<std::vector<HttpCookie>> allCookies() override;
  Task<void> setCookie(HttpCookie cookie) override;
  Task<void> deleteCookie(HttpCookie cookie) override;
  void addObserver(HttpCookieStoreObserver& observer) override;
  void removeObserver(HttpCookieStoreObserver& observer) override;

  // Changes the store as a page would (replacing a cookie of the same name,
  // domain and path in place, or removing an equal one) and notifies.
  void put(HttpCookie cookie);
  bool remove(const HttpCookie& cookie);
  // Posts one change notification to every observer.
  void notifyChanged();

  std::vector<HttpCookie> cookies;
  // A read answers the next scripted list when there is one, else `cookies`.
  std::deque<std::vector<HttpCookie>> scriptedReads;
  // Run right after a write is applied (before the writer resumes) and right
  // before a read takes its answer.
  std::function<void(FakeHttpCookieStore&)> afterWrite;
  std::function<void(FakeHttpCookieStore&)> beforeRead;
  // How long each operation takes on the executor's clock (virtual time in tests).
  Duration delay{0};
  // "read", "set name=value domain path", "delete name=value domain path", in order.
  std::vector<std::string> journal;
  std::size_t observerCount() const { return observers_.size(); }

 private:
  Task<void> pause();
  std::vector<HttpCookieStoreObserver*> observers_;
  // Change notifications posted before the store went do nothing.
  LifetimeGuard guard_;
};

// "name=value domain path", as the journal writes a cookie.
std::string describe(const HttpCookie& cookie);

}  // namespace velmiro::platform
