// The web view, its configuration, user scripts and script message handlers.
//
// A WebView shows pages; its UserContentController holds the user scripts that
// run at document start and the reply-capable script message handlers that
// pages reach as window.webkit.messageHandlers.<name>.postMessage(body), which
// resolves with the handler's reply or rejects with its error text. Handlers live
// in the page's own script world.
//
// Who sent a message: pages do not say, and a handler in the page world can be
// reached from every frame. The controller therefore establishes the sender
// itself (see sender_guard.h): every message carries FrameInfo, and
// `isMainFrame` is true only for a message posted by the top frame's document,
// with `securityOrigin` that document's origin. A message from any other frame
// arrives with isMainFrame false and an empty origin, so a handler that checks
// frame and origin refuses it. The web view's current URL is never used as proof.
//
// Implementations: FakeWebPlatform (platform/web/fake_web.h) for tests of the code
// that uses a web view; WebKitGTK 6.0 (platform/web/webkit_web.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

#include "platform/app/app.h"
#include "platform/media/media.h"
#include "platform/web/cookie_store.h"

namespace velmiro::platform {

class WebView;

enum class UserScriptInjectionTime { AtDocumentStart, AtDocumentEnd };

struct UserScript {
  std::string source;
  UserScriptInjectionTime injectionTime = UserScriptInjectionTime::AtDocumentStart;
  bool forMainFrameOnly = true;
  bool operator==(const UserScript&) const = default;
};

// A frame's security origin: protocol without ":" ("https"), host, and the port,
// where 0 stands for the protocol's default port.
struct SecurityOrigin {
  std::string protocol;
  std::string host;
  int port = 0;
  bool operator==(const SecurityOrigin&) const = default;
};

struct FrameInfo {
  bool isMainFrame = false;
  SecurityOrigin securityOrigin;
};

struct ScriptMessage {
  std::string name;
  // The posted value as JSON: undefined, and a value over the handler's limit,
  // become null; a lone UTF-16 surrogate in a string becomes U+FFFD.
  Json body;
  FrameInfo frameInfo;
  WebView* webView = nullptr;  // the view the message came from; not owned
  // The posted value was over the handler's limit (the body is then null).
  bool tooLarge = false;
};

// Answers one script message. The first answer wins; later ones are ignored and
// return false. Copies share the one answer.
class ScriptReply {
 public:
  using Sink = std::function<void(std::optional<Json> value, std::optional<std::string> error)>;
  ScriptReply() = default;
  explicit ScriptReply(Sink sink);

  // Resolves the page's promise with `value`.
  bool resolve(const Json& value) const;
  // Resolves the page's promise with no value: the page sees undefined (a JSON
  // null stays null).
  bool resolveWithNoValue() const;
  // Rejects the page's promise with an Error whose message is `message`.
  bool reject(const std::string& message) const;
  bool answered() const;

 private:
  struct State {
    Sink sink;
    bool answered = false;
  };
  std::shared_ptr<State> state_;
};

class ScriptMessageHandlerWithReply {
 public:
  static constexpr std::size_t kDefaultMessageLimit = 65536;
  virtual ~ScriptMessageHandlerWithReply() = default;
  virtual void didReceiveScriptMessage(const ScriptMessage& message, ScriptReply reply) = 0;
  // The longest message body the handler takes, counted as compact JSON text.
  // A body surely longer than this (the count is a lower bound) is never
  // converted: it reaches the handler as null, so the handler refuses it.
  virtual std::size_t messageLimit() const { return kDefaultMessageLimit; }
};

class UserContentController {
 public:
  virtual ~UserContentController() = default;
  // Scripts run in the order they were added. Scripts and handlers may be added
  // after the web view exists; they apply from the next document on.
  virtual void addUserScript(const UserScript& script) = 0;
  // A reply-capable handler in the page's script world, held by the controller.
  // False when a handler of that name exists already.
  virtual bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandlerWithReply> handler,
                                       const std::string& name) = 0;
  virtual void removeScriptMessageHandler(const std::string& name) = 0;
};

enum class WebsiteDataStoreKind {
  DefaultPersistent,  // cookies and storage kept across runs, in the user's data folder
  NonPersistent,      // kept in memory only
};

