// Whether the user is signed in to the web app of the main window.
//
// It watches the default persistent cookie store for the session cookies of
// the web app's authentication library and, while one exists, asks the server
// through the resolved-session check. There is no timer and no polling: a check
// runs only when the session cookies change or refresh() is called, and the
// server is asked at most once per refresh interval (15 s) for an unchanged set
// of session cookies. Bursts of change notifications are coalesced by a single
// cookie reader. Everything runs on the main thread, on the executor's uptime
// clock; a check or reader whose generation is no longer current ends without
// effect at its next wait.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session/resolved_session.h"
#include "base/task.h"
#include "base/url.h"
#include "base/uuid.h"
#include "platform/http/http_client.h"
#include "platform/web/cookie_store.h"

namespace velmiro {

class WebSessionObserver final : public platform::HttpCookieStoreObserver,
                                 public std::enable_shared_from_this<WebSessionObserver> {
 public:
  using State = WebSessionState;
  using WallClock = platform::HttpCookie::WallClock;

  struct CookieSnapshot {
    std::string name;
    std::string domain;
    std::string path;
    std::string value;
    std::optional<WallClock::time_point> expires;
    bool operator==(const CookieSnapshot&) const = default;
  };

  static constexpr std::array<std::string_view, 4> kSessionCookieNames = {
      "better-auth.session_token", "__Secure-better-auth.session_token", "better-auth-session_token",
      "__Secure-better-auth-session_token"};
  static constexpr Duration kRefreshInterval = std::chrono::seconds(15);
  static constexpr Duration kRequestTimeout = std::chrono::seconds(8);

  static std::shared_ptr<WebSessionObserver> make(const Url& home, std::shared_ptr<platform::HttpCookieStore> store,
                                                   Duration refreshInterval = kRefreshInterval,
                                                   Duration requestTimeout = kRequestTimeout,
                                                   platform::HttpClient& http = platform::systemHttpClient());
  ~WebSessionObserver() override;

  State state() const { return state_; }
  const Url& endpoint() const { return endpoint_; }
  std::function<void(State)> onChange;
  std::function<Uuid()> signOutGuard;
  std::function<void(Uuid)> onConfirmedSignOut;

  void start();
  void refresh();
  void stop();
  void cookiesDidChange(platform::HttpCookieStore& store) override;

  static bool isSessionCookie(const platform::HttpCookie& cookie, const Url& url,
                              WallClock::time_point now = WallClock::now());

 private:
  WebSessionObserver(const Url& home, std::shared_ptr<platform::HttpCookieStore> store, Duration refreshInterval,
                     Duration requestTimeout, platform::HttpClient& http);

  void inspectCookieChanges();
  void schedule(bool cookieChange);
  bool stale(const Uuid& generation, bool cancelled) const;
  void settle(State state);
  static std::vector<CookieSnapshot> capture(const std::vector<platform::HttpCookie>& cookies);
  static Task<std::vector<platform::HttpCookie>> sessionCookies(std::shared_ptr<platform::HttpCookieStore> store,
                                                               Url endpoint);
  static Task<void> readCookies(std::weak_ptr<WebSessionObserver> weak, Uuid generation, Uuid read);
  static Task<void> check(std::weak_ptr<WebSessionObserver> weak, Uuid generation);

  State state_ = State::unknown;
  Url endpoint_;
  std::shared_ptr<platform::HttpCookieStore> store_;
  Duration refreshInterval_;
  Duration requestTimeout_;
  platform::HttpClient& http_;
  bool started_ = false;
  Uuid generation_ = Uuid::random();
  std::optional<TaskHandle<void>> task_;
  std::optional<TaskHandle<void>> cookieTask_;
  Uuid cookieRead_ = Uuid::random();
  std::int64_t cookieChanges_ = 0;
  std::optional<std::vector<CookieSnapshot>> snapshot_;
  std::optional<TimePoint> lastCheck_;
};

}  // namespace velmiro
