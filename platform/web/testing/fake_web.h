// In-memory web views for tests of the code that drives a web view: they record
// loads, scripts and registrations, and let a test post script messages and
// play navigation events. Page scripts themselves run only in the real view
// (see tests/web_harness).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/web/testing/fake_cookie_store.h"
#include "platform/web/web.h"

namespace velmiro::platform {

class FakeUserContentController final : public UserContentController {
 public:
  explicit FakeUserContentController(std::vector<std::string>* journal = nullptr) : journal_(journal) {}

  void addUserScript(const UserScript& script) override;
  bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandlerWithReply> handler,
                               const std::string& name) override;
  void removeScriptMessageHandler(const std::string& name) override { handlers.erase(name); }

  struct Answer {
    bool answered = false;
    std::optional<Json> value;
    std::optional<std::string> error;
  };
  // Posts a message as a frame would; the answer fills in when the handler replies.
  std::shared_ptr<Answer> post(const std::string& name, const Json& body, FrameInfo frame,
                               WebView* view = nullptr);

  std::vector<UserScript> scripts;
  std::vector<std::string> handlerNames;  // in registration order
  std::map<std::string, std::shared_ptr<ScriptMessageHandlerWithReply>> handlers;

 private:
  std::vector<std::string>* journal_;
};

class FakeWebView final : public WebView {
 public:
  FakeWebView(WebViewConfiguration configuration, std::vector<std::string>* journal);

  void* nativeWidget() override { return this; }
  std::shared_ptr<UserContentController> userContentController() const override {
    return configuration.userContentController;
  }
  std::optional<std::string> url() const override { return url_; }
  NavigationId load(const URLRequest& request) override;
  NavigationId loadHTMLString(const std::string& html, const std::string& baseURL) override;
  NavigationId loadSimulatedRequest(const URLRequest& request, const std::string& html) override;
  void markAsPopup() override { markedAsPopup = true; }
  void stopLoading() override { loading_ = false; }
  bool isLoading() const override { return loading_; }
  void evaluateJavaScript(const std::string& script, std::function<void(ScriptResult)> completion) override;
  void callAsyncJavaScript(const std::string& body, const Json& arguments,
                           std::function<void(ScriptResult)> completion) override;
  void setNavigationDelegate(NavigationDelegate* d) override { navigationDelegate = d; }
  void setUIDelegate(UIDelegate* d) override { uiDelegate = d; }
  void setAllowsBackForwardNavigationGestures(bool allowed) override { swipe_ = allowed; }
  bool allowsBackForwardNavigationGestures() const override { return swipe_; }
  std::shared_ptr<HttpCookieStore> httpCookieStore() const override { return cookies; }
  void setMicrophoneCaptureState(MediaCaptureState state) override;
  void setCameraCaptureState(MediaCaptureState state) override;
  MediaCaptureState microphoneCaptureState() const override { return microphone; }
  MediaCaptureState cameraCaptureState() const override { return camera; }
  MediaCaptureState microphone = MediaCaptureState::none;
  MediaCaptureState camera = MediaCaptureState::none;
  void setLoading(bool loading) { loading_ = loading; }
  void reload() override { history.push_back("reload"); }
  void goBack() override { history.push_back("back"); }
  void goForward() override { history.push_back("forward"); }
  double pageZoom() const override { return zoom; }
  void setPageZoom(double value) override { zoom = value; }
  // "reload", "back" and "forward", in order.
  std::vector<std::string> history;
  double zoom = 1.0;

  // Plays a navigation: start, commit, finish (each step optional by calling
  // them one by one).
  void startNavigation(NavigationId id);
  void commitNavigation(NavigationId id);
  void finishNavigation(NavigationId id);
  void setURL(std::optional<std::string> url) { url_ = std::move(url); }

  WebViewConfiguration configuration;
  NavigationDelegate* navigationDelegate = nullptr;
  UIDelegate* uiDelegate = nullptr;
  std::vector<URLRequest> loads;
  // Each loadSimulatedRequest: its request and HTML.
  std::vector<std::pair<URLRequest, std::string>> simulatedLoads;
  std::vector<std::string> htmlLoads;  // base URLs of loadHTMLString, in order
  bool markedAsPopup = false;
  // The id the next load returns.
  NavigationId nextId() const { return lastId_ + 1; }
  std::vector<std::string> evaluatedScripts;
  // What evaluateJavaScript answers (null value when unset).
  ScriptResult scriptResult;
  // When set, answers each evaluation in place of scriptResult.
  std::function<ScriptResult(const std::string& script)> answerScript;
  // When set, evaluations never complete (a hung page).
  bool scriptsHang = false;
  // When set, answers callAsyncJavaScript in place of scriptResult (it may keep
  // the completion and call it later).
  std::function<void(const std::string& body, std::function<void(ScriptResult)> completion)> asyncScripts;
  std::shared_ptr<HttpCookieStore> cookies;

 private:
  std::vector<std::string>* journal_;
  std::optional<std::string> url_;
  bool loading_ = false;
  bool swipe_ = false;
  NavigationId lastId_ = 0;
};

// A sign-in session that a test ends by hand.
class FakeAuthenticationSession final : public WebAuthenticationSession {
 public:
  struct State {
    std::string url;
    std::string callbackScheme;
    bool started = false;
    bool cancelled = false;
    Completion completion;
  };
  explicit FakeAuthenticationSession(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool start() override {
    state_->started = startSucceeds;
    return startSucceeds;
  }
  void cancel() override { state_->cancelled = true; }
  bool startSucceeds = true;

 private:
  std::shared_ptr<State> state_;
};

class FakeWebPlatform final : public WebPlatform {
 public:
  std::unique_ptr<WebAuthenticationSession> makeAuthenticationSession(
      const std::string& url, const std::string& callbackScheme, WebView& anchor,
      WebAuthenticationSession::Completion completion) override;
  // Every session made, in order; a test ends one through its completion.
  std::vector<std::shared_ptr<FakeAuthenticationSession::State>> authSessions;
  bool authSessionsStart = true;

  std::shared_ptr<UserContentController> makeUserContentController() override;
  std::shared_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) override;
  std::shared_ptr<WebView> makeRelatedWebView(WebView& parent) override;
  std::shared_ptr<HttpCookieStore> defaultHttpCookieStore() override { return cookieStore; }
  std::optional<std::string> setAsideCookieDatabase() override { return setAside; }
  // What setAsideCookieDatabase() answers.
  std::optional<std::string> setAside;

  // The default persistent store, shared by every view made with it.
  std::shared_ptr<FakeHttpCookieStore> cookieStore = std::make_shared<FakeHttpCookieStore>();

  // Every script, handler, view and load, in order.
  std::vector<std::string> journal;
  std::vector<std::shared_ptr<FakeWebView>> views;
};

}  // namespace velmiro::platform