struct WebViewConfiguration {
  WebsiteDataStoreKind websiteDataStore = WebsiteDataStoreKind::DefaultPersistent;
  bool javaScriptCanOpenWindowsAutomatically = false;
  // false: audio and video may play without a user action.
  bool mediaPlaybackRequiresUserAction = true;
  bool elementFullscreenEnabled = false;
  // Appended, after a space, to the engine's own user agent; when it carries
  // Safari's product tokens it replaces the engine's own ones.
  std::optional<std::string> applicationNameForUserAgent;
  // Made by the platform (WebPlatform::makeUserContentController).
  std::shared_ptr<UserContentController> userContentController;
  // The main-frame gate (see TargetFrame): top-level documents off this origin,
  // and sign-in starts and sign-outs on it, are stopped in the web process and
  // decided as main-frame navigations. "scheme://host[:port]".
  struct MainFrameGate {
    std::string origin;
    std::string signInStartPrefix;
    std::string signOutPath;
  };
  std::optional<MainFrameGate> mainFrameGate;
  // getUserMedia and WebRTC.
  bool mediaStreamEnabled = false;
  // For tests only: the engine's mock camera and microphone stand in for the
  // devices, so capture works without hardware.
  bool mockCaptureDevices = false;
};

enum class URLRequestCachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData };

struct URLRequest {
  std::string url;
  URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy;
  // The load fails with NavigationError::Kind::TimedOut when its page has not
  // started to arrive (committed) within this time.
  std::chrono::milliseconds timeout{60000};
};

// Identifies one navigation from its provisional start to its end.
using NavigationId = std::uint64_t;

