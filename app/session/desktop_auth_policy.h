// The rules of the desktop sign-in: whether it exists for this configuration,
// which return paths are allowed, the sign-in URL the browser opens, the
// callback that brings the one-time code back, and which cookies of the web
// app count as its session.
//
// The sign-in is an authorization-code exchange with a proof key: an attempt
// holds a secret verifier that never leaves the app except in the body of the
// code exchange; the browser only ever sees its SHA-256 challenge and the
// attempt's random state. Everything here is a plain value.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/executor.h"
#include "base/url.h"
#include "base/uuid.h"
#include "platform/cookies/cookie.h"
#include "platform/http/http_client.h"
#include "shared/mac_app_configuration.h"

namespace velmiro {

class DesktopAuthAttempt {
 public:
  // Fills the buffer with secure random bytes; false when the generator fails.
  using RandomSource = std::function<bool(void* buffer, std::size_t length)>;

  static constexpr Duration kLifetime = std::chrono::seconds(600);

  // A new attempt for `returnTo` (a path the caller has checked with
  // DesktopAuthPolicy::returnURL), alive until `now` plus the lifetime on the
  // uptime clock. Throws MacAppError when the random generator fails.
  explicit DesktopAuthAttempt(std::string returnTo, TimePoint now = Executor::current().now(),
                              const RandomSource& random = tryFillSecureRandom);

  const Uuid& id() const { return id_; }
  // 32 random bytes in unpadded base64url (43 characters). Secret.
  const std::string& verifier() const { return verifier_; }
  const std::string& state() const { return state_; }
  const std::string& returnTo() const { return returnTo_; }
  TimePoint deadline() const { return deadline_; }
  // Unpadded base64url of the SHA-256 of the verifier (43 characters).
  std::string challenge() const;

 private:
  Uuid id_;
  std::string verifier_;
  std::string state_;
  std::string returnTo_;
  TimePoint deadline_;
};

class DesktopAuthPolicy {
 public:
  // What a valid callback carries.
  struct Callback {
    enum class Kind { code, cancelled };
    Kind kind = Kind::cancelled;
    std::string code;  // for Kind::code
    static Callback withCode(std::string code) { return {Kind::code, std::move(code)}; }
    static Callback cancelled() { return {Kind::cancelled, {}}; }
    bool operator==(const Callback&) const = default;
  };

  static constexpr std::string_view kClient = "macos";
  static constexpr std::string_view kCallbackScheme = "inc.orvanes.macos";
  static constexpr std::size_t kMaxReturnPathBytes = 2048;
  static constexpr std::size_t kMaxCallbackBytes = 2048;
  static constexpr std::size_t kMaxSessionCookieValueBytes = 8192;

  // The policy exists only when the home is the production web origin.
  static std::optional<DesktopAuthPolicy> make(const MacAppConfiguration& configuration);
  // The same, comparing with the given production web origin setting.
  static std::optional<DesktopAuthPolicy> make(const MacAppConfiguration& configuration,
                                               std::string_view productionWebOrigin);
  // A policy for any home, for stand-in servers in tests; the app uses make().
  static DesktopAuthPolicy forHome(Url home) { return DesktopAuthPolicy(std::move(home)); }

  const Url& home() const { return home_; }
  std::string client() const { return std::string(kClient); }
  std::string callbackScheme() const { return std::string(kCallbackScheme); }

  // The absolute URL on the web app's origin that a return path denotes; none
  // when the path is not allowed.
  std::optional<Url> returnURL(std::string_view path) const;

  // The desktop sign-in page for the browser: home + "auth/desktop" with
  // client, challenge, state and returnTo.
  Url browserURL(const DesktopAuthAttempt& attempt) const;

  // The outcome of a URL that arrived on the app when it is a valid callback of
  // the live attempt; none otherwise (including after the deadline).
  std::optional<Callback> callback(const Url& url, const DesktopAuthAttempt& attempt,
                                   TimePoint now = Executor::current().now()) const;

  // Whether a cookie's domain belongs to the web app.
  bool ownsCookieDomain(const platform::HttpCookie& cookie) const;
  // Whether a cookie is one of the authentication library's cookies on an
  // owned domain (the ones a new session replaces).
  bool isAuthCookie(const platform::HttpCookie& cookie) const;
  // The one valid session cookie among the Set-Cookie fields of an answer from
  // home; none when there is none or more than one.
  std::optional<platform::HttpCookie> sessionCookie(
      const std::vector<platform::HttpHeader>& headers,
      platform::HttpCookie::WallClock::time_point now = platform::HttpCookie::WallClock::now()) const;

  // The session cookie's name for this home's scheme.
  std::string sessionCookieName() const;

  bool operator==(const DesktopAuthPolicy& other) const { return home_ == other.home_; }

 private:
  explicit DesktopAuthPolicy(Url home) : home_(std::move(home)) {}
  Url home_;
};

// `base` with a relative path appended to its path, its query and fragment removed.
Url appendingPath(const Url& base, std::string_view relativePath);

}  // namespace velmiro
