#include "platform/web/webkit_cookie_store.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdlib>

#include "platform/log/log.h"
#include "platform/paths/paths.h"

namespace velmiro::platform {
namespace {

SoupCookie* soupCookieOf(const HttpCookie& c) {
  SoupCookie* s = soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain.c_str(), c.path.c_str(), -1);
  if (c.expires) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(c.expires->time_since_epoch()).count();
    GDateTime* when = g_date_time_new_from_unix_utc(seconds);
    soup_cookie_set_expires(s, when);
    g_date_time_unref(when);
  }
  soup_cookie_set_secure(s, c.secure);
  soup_cookie_set_http_only(s, c.httpOnly);
  // Without a SameSite value the cookie keeps libsoup's (and browsers') default, Lax.
  if (c.sameSite) {
    switch (*c.sameSite) {
      case CookieSameSite::none: soup_cookie_set_same_site_policy(s, SOUP_SAME_SITE_POLICY_NONE); break;
      case CookieSameSite::lax: soup_cookie_set_same_site_policy(s, SOUP_SAME_SITE_POLICY_LAX); break;
      case CookieSameSite::strict: soup_cookie_set_same_site_policy(s, SOUP_SAME_SITE_POLICY_STRICT); break;
    }
  }
  return s;
}

HttpCookie httpCookieOf(SoupCookie* s) {
  HttpCookie c;
  auto text = [](const char* t) { return std::string(t ? t : ""); };
  c.name = text(soup_cookie_get_name(s));
  c.value = text(soup_cookie_get_value(s));
  c.domain = text(soup_cookie_get_domain(s));
  c.path = text(soup_cookie_get_path(s));
  c.secure = soup_cookie_get_secure(s);
  c.httpOnly = soup_cookie_get_http_only(s);
  switch (soup_cookie_get_same_site_policy(s)) {
    case SOUP_SAME_SITE_POLICY_NONE: c.sameSite = CookieSameSite::none; break;
    case SOUP_SAME_SITE_POLICY_LAX: c.sameSite = CookieSameSite::lax; break;
    case SOUP_SAME_SITE_POLICY_STRICT: c.sameSite = CookieSameSite::strict; break;
  }
  if (GDateTime* expires = soup_cookie_get_expires(s)) {
    c.expires = HttpCookie::WallClock::time_point(std::chrono::seconds(g_date_time_to_unix(expires)));
  }
  return c;
}

class WebKitCookieStore final : public HttpCookieStore {
 public:
  explicit WebKitCookieStore(WebKitNetworkSession* session)
      : session_(WEBKIT_NETWORK_SESSION(g_object_ref(session))),
        manager_(webkit_network_session_get_cookie_manager(session_)) {
    changed_ = g_signal_connect(manager_, "changed", G_CALLBACK(onChanged), this);
  }
  ~WebKitCookieStore() override {
    g_signal_handler_disconnect(manager_, changed_);
    g_object_unref(session_);
  }

  Task<std::vector<HttpCookie>> allCookies() override {
    WebKitCookieManager* manager = manager_;
    auto start = [manager](Resumer<std::vector<HttpCookie>> r) {
      webkit_cookie_manager_get_all_cookies(manager, nullptr, onAll, new Resumer<std::vector<HttpCookie>>(r));
    };
    co_return co_await withContinuation<std::vector<HttpCookie>>(start);
  }

  Task<void> setCookie(HttpCookie cookie) override {
    WebKitCookieManager* manager = manager_;
    SoupCookie* soup = soupCookieOf(cookie);
    auto start = [manager, soup](Resumer<void> r) {
      webkit_cookie_manager_add_cookie(manager, soup, nullptr, onAdded, new Resumer<void>(r));
    };
    co_await withContinuation<void>(start);
    soup_cookie_free(soup);
  }

  Task<void> deleteCookie(HttpCookie cookie) override {
    WebKitCookieManager* manager = manager_;
    SoupCookie* soup = soupCookieOf(cookie);
    auto start = [manager, soup](Resumer<void> r) {
      webkit_cookie_manager_delete_cookie(manager, soup, nullptr, onDeleted, new Resumer<void>(r));
    };
    co_await withContinuation<void>(start);
    soup_cookie_free(soup);
  }

  void addObserver(HttpCookieStoreObserver& o) override {
    if (std::find(observers_.begin(), observers_.end(), &o) == observers_.end()) observers_.push_back(&o);
  }
  void removeObserver(HttpCookieStoreObserver& o) override {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), &o), observers_.end());
  }

 private:
  static void onAll(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Resumer<std::vector<HttpCookie>>> r(static_cast<Resumer<std::vector<HttpCookie>>*>(data));
    GError* error = nullptr;
    GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    // The store reports no errors: a failed read is an empty one.
    if (error) g_error_free(error);
    std::vector<HttpCookie> cookies;
    for (GList* l = list; l; l = l->next) cookies.push_back(httpCookieOf(static_cast<SoupCookie*>(l->data)));
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    r->resume(std::move(cookies));
  }
  static void onAdded(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Resumer<void>> r(static_cast<Resumer<void>*>(data));
    GError* error = nullptr;
    webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    if (error) g_error_free(error);
    r->resume();
  }
  static void onDeleted(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Resumer<void>> r(static_cast<Resumer<void>*>(data));
    GError* error = nullptr;
    webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    if (error) g_error_free(error);
    r->resume();
  }
  static void onChanged(WebKitCookieManager*, gpointer data) {
    auto* self = static_cast<WebKitCookieStore*>(data);
    auto observers = self->observers_;
    for (auto* o : observers) {
      if (std::find(self->observers_.begin(), self->observers_.end(), o) != self->observers_.end()) {
        o->cookiesDidChange(*self);
      }
    }
  }

  WebKitNetworkSession* session_;
  WebKitCookieManager* manager_;
  gulong changed_ = 0;
  std::vector<HttpCookieStoreObserver*> observers_;
};

std::string environmentDirectory(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : g_get_home_dir()) + "/" + fallbackUnderHome;
}

}  // namespace

std::string webViewDataDirectory() { return userDataDirectory() + "/Velmiro/WebKit"; }
std::string webViewCacheDirectory() { return environmentDirectory("XDG_CACHE_HOME", ".cache") + "/Velmiro/WebKit"; }

WebKitNetworkSession* persistentNetworkSession() {
  static WebKitNetworkSession* session = [] {
    std::string data = webViewDataDirectory();
    std::string cache = webViewCacheDirectory();
    try {
      // The cookie database holds session tokens and WebKit writes it
      // world-readable: only an owner-only folder keeps other users out.
      ensurePrivateDirectory(data);
      ensurePrivateDirectory(cache);
    } catch (const PathError& e) {
      systemLogger("com.orvanesinc.orvanes-inc", "WebView")
          ->write(LogLevel::Error, std::string("web data kept in memory only: ") + e.what());
      return webkit_network_session_new_ephemeral();
    }
    WebKitNetworkSession* s = webkit_network_session_new(data.c_str(), cache.c_str());
    std::string file = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(s), file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return s;
  }();
  return session;
}

std::shared_ptr<HttpCookieStore> makeWebKitCookieStore(WebKitNetworkSession* session) {
  return std::make_shared<WebKitCookieStore>(session);
}

std::shared_ptr<HttpCookieStore> persistentCookieStore() {
  // Never destroyed: the session outlives every user of the store.
  static auto* store = new std::shared_ptr<HttpCookieStore>(makeWebKitCookieStore(persistentNetworkSession()));
  return *store;
}

}  // namespace velmiro::platform