enum class NavigationType { LinkActivated, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

// Which frame a navigation loads into. WebKitGTK reports a child frame's load
// like a script navigation of the main frame, so a target is "main" only when
// that is known: the top document's own link or form (see intents), the view's
// own loads, reloads, back and forward, and loads the main-frame gate stopped.
// Everything else is unknown: an unknown http(s) load may go ahead, since the
// gate holds the main frame to its rules; other schemes are decided at once.
enum class TargetFrame { MainFrame, Unknown, NewWindow };

struct NavigationAction {
  std::string url;
  TargetFrame targetFrame = TargetFrame::Unknown;
  // The top frame with its document's origin, only when the top document itself
  // asked for this (a matching intent); none otherwise.
  std::optional<FrameInfo> sourceFrame;
  std::string httpMethod;  // empty when unknown
  NavigationType navigationType = NavigationType::Other;
  bool isUserGesture = false;
  bool isRedirect = false;
  // The top document's own link with a "download" attribute asked for this:
  // the page wants the resource saved, not shown.
  bool shouldPerformDownload = false;
  // The main-frame gate stopped this load before it reached the network; the
  // page shown stays as it was, whatever the decision.
  bool stoppedByGate = false;
  unsigned modifierFlags = 0;  // GDK modifier bits
  unsigned mouseButton = 0;    // 0: none, 1: primary, 2: middle, 3: secondary
};

enum class NavigationActionPolicy { Cancel, Allow, Download };

struct NavigationResponse {
  std::string url;
  std::string mimeType;
  bool isHTTP = false;
  int statusCode = 0;
  std::optional<std::string> contentDisposition;  // the header, when there is one
  bool isForMainFrame = true;
  bool canShowMIMEType = true;
};

enum class NavigationResponsePolicy { Cancel, Allow, Download };

struct NavigationError {
  enum class Kind { Cancelled, TimedOut, Network, Policy, Other };
  Kind kind = Kind::Other;
  std::string domain;
  int code = 0;
  // The URL-loading code of the failure (-999 cancelled, -1001 timed out,
  // -1003 host not found, -1004 cannot connect, -1005 connection lost, -1009
  // not connected, -1200/-1202 secure connection failed); none when no code fits.
  std::optional<int> urlErrorCode;
  std::string message;
  std::string failingURL;
};

class Download;

// What the engine asks and tells about one download, on the main thread.
class DownloadDelegate {
 public:
  virtual ~DownloadDelegate() = default;
  // Where to write the data: `completion` takes a file path, or none, which
  // cancels the download. It may be called later; the download waits.
  virtual void decideDestination(Download& download, const std::string& suggestedFilename,
                                 std::function<void(std::optional<std::string> path)> completion) = 0;
  // Every byte is in the file given.
  virtual void downloadDidFinish(Download& download) = 0;
  // The download failed or was cancelled (`urlErrorCode` -999); nothing
  // further comes for it.
  virtual void downloadDidFail(Download& download, const NavigationError& error) = 0;
};

// A download the engine started for a view.
class Download {
 public:
  virtual ~Download() = default;
  virtual std::string url() const = 0;
  virtual void cancel() = 0;
  // The delegate is held, not owned; null drops it.
  virtual void setDelegate(DownloadDelegate* delegate) { (void)delegate; }
};

class NavigationDelegate {
 public:
  virtual ~NavigationDelegate() = default;
  // Exactly one call of `decide` per action; without an override everything is allowed.
  virtual void decidePolicyForNavigationAction(WebView& view, const NavigationAction& action,
                                               std::function<void(NavigationActionPolicy)> decide) {
    (void)view, (void)action;
    decide(NavigationActionPolicy::Allow);
  }
  virtual void decidePolicyForNavigationResponse(WebView& view, const NavigationResponse& response,
                                                 std::function<void(NavigationResponsePolicy)> decide) {
    (void)view, (void)response;
    decide(NavigationResponsePolicy::Allow);
  }
  virtual void didStartProvisionalNavigation(WebView&, NavigationId) {}
  virtual void didCommitNavigation(WebView&, NavigationId) {}
  virtual void didFinishNavigation(WebView&, NavigationId) {}
  virtual void didFailProvisionalNavigation(WebView&, NavigationId, const NavigationError&) {}
  virtual void didFailNavigation(WebView&, NavigationId, const NavigationError&) {}
  virtual void webContentProcessDidTerminate(WebView&) {}
  // A navigation or response decided Download became this download; without an
  // override it is cancelled.
  virtual void didBecomeDownload(WebView&, std::shared_ptr<Download> download);
};

// A page's camera or microphone request. The engine does not say which frame
// asked: `frame` is the top frame with its document's origin only when the top
// document itself called getUserMedia for this (a matching intent), and the
// requesting origin is then that document's. Screen capture never arrives
// here: the view denies it.
struct MediaCaptureRequest {
  MediaCaptureType type = MediaCaptureType::camera;
  std::optional<FrameInfo> frame;
  std::optional<SecurityOrigin> requestingOrigin;
};

enum class MediaCaptureState { none, active, muted };

struct OpenPanelParameters {
  bool allowsMultipleSelection = false;
};

class UIDelegate {
 public:
  virtual ~UIDelegate() = default;
  // The page asked to open a window (window.open or a link with a target). The
  // answer, when not null, must have been made with WebPlatform::makeRelatedWebView
  // for `view`; null refuses the window.
  virtual std::shared_ptr<WebView> createWebView(WebView& view, const NavigationAction& action) {
    (void)view, (void)action;
    return nullptr;
  }
  // The page called window.close().
  virtual void webViewDidClose(WebView&) {}
  // The page's alert() and confirm(). `frame` is the top frame with its origin
  // when the top document itself called it; none for any other frame. Without
  // an override alert returns at once, confirm answers false and prompt null;
  // a before-unload confirm lets the page go.
  virtual void runJavaScriptAlertPanel(WebView&, const std::string& message, const std::optional<FrameInfo>& frame,
                                       std::function<void()> done) {
    (void)message, (void)frame;
    done();
  }
  virtual void runJavaScriptConfirmPanel(WebView&, const std::string& message, const std::optional<FrameInfo>& frame,
                                         std::function<void(bool)> done) {
    (void)message, (void)frame;
    done(false);
  }
  // The page's prompt(): `done` gets the text given, or none (null for the page).
  virtual void runJavaScriptTextInputPanel(WebView&, const std::string& message, const std::string& defaultText,
                                           const std::optional<FrameInfo>& frame,
                                           std::function<void(std::optional<std::string>)> done) {
    (void)message, (void)defaultText, (void)frame;
    done(std::nullopt);
  }
  // A file input asks for files; true lets the platform show its own chooser.
  virtual bool runOpenPanel(WebView&, const OpenPanelParameters&) { return false; }
  // Exactly one call of `decide` (true grants); without an override, denied.
  virtual void requestMediaCapturePermission(WebView&, const MediaCaptureRequest& request,
                                             std::function<void(bool grant)> decide) {
    (void)request;
    decide(false);
  }
};

// What an evaluated script gave: its value as JSON, or the error text.
struct ScriptResult {
  std::optional<Json> value;
  std::optional<std::string> error;
  bool ok() const { return !error.has_value(); }
};

class WebView : public View {
 public:
  ~WebView() override = default;

