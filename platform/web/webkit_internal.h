// What the WebKitGTK files of platform/web share, and nothing outside this
// folder includes. The files, each one job:
//
//   webkit_web.cpp                 WebKitPlatform: settings, user agent and the views it makes
//   webkit_run.cpp                 the run: what every view of the process shares with
//                                  its web processes (keys, gate data, page ids)
//   webkit_json.cpp                JSON <-> JSCValue and GVariant
//   webkit_content_controller.cpp  user scripts and reply-capable message handlers
//   webkit_navigation.cpp          engine navigation facts as the platform's types
//   webkit_view.cpp                WebKitWebViewImpl: loads, scripts, capture, page ids
//   webkit_view_loads.cpp          WebKitWebViewImpl: the load lifecycle and policy decisions
//   webkit_view_requests.cpp       WebKitWebViewImpl: what the page asks the UI (windows,
//                                  panels, camera and microphone, files, downloads)
//   webkit_download.cpp            one download
//   webkit_gate.cpp                the UI end of the main-frame gate (its URL scheme)
//   webkit_network_sessions.cpp    the kept network sessions (the app page's, the sign-in's)
//   webkit_authentication_session.cpp  the sign-in window
//   webkit_cookie_store.cpp        the cookie store of a network session
#pragma once

#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

#include "base/glib_ptr.h"
#include "base/glib_signal.h"
#include "platform/web/intents.h"
#include "platform/web/sender_guard.h"
#include "platform/web/web.h"

namespace velmiro::platform::webkit {

class WebKitWebViewImpl;

// ---- The run (webkit_run.cpp) ----

// The private scheme of the main-frame gate.
inline constexpr const char* kGateScheme = "velmiro-gate";

// What all views of this process share with their web processes: the keys the
// extension gets, and which view each page id belongs to.
struct WebRun {
  std::string senderKey = SenderGuard().key();
  std::string gateSecret = SenderGuard().key();
  std::map<std::uint64_t, WebKitWebViewImpl*> views;  // by page id
  std::map<WebKitWebView*, WebKitWebViewImpl*> byWidget;
  // The gate the next web processes get (the app has one origin per run).
  std::optional<WebViewConfiguration::MainFrameGate> gate;
  std::map<std::uint64_t, std::uint64_t> documents;  // newest document serial by page id
  bool current(std::uint64_t page, std::uint64_t serial) const;
  void document(std::uint64_t page, std::uint64_t serial);
};
WebRun& webRun();

// Once per process, before the first view: the extension, its sandbox access,
// its data for every web process to come and the gate's scheme.
void prepareWebProcesses();

// The view a page id belongs to; null when none of ours.
WebKitWebViewImpl* viewOfPage(std::uint64_t page);
// A top document of `page` told what it did (an intent).
void deliverIntent(std::uint64_t page, const SecurityOrigin& origin, const Json& body);

// ---- JSON (webkit_json.cpp) ----

// A script value as JSON: null for undefined, null and what JSON cannot hold.
// A lone UTF-16 surrogate in a string becomes U+FFFD.
Json jsonOf(JSCValue* value);
// A posted message, read without converting what it carries: the sender
// envelope's fields (when it has the envelope's form, with short strings), and
// lower bounds of the compact JSON length of the whole value and of the
// envelope's "body", each counted only up to just past `limit`.
struct PostedMessage {
  std::optional<Json> envelope;  // the fields, without "body"
  std::size_t length = 0;      // of the whole value
  std::size_t bodyLength = 0;  // of the envelope's body (the whole value without an envelope)
};
PostedMessage readPosted(JSCValue* value, std::size_t limit);
// JSON as a floating GVariant: arrays "av", objects "a{sv}", null "mv".
GVariant* variantOf(const Json& value);

// ---- Navigation facts (webkit_navigation.cpp) ----

NavigationAction actionOf(WebKitNavigationAction* action);
// What a response decision tells (url, type, status, disposition, main frame).
NavigationResponse responseOf(WebKitResponsePolicyDecision* decision);
// The domain, code and message of an engine failure; empty for none.
NavigationError errorOf(const GError* error);
bool isHttpURL(const std::string& url);
bool sameURL(const std::string& a, const std::string& b);
// A link or form target that names the top document ("", _self, _top, _parent).
bool selfTarget(const std::string& target);
// App scripts do nothing in a popup's page (the engine runs the opener's
// scripts in related views too).
std::string unlessBare(const std::string& source);

// ---- The gate (webkit_gate.cpp) ----

void onGateRequest(WebKitURISchemeRequest* request, gpointer);
// Loads `url` again in a view the gate is not for (a popup's, one without a
// gate, one not of the app), marking its page as such wherever the load goes.
void loadPastTheGate(WebKitWebView* view, const std::string& url, bool popup);

// ---- Downloads (webkit_download.cpp) ----

std::shared_ptr<Download> makeWebKitDownload(WebKitDownload* download);

// ---- Network sessions (webkit_network_sessions.cpp) ----

// The sign-in window's own browser data, kept across runs apart from the app
// page's store. Borrowed: it lives as long as the process.
WebKitNetworkSession* signInNetworkSession();

// ---- The sign-in window (webkit_authentication_session.cpp) ----

std::unique_ptr<WebAuthenticationSession> makeWebKitAuthenticationSession(std::string url, std::string callbackScheme,
                                                                          GtkWidget* anchor,
                                                                          WebAuthenticationSession::Completion completion);

// ---- The content controller (webkit_content_controller.cpp) ----

class WebKitContentController final : public UserContentController {
 public:
  WebKitContentController();
  ~WebKitContentController() override;
  WebKitContentController(const WebKitContentController&) = delete;
  WebKitContentController& operator=(const WebKitContentController&) = delete;

