#include "platform/web/testing/fake_cookie_store.h"

#include <algorithm>

namespace velmiro::platform {
namespace {

bool sameSlot(const HttpCookie& a, const HttpCookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

}  // namespace

std::string describe(const HttpCookie& c) { return c.name + "=" + c.value + " " + c.domain + " " + c.path; }

Task<void> FakeHttpCookieStore::pause() {
  // Every call completes later on the executor, as the real store's replies do.
  Executor* executor = &Executor::current();
  Duration d = delay;
  auto start = [executor, d](Resumer<void> r) {
    if (d.count() > 0) {
      executor->schedule(d, [r] { r.resume(); });
    } else {
      r.resume();
    }
  };
  co_await withContinuation<void>(start);
}

Task<std::vector<HttpCookie>> FakeHttpCookieStore::allCookies() {
  journal.push_back("read");
  co_await pause();
  if (beforeRead) beforeRead(*this);
  if (!scriptedReads.empty()) {
    auto answer = std::move(scriptedReads.front());
    scriptedReads.pop_front();
    co_return answer;
  }
  co_return cookies;
}

Task<void> FakeHttpCookieStore::setCookie(HttpCookie cookie) {
  journal.push_back("set " + describe(cookie));
  co_await pause();
  put(std::move(cookie));
  if (afterWrite) afterWrite(*this);
}

Task<void> FakeHttpCookieStore::deleteCookie(HttpCookie cookie) {
  journal.push_back("delete " + describe(cookie));
  co_await pause();
  remove(cookie);
  if (afterWrite) afterWrite(*this);
}

void FakeHttpCookieStore::put(HttpCookie cookie) {
  auto it = std::find_if(cookies.begin(), cookies.end(), [&](const HttpCookie& c) { return sameSlot(c, cookie); });
  if (it != cookies.end()) {
    *it = std::move(cookie);
  } else {
    cookies.push_back(std::move(cookie));
  }
  notifyChanged();
}

bool FakeHttpCookieStore::remove(const HttpCookie& cookie) {
  auto it = std::find_if(cookies.begin(), cookies.end(),
                         [&](const HttpCookie& c) { return sameSlot(c, cookie) && c.value == cookie.value; });
  if (it == cookies.end()) return false;
  cookies.erase(it);
  notifyChanged();
  return true;
}

void FakeHttpCookieStore::notifyChanged() {
  Executor::current().post([this, store = guard_.token()] {
    if (!store.alive()) return;
    auto observers = observers_;
    for (auto* o : observers) {
      if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) o->cookiesDidChange(*this);
    }
  });
}

void FakeHttpCookieStore::addObserver(HttpCookieStoreObserver& observer) {
  if (std::find(observers_.begin(), observers_.end(), &observer) == observers_.end()) observers_.push_back(&observer);
}

void FakeHttpCookieStore::removeObserver(HttpCookieStoreObserver& observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer), observers_.end());
}

}  // namespace velmiro::platform
