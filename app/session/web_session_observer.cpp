#include "app/session/web_session_observer.h"

#include <algorithm>
#include <tuple>


namespace velmiro {

namespace {

std::string asciiLower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::shared_ptr<WebSessionObserver> WebSessionObserver::make(const Url& home,
                                                             std::shared_ptr<platform::HttpCookieStore> store,
                                                             Duration refreshInterval, Duration requestTimeout,
                                                             platform::HttpClient& http) {
  return std::shared_ptr<WebSessionObserver>(
      new WebSessionObserver(home, std::move(store), refreshInterval, requestTimeout, http));
}

WebSessionObserver::WebSessionObserver(const Url& home, std::shared_ptr<platform::HttpCookieStore> store,
                                       Duration refreshInterval, Duration requestTimeout, platform::HttpClient& http)
    : endpoint_(ResolvedSessionCheck::endpointFor(home)),
      store_(std::move(store)),
      refreshInterval_(refreshInterval),
      requestTimeout_(requestTimeout),
      http_(http) {}

WebSessionObserver::~WebSessionObserver() {
  if (started_ && store_) store_->removeObserver(*this);
  if (task_) task_->cancel();
  if (cookieTask_) cookieTask_->cancel();
}

bool WebSessionObserver::isSessionCookie(const platform::HttpCookie& cookie, const Url& url,
                                         WallClock::time_point now) {
  if (std::find(kSessionCookieNames.begin(), kSessionCookieNames.end(), cookie.name) == kSessionCookieNames.end()) {
    return false;
  }
  if (cookie.value.empty()) return false;
  if (!url.host()) return false;
  std::string host = asciiLower(*url.host());
  if (cookie.expires && !(*cookie.expires > now)) return false;
  if (cookie.secure && url.scheme() != "https") return false;
  std::string domain = asciiLower(cookie.domain);
  if (!domain.empty() && domain[0] == '.') {
    if (host != domain.substr(1) && !host.ends_with(domain)) return false;
  } else if (host != domain) {
    return false;
  }
  std::string cookiePath = cookie.path.empty() ? "/" : cookie.path;
  std::string path = url.path().value_or(url.percentEncodedPath());
  if (path == cookiePath) return true;
  if (!path.starts_with(cookiePath)) return false;
  return cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

std::vector<WebSessionObserver::CookieSnapshot> WebSessionObserver::capture(
    const std::vector<platform::HttpCookie>& cookies) {
  std::vector<CookieSnapshot> out;
  out.reserve(cookies.size());
  for (const auto& c : cookies) out.push_back({c.name, c.domain, c.path, c.value, c.expires});
  return out;
}

Task<std::vector<platform::HttpCookie>> WebSessionObserver::sessionCookies(
    std::shared_ptr<platform::HttpCookieStore> store, Url endpoint) {
  std::vector<platform::HttpCookie> all = co_await store->allCookies();
  std::vector<platform::HttpCookie> kept;
  auto now = WallClock::now();
  for (auto& c : all) {
    if (isSessionCookie(c, endpoint, now)) kept.push_back(std::move(c));
  }
  std::sort(kept.begin(), kept.end(), [](const platform::HttpCookie& a, const platform::HttpCookie& b) {
    return std::tie(a.name, a.domain, a.path, a.value) < std::tie(b.name, b.domain, b.path, b.value);
  });
  co_return kept;
}

void WebSessionObserver::start() {
  if (started_) return;
  started_ = true;
  lastCheck_.reset();
  if (store_) store_->addObserver(*this);
  refresh();
}

void WebSessionObserver::refresh() {
  if (task_) {
    inspectCookieChanges();
  } else {
    schedule(false);
  }
}

void WebSessionObserver::stop() {
  if (!started_) return;
  started_ = false;
  generation_ = Uuid::random();
  if (task_) task_->cancel();
  task_.reset();
  cookieRead_ = Uuid::random();
  if (cookieTask_) cookieTask_->cancel();
  cookieTask_.reset();
  if (store_) store_->removeObserver(*this);
}

void WebSessionObserver::cookiesDidChange(platform::HttpCookieStore&) { inspectCookieChanges(); }

void WebSessionObserver::inspectCookieChanges() {
  if (!started_) return;
  ++cookieChanges_;
  if (cookieTask_) return;
  Uuid generation = generation_;
  cookieRead_ = Uuid::random();
  cookieTask_ = spawn(readCookies(weak_from_this(), generation, cookieRead_));
}

void WebSessionObserver::schedule(bool cookieChange) {
  if (!started_) return;
  if (cookieChange) {
    generation_ = Uuid::random();
    if (task_) task_->cancel();
    task_.reset();
  }
  if (task_) return;
  task_ = spawn(check(weak_from_this(), generation_));
}

bool WebSessionObserver::stale(const Uuid& generation, bool cancelled) const {
  return !started_ || generation_ != generation || cancelled;
}

void WebSessionObserver::settle(State state) {
  if (state_ == state) return;
  state_ = state;
  if (onChange) onChange(state);
}

Task<void> WebSessionObserver::readCookies(std::weak_ptr<WebSessionObserver> weak, Uuid generation, Uuid read) {
  auto self = weak.lock();
  if (!self) co_return;
  while (true) {
    std::int64_t seen = self->cookieChanges_;
    auto cookies = co_await sessionCookies(self->store_, self->endpoint_);
    bool cancelled = co_await isCancelled();
    if (self->stale(generation, cancelled)) break;
    auto snapshot = capture(cookies);
    if (!self->snapshot_ || *self->snapshot_ != snapshot) {
      self->schedule(true);
      break;
    }
    // Notifications that came in during the read ask for one more read.
    if (self->cookieChanges_ == seen) break;
  }
  if (self->cookieRead_ == read) self->cookieTask_.reset();
}

Task<void> WebSessionObserver::check(std::weak_ptr<WebSessionObserver> weak, Uuid generation) {
  auto self = weak.lock();
  if (!self) co_return;
  std::optional<Uuid> guard;
  if (self->signOutGuard) guard = self->signOutGuard();
  auto first = co_await sessionCookies(self->store_, self->endpoint_);
  bool cancelled = co_await isCancelled();
  if (self->stale(generation, cancelled)) co_return;
  auto snapshot = capture(first);
  if (!self->snapshot_ || *self->snapshot_ != snapshot) {
    self->snapshot_ = snapshot;
    self->lastCheck_.reset();
    self->settle(State::unknown);
  }
  bool restart = false;
  if (!first.empty()) {
    auto now = Executor::current().now();
    if (!(self->lastCheck_ && self->refreshInterval_ > now - *self->lastCheck_)) {
      ResolvedSessionCheck checker{self->endpoint_, self->requestTimeout_};
      std::optional<State> answer = co_await checker.fetch(first, self->http_);
      cancelled = co_await isCancelled();
      if (self->stale(generation, cancelled)) co_return;
      auto second = co_await sessionCookies(self->store_, self->endpoint_);
      cancelled = co_await isCancelled();
      if (self->stale(generation, cancelled)) co_return;
      if (capture(second) == snapshot) {
        self->lastCheck_ = Executor::current().now();
        if (answer) {
          self->settle(*answer);
          if (*answer == State::signedOut && guard && self->onConfirmedSignOut) self->onConfirmedSignOut(*guard);
        }
      } else {
        restart = true;
      }
    }
  } else {
    auto second = co_await sessionCookies(self->store_, self->endpoint_);
    cancelled = co_await isCancelled();
    if (self->stale(generation, cancelled)) co_return;
    if (capture(second) == snapshot) {
      self->lastCheck_ = Executor::current().now();
      self->settle(State::signedOut);
      if (guard && self->onConfirmedSignOut) self->onConfirmedSignOut(*guard);
    } else {
      restart = true;
    }
  }
  if (restart) {
    self->schedule(true);
    co_return;
  }
  if (self->generation_ == generation) self->task_.reset();
}

}  // namespace velmiro
