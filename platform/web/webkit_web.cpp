// The web platform on WebKitGTK 6.0: the views it makes with their settings,
// user agent, network session and cookie store. The files it draws on are
// listed in webkit_internal.h.
#include "platform/web/webkit_web.h"

#include "platform/web/webkit_cookie_store.h"
#include "platform/web/webkit_internal.h"

namespace velmiro::platform {
namespace {

using webkit::WebKitContentController;
using webkit::WebKitWebViewImpl;

// The engine's agent with the app's name after it. This engine ends its own
// agent with Safari's product tokens ("Version/… Safari/…"). A name that brings
// its own takes their place, so the agent names one Safari version, not two.
std::string userAgentWith(std::string agent, const std::string& name) {
  auto tokens = agent.rfind(" Version/");
  if (name.find("Safari/") != std::string::npos && tokens != std::string::npos &&
      agent.find(" Safari/", tokens) != std::string::npos) {
    agent.erase(tokens);
  }
  return agent + " " + name;
}

GRef<WebKitSettings> settingsOf(const WebViewConfiguration& c) {
  auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  WebKitSettings* s = settings.get();
  webkit_settings_set_javascript_can_open_windows_automatically(s, c.javaScriptCanOpenWindowsAutomatically);
  webkit_settings_set_media_playback_requires_user_gesture(s, c.mediaPlaybackRequiresUserAction);
  webkit_settings_set_enable_fullscreen(s, c.elementFullscreenEnabled);
  if (c.mediaStreamEnabled) {
    webkit_settings_set_enable_media_stream(s, TRUE);
    webkit_settings_set_enable_webrtc(s, TRUE);
  }
  if (c.mockCaptureDevices) webkit_settings_set_enable_mock_capture_devices(s, TRUE);
  // A page restored from the back-forward cache is the old document with its
  // old proof, which the UI no longer takes once a newer document came: the
  // app's pages load anew on Back and Forward, and get a proof of their own.
  if (c.mainFrameGate) webkit_settings_set_enable_page_cache(s, FALSE);
  if (c.applicationNameForUserAgent) {
    std::string agent = userAgentWith(webkit_settings_get_user_agent(s), *c.applicationNameForUserAgent);
    webkit_settings_set_user_agent(s, agent.c_str());
  }
  return settings;
}

class WebKitPlatform final : public WebPlatform {
 public:
  WebKitPlatform() { webkit::prepareWebProcesses(); }

  std::shared_ptr<UserContentController> makeUserContentController() override {
    return std::make_shared<WebKitContentController>();
  }

  std::shared_ptr<WebView> makeWebView(const WebViewConfiguration& c) override {
    auto controller = std::dynamic_pointer_cast<WebKitContentController>(c.userContentController);
    if (!controller) controller = std::make_shared<WebKitContentController>();
    auto settings = settingsOf(c);
    bool persistent = c.websiteDataStore == WebsiteDataStoreKind::DefaultPersistent;
    auto session = persistent ? GRef<WebKitNetworkSession>::share(persistentNetworkSession())
                              : GRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    auto cookies = persistent ? persistentCookieStore() : makeWebKitCookieStore(session.get());
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", controller->manager(),
                                              "network-session", session.get(), "settings", settings.get(), nullptr));
    // The gate's rules go to every web process started from now on.
    if (c.mainFrameGate) webkit::webRun().gate = c.mainFrameGate;
    return std::make_shared<WebKitWebViewImpl>(view, controller, std::move(cookies), c.mainFrameGate.has_value());
  }

  std::shared_ptr<WebView> makeRelatedWebView(WebView& parent) override {
    auto* p = dynamic_cast<WebKitWebViewImpl*>(&parent);
    if (!p) return nullptr;
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", p->webkitView(), nullptr));
    return std::make_shared<WebKitWebViewImpl>(view, p->controller(), p->httpCookieStore(), p->gated());
  }

  std::shared_ptr<HttpCookieStore> defaultHttpCookieStore() override { return persistentCookieStore(); }
  std::optional<std::string> setAsideCookieDatabase() override { return persistentCookieDatabaseSetAside(); }

  std::unique_ptr<WebAuthenticationSession> makeAuthenticationSession(
      const std::string& url, const std::string& callbackScheme, WebView& anchor,
      WebAuthenticationSession::Completion completion) override {
    if (!webkit::isHttpURL(url)) return nullptr;
    auto* widget = static_cast<GtkWidget*>(anchor.nativeWidget());
    return webkit::makeWebKitAuthenticationSession(url, callbackScheme, widget, std::move(completion));
  }
};

}  // namespace

std::unique_ptr<WebPlatform> makeWebKitPlatform() { return std::make_unique<WebKitPlatform>(); }

}  // namespace velmiro::platform