  WebKitUserContentManager* manager() const { return manager_.get(); }
  void setOwner(WebView* view);
  void forgetOwner(WebView* view);

  void addUserScript(const UserScript& script) override;
  bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandlerWithReply> handler,
                               const std::string& name) override;
  void removeScriptMessageHandler(const std::string& name) override;

 private:
  struct Binding {
    WebKitContentController* controller;
    std::string name;
  };
  struct Entry {
    std::shared_ptr<ScriptMessageHandlerWithReply> handler;
    std::unique_ptr<Binding> binding;
    ScopedSignal signal;
  };

  void addScript(const std::string& source, bool topFrameOnly, bool atStart);
  // A posted value as the sender guard opens it, its body bounded by `limit`.
  SenderGuard::Opened open(JSCValue* value, std::size_t limit) const;
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data);
  static void onProbe(WebKitUserContentManager*, JSCValue* value, gpointer data);

  GRef<WebKitUserContentManager> manager_;
  SenderGuard guard_;
  ScopedSignal probeSignal_;
  std::map<std::string, Entry> handlers_;
  WebView* owner_ = nullptr;
};

// ---- The view ----
//
// Its members span three files: webkit_view.cpp (construction, loads, scripts,
// capture state, page ids), webkit_view_loads.cpp (the load lifecycle, the time-out,
// failures, policy decisions and gate stops) and webkit_view_requests.cpp (new
// windows, script panels, camera and microphone, file choosers, downloads, close).
class WebKitWebViewImpl final : public WebView, public std::enable_shared_from_this<WebKitWebViewImpl> {
 public:
  // Takes `view` (a floating reference is sunk).
  WebKitWebViewImpl(WebKitWebView* view, std::shared_ptr<WebKitContentController> controller,
                    std::shared_ptr<HttpCookieStore> cookies, bool gated);
  ~WebKitWebViewImpl() override;

  WebKitWebView* webkitView() const { return view_.get(); }
  const std::shared_ptr<WebKitContentController>& controller() const { return controller_; }
  bool gated() const { return gated_; }

  void reload() override;
  void goBack() override;
  void goForward() override;
  double pageZoom() const override;
  void setPageZoom(double zoom) override;
  void* nativeWidget() override { return view_.get(); }
  std::shared_ptr<UserContentController> userContentController() const override { return controller_; }
  std::shared_ptr<HttpCookieStore> httpCookieStore() const override { return cookies_; }
  std::optional<std::string> url() const override;
  NavigationId load(const URLRequest& request) override;
  NavigationId loadHTMLString(const std::string& html, const std::string& baseURL) override;
  NavigationId loadSimulatedRequest(const URLRequest& request, const std::string& html) override;
  void stopLoading() override;
  bool isLoading() const override;
  void evaluateJavaScript(const std::string& script, std::function<void(ScriptResult)> completion) override;
  void callAsyncJavaScript(const std::string& body, const Json& arguments,
                           std::function<void(ScriptResult)> completion) override;
  void setNavigationDelegate(NavigationDelegate* d) override { navigation_ = d; }
  void setUIDelegate(UIDelegate* d) override { ui_ = d; }
  void setMicrophoneCaptureState(MediaCaptureState state) override;
  void setCameraCaptureState(MediaCaptureState state) override;
  MediaCaptureState microphoneCaptureState() const override;
  MediaCaptureState cameraCaptureState() const override;
  void setAllowsBackForwardNavigationGestures(bool allowed) override;
  bool allowsBackForwardNavigationGestures() const override { return swipe_; }
  void markAsPopup() override;

