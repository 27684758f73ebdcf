#include "platform/web/webkit_cookie_store.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>

#include "base/glib_ptr.h"
#include "base/glib_signal.h"

namespace velmiro::platform {
namespace {

using SoupCookiePtr = GOwned<SoupCookie, soup_cookie_free>;
using DateTimePtr = GOwned<GDateTime, g_date_time_unref>;

SoupCookiePtr soupCookieOf(const HttpCookie& c) {
  SoupCookiePtr s(soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain.c_str(), c.path.c_str(), -1));
  if (c.expires) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(c.expires->time_since_epoch()).count();
    DateTimePtr when(g_date_time_new_from_unix_utc(seconds));
    soup_cookie_set_expires(s.get(), when.get());
  }
  soup_cookie_set_secure(s.get(), c.secure);
  soup_cookie_set_http_only(s.get(), c.httpOnly);
  // Without a SameSite value the cookie keeps libsoup's (and browsers') default, Lax.
  if (c.sameSite) {
    switch (*c.sameSite) {
      case CookieSameSite::none: soup_cookie_set_same_site_policy(s.get(), SOUP_SAME_SITE_POLICY_NONE); break;
      case CookieSameSite::lax: soup_cookie_set_same_site_policy(s.get(), SOUP_SAME_SITE_POLICY_LAX); break;
      case CookieSameSite::strict: soup_cookie_set_same_site_policy(s.get(), SOUP_SAME_SITE_POLICY_STRICT); break;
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

// The cookie manager's calls that add or delete one cookie, and their ends.
using CookieChange = void (*)(WebKitCookieManager*, SoupCookie*, GCancellable*, GAsyncReadyCallback, gpointer);
using CookieChangeFinish = gboolean (*)(WebKitCookieManager*, GAsyncResult*, GError**);

class WebKitCookieStore final : public HttpCookieStore {
 public:
  explicit WebKitCookieStore(WebKitNetworkSession* session)
      : session_(GRef<WebKitNetworkSession>::share(session)),
        manager_(webkit_network_session_get_cookie_manager(session)),
        changed_(manager_, "changed", G_CALLBACK(onChanged), this) {}

  Task<std::vector<HttpCookie>> allCookies() override {
    WebKitCookieManager* manager = manager_;
    auto start = [manager](Resumer<std::vector<HttpCookie>> r) {
      webkit_cookie_manager_get_all_cookies(manager, nullptr, onAll, new Resumer<std::vector<HttpCookie>>(r));
    };
    co_return co_await withContinuation<std::vector<HttpCookie>>(start);
  }

  Task<void> setCookie(HttpCookie cookie) override {
    return change<webkit_cookie_manager_add_cookie, webkit_cookie_manager_add_cookie_finish>(std::move(cookie));
  }

  Task<void> deleteCookie(HttpCookie cookie) override {
    return change<webkit_cookie_manager_delete_cookie, webkit_cookie_manager_delete_cookie_finish>(std::move(cookie));
  }

  void addObserver(HttpCookieStoreObserver& o) override {
    if (std::find(observers_.begin(), observers_.end(), &o) == observers_.end()) observers_.push_back(&o);
  }
  void removeObserver(HttpCookieStoreObserver& o) override {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), &o), observers_.end());
  }

 private:
  // One change of the store, awaited; the store reports no errors.
  template <CookieChange Start, CookieChangeFinish Finish>
  Task<void> change(HttpCookie cookie) {
    WebKitCookieManager* manager = manager_;
    SoupCookiePtr soup = soupCookieOf(cookie);
    SoupCookie* raw = soup.get();
    auto start = [manager, raw](Resumer<void> r) { Start(manager, raw, nullptr, onChangeDone<Finish>, new Resumer<void>(r)); };
    co_await withContinuation<void>(start);
  }

  template <CookieChangeFinish Finish>
  static void onChangeDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Resumer<void>> r(static_cast<Resumer<void>*>(data));
    GErrorSlot error;
    Finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
    r->resume();
  }

  static void onAll(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Resumer<std::vector<HttpCookie>>> r(static_cast<Resumer<std::vector<HttpCookie>>*>(data));
    GErrorSlot error;
    GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
    // The store reports no errors: a failed read is an empty one.
    std::vector<HttpCookie> cookies;
    for (GList* l = list; l; l = l->next) cookies.push_back(httpCookieOf(static_cast<SoupCookie*>(l->data)));
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    r->resume(std::move(cookies));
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

  GRef<WebKitNetworkSession> session_;
  WebKitCookieManager* manager_;  // the session's
  ScopedSignal changed_;
  std::vector<HttpCookieStoreObserver*> observers_;
};

}  // namespace

std::shared_ptr<HttpCookieStore> makeWebKitCookieStore(WebKitNetworkSession* session) {
  return std::make_shared<WebKitCookieStore>(session);
}

std::shared_ptr<HttpCookieStore> persistentCookieStore() {
  // Never destroyed: the session outlives every user of the store.
  static auto* store = new std::shared_ptr<HttpCookieStore>(makeWebKitCookieStore(persistentNetworkSession()));
  return *store;
}

}  // namespace velmiro::platform