  virtual std::shared_ptr<UserContentController> userContentController() const = 0;
  // The URL of the page shown (or being loaded); none before the first load.
  virtual std::optional<std::string> url() const = 0;
  virtual NavigationId load(const URLRequest& request) = 0;
  virtual NavigationId loadHTMLString(const std::string& html, const std::string& baseURL) = 0;
  // Shows `html` as if it were the response to `request`: the page's URL and
  // base are the request's URL, so its reload fetches that URL.
  virtual NavigationId loadSimulatedRequest(const URLRequest& request, const std::string& html) = 0;
  virtual void stopLoading() = 0;
  virtual bool isLoading() const = 0;

  // Runs `script` in the main frame's page world; `completion` (may be empty)
  // gets its value.
  virtual void evaluateJavaScript(const std::string& script,
                                  std::function<void(ScriptResult)> completion = {}) = 0;
  // Runs `body` as the body of an async function with `arguments` (a JSON object
  // whose members become local names) in the main frame's page world; the
  // completion gets the value the returned promise settles with.
  virtual void callAsyncJavaScript(const std::string& body, const Json& arguments,
                                   std::function<void(ScriptResult)> completion = {}) = 0;

  virtual void setNavigationDelegate(NavigationDelegate* delegate) = 0;
  virtual void setUIDelegate(UIDelegate* delegate) = 0;
  virtual void setAllowsBackForwardNavigationGestures(bool allowed) = 0;
  virtual bool allowsBackForwardNavigationGestures() const = 0;
  // Ends or pauses the page's capture; `none` stops it for good.
  virtual void setMicrophoneCaptureState(MediaCaptureState state) { (void)state; }
  virtual void setCameraCaptureState(MediaCaptureState state) { (void)state; }
  virtual MediaCaptureState microphoneCaptureState() const { return MediaCaptureState::none; }
  virtual MediaCaptureState cameraCaptureState() const { return MediaCaptureState::none; }
  // Marks the view as a popup's: its pages run none of the app's scripts, their
  // messages are unproven, and the main-frame gate leaves them alone.
  virtual void markAsPopup() {}

  // The HTTP cookie store of the view's website data store (the default
  // persistent store for a view made with DefaultPersistent).
  virtual std::shared_ptr<HttpCookieStore> httpCookieStore() const { return nullptr; }

  // History and page zoom (1.0: actual size).
  virtual void reload() {}
  virtual void goBack() {}
  virtual void goForward() {}
  virtual double pageZoom() const { return 1.0; }
  virtual void setPageZoom(double zoom) { (void)zoom; }
};

// The web app's own sign-in in a window of its own: a window modal over the
// anchor's window with an unrelated web view and its own persistent browser
// data, none of the app's scripts or handlers. It ends when a navigation or
// redirect reaches `callbackScheme` (never loaded), with that URL, or with
// kCancelled when the user closes the window.
class WebAuthenticationSession {
 public:
  static constexpr int kCancelled = 1;
  // Exactly one of the two is set.
  using Completion = std::function<void(std::optional<std::string> callbackURL, std::optional<int> errorCode)>;
  virtual ~WebAuthenticationSession() = default;
  // False when the window could not open (the completion is then never called).
  virtual bool start() = 0;
  // Ends the session without calling the completion.
  virtual void cancel() = 0;
};

class WebPlatform {
 public:
  virtual ~WebPlatform() = default;
  virtual std::shared_ptr<UserContentController> makeUserContentController() = 0;
  virtual std::shared_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) = 0;
  // A view for a window the page of `parent` opens; shares its process, settings
  // and user content.
  virtual std::shared_ptr<WebView> makeRelatedWebView(WebView& parent) = 0;
  // The cookie store of the default persistent website data store, usable
  // before any web view exists.
  virtual std::shared_ptr<HttpCookieStore> defaultHttpCookieStore() { return nullptr; }
  // Where the default store's cookie database was moved aside, kept, because
  // it could not be read when the store was opened (a new one was started, so
  // the sign-ins it held are gone); none when it was sound.
  virtual std::optional<std::string> setAsideCookieDatabase() { return std::nullopt; }
  // A sign-in session for an http(s) `url`; null for any other URL.
  virtual std::unique_ptr<WebAuthenticationSession> makeAuthenticationSession(
      const std::string& url, const std::string& callbackScheme, WebView& anchor,
      WebAuthenticationSession::Completion completion) {
    (void)url, (void)callbackScheme, (void)anchor, (void)completion;
    return nullptr;
  }
};

}  // namespace velmiro::platform
