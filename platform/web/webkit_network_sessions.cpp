// The network sessions that keep their data across runs: the app page's
// (persistent; webkit_cookie_store.h) and the sign-in window's. Each keeps its
// data and cache in folders made owner-only before WebKit touches them: the
// cookie database holds session tokens and WebKit writes it world-readable.
#include <cstdlib>
#include <optional>

#include "platform/log/log.h"
#include "platform/paths/paths.h"
#include "platform/web/cookie_database.h"
#include "platform/web/webkit_cookie_store.h"
#include "platform/web/webkit_internal.h"

namespace velmiro::platform {
namespace {

std::string environmentDirectory(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : g_get_home_dir()) + "/" + fallbackUnderHome;
}

// A session in `data` and `cache` (cookies in "cookies.sqlite" of `data`), both
// made owner-only first. When they cannot be: a session that keeps everything
// in memory, and `failure` says why. A cookie database that cannot be read is
// moved aside first (`setAside` names where), so that one is started anew.
WebKitNetworkSession* newOwnerOnlySession(const std::string& data, const std::string& cache, std::string& failure,
                                          std::optional<std::string>& setAside) {
  try {
    ensurePrivateDirectory(data);
    ensurePrivateDirectory(cache);
  } catch (const PathError& e) {
    failure = e.what();
    return webkit_network_session_new_ephemeral();
  }
  std::string file = data + "/cookies.sqlite";
  setAside = setAsideUnusableCookieDatabase(file);
  WebKitNetworkSession* session = webkit_network_session_new(data.c_str(), cache.c_str());
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session), file.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return session;
}

}  // namespace

std::string webViewDataDirectory() { return userDataDirectory() + "/Velmiro/WebKit"; }
std::string webViewCacheDirectory() { return environmentDirectory("XDG_CACHE_HOME", ".cache") + "/Velmiro/WebKit"; }

namespace {

std::optional<std::string>& persistentSetAside() {
  static std::optional<std::string> name;
  return name;
}

}  // namespace

WebKitNetworkSession* persistentNetworkSession() {
  static WebKitNetworkSession* session = [] {
    std::string data = webViewDataDirectory();
    std::string cache = webViewCacheDirectory();
    std::string failure;
    WebKitNetworkSession* s = newOwnerOnlySession(data, cache, failure, persistentSetAside());
    auto logger = systemLogger("com.orvanesinc.orvanes-inc", "WebView");
    if (!failure.empty()) logger->write(LogLevel::Error, "web data kept in memory only: " + failure);
    if (auto& kept = persistentSetAside()) {
      logger->write(LogLevel::Error, "the cookie database could not be read: kept as " + *kept + ", started anew");
    }
    return s;
  }();
  return session;
}

std::optional<std::string> persistentCookieDatabaseSetAside() {
  persistentNetworkSession();
  return persistentSetAside();
}

namespace webkit {

WebKitNetworkSession* signInNetworkSession() {
  static WebKitNetworkSession* session = [] {
    std::string data = userDataDirectory() + "/Velmiro/SignIn";
    std::string cache = std::string(g_get_user_cache_dir()) + "/Velmiro/SignIn";
    std::string failure;  // the sign-in window then keeps its data for this run only
    std::optional<std::string> setAside;  // its session is one sign-in long: nothing to tell
    return newOwnerOnlySession(data, cache, failure, setAside);
  }();
  return session;
}

}  // namespace webkit
}  // namespace velmiro::platform