  // A top document of this view told what it did.
  void addIntent(const SecurityOrigin& origin, const Json& body);
  // The main-frame gate stopped a load of this view in the web process.
  void gateStopped(const std::string& url, const std::string& method);
  // The web process stopped a main-frame load of this URL (not a web page)
  // before it started; `armed`: a later start of it is stopped too.
  void mainFrameHeld(const std::string& url, bool armed);

 private:
  using Intent = IntentStore::Intent;

  // webkit_view.cpp
  void installEditingActions();
  std::optional<Intent> takeIntent(const std::string& kind, const std::optional<std::string>& url, bool keep = false);
  static FrameInfo topFrame(const Intent& i) { return FrameInfo{true, i.origin}; }
  void sendToPage(const char* name);
  void announceOwnLoad(const std::string& url);
  void trackPage();
  void untrackPage();
  static void onPageId(GObject*, GParamSpec*, gpointer data);
  static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer);
  static void onScriptDone(GObject* source, GAsyncResult* res, gpointer data);
  static void onAsyncScriptDone(GObject* source, GAsyncResult* res, gpointer data);

  // webkit_view_loads.cpp
  NavigationId expectNavigation(std::chrono::milliseconds timeout);
  void cancelTimeout();
  static gboolean onTimeout(gpointer data);
  void deliverStart();
  void fail(const char* uri, const GError* error, std::optional<int> code = std::nullopt);
  // A load the web process stopped: decided as a main-frame navigation.
  void decideStopped(const std::string& url, const std::string& method);
  void again(const std::string& url);
  void inferFrames(NavigationAction& a, WebKitPolicyDecisionType type);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data);
  static gboolean onTlsFailed(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data);
  gboolean decideResponse(WebKitResponsePolicyDecision* decision);
  gboolean decideAction(WebKitNavigationPolicyDecision* decision, WebKitPolicyDecisionType type);
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);

  // webkit_view_requests.cpp
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* a, gpointer data);
  static void onClose(WebKitWebView*, gpointer data);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer data);
  static gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data);
  static void onDownload(WebKitNetworkSession*, WebKitDownload* download, gpointer data);

  std::shared_ptr<WebKitContentController> controller_;
  std::shared_ptr<HttpCookieStore> cookies_;
  bool gated_;
  bool popup_ = false;
  ScopedSignal downloadSignal_;
  NavigationDelegate* navigation_ = nullptr;
  UIDelegate* ui_ = nullptr;
  bool swipe_ = false;
  // The seat whose devices decide whether the swipe is on, and its two
  // signals (devices added, removed).
  GRef<GdkSeat> seat_;
  ScopedSignal seatSignals_[2];
  void applySwipe();
  static void onSeatDevices(GdkSeat*, GdkDevice*, gpointer data);
  std::uint64_t pageId_ = 0;
  IntentStore intents_;
  // The URL of the view's own last load, until its action came.
  std::optional<std::string> ownLoad_;
  std::optional<std::string> shownURL_;  // of the last committed document
  // Actions of unknown target that went ahead, for the gate that may stop them.
  std::vector<NavigationAction> allowed_;
  // A held URL whose next start the web process cannot hold: taken for the
  // main frame's until the next commit.
  std::optional<std::string> unguarded_;

  // The navigations, by id: the last id handed out, the one a load of ours
  // expects to start, the one running now.
  NavigationId lastId_ = 0;
  NavigationId expected_ = 0;
  NavigationId current_ = 0;
  // The one the time-out timer watches, the one it stopped, the one the gate stopped.
  NavigationId timeoutFor_ = 0;
  NavigationId timedOut_ = 0;
  NavigationId gateStopped_ = 0;
  guint timer_ = 0;
  // Where the current navigation is: committed, ended (finished, failed or
  // stopped), its start told to the delegate.
  bool committed_ = false;
  bool ended_ = false;
  bool startDelivered_ = false;

  // Views made for windows this page opened, kept until WebKit has taken them.
  std::shared_ptr<WebView> lastCreated_;
  // Declared last so that they go first, before everything above.
  GRef<WebKitWebView> view_;
  // The view's own signals, taken off in the destructor before anything else
  // of the view goes.
  std::vector<ScopedSignal> viewSignals_;
  GRef<WebKitNetworkSession> session_;
};

}  // namespace velmiro::platform::webkit
