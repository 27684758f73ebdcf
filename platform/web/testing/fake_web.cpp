#include "platform/web/testing/fake_web.h"

namespace velmiro::platform {

void FakeUserContentController::addUserScript(const UserScript& script) {
  scripts.push_back(script);
  if (journal_) journal_->push_back("script:" + script.source.substr(0, 40));
}

bool FakeUserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandlerWithReply> handler,
                                                        const std::string& name) {
  if (!handler || handlers.count(name)) return false;
  handlers[name] = std::move(handler);
  handlerNames.push_back(name);
  if (journal_) journal_->push_back("handler:" + name);
  return true;
}

std::shared_ptr<FakeUserContentController::Answer> FakeUserContentController::post(
    const std::string& name, const Json& body, FrameInfo frame, WebView* view) {
  auto answer = std::make_shared<Answer>();
  auto it = handlers.find(name);
  if (it == handlers.end()) return answer;
  ScriptReply reply([answer](std::optional<Json> v, std::optional<std::string> e) {
    answer->answered = true;
    answer->value = std::move(v);
    answer->error = std::move(e);
  });
  auto handler = it->second;
  // As the real controller: a body over the handler's limit arrives as null.
  bool tooLarge = body.dump().size() > handler->messageLimit();
  handler->didReceiveScriptMessage(ScriptMessage{name, tooLarge ? Json() : body, frame, view, tooLarge},
                                   reply);
  return answer;
}

FakeWebView::FakeWebView(WebViewConfiguration c, std::vector<std::string>* journal)
    : configuration(std::move(c)), journal_(journal) {}

NavigationId FakeWebView::load(const URLRequest& request) {
  loads.push_back(request);
  url_ = request.url;
  loading_ = true;
  if (journal_) journal_->push_back("load:" + request.url);
  return ++lastId_;
}

NavigationId FakeWebView::loadSimulatedRequest(const URLRequest& request, const std::string& html) {
  url_ = request.url;
  loading_ = true;
  simulatedLoads.emplace_back(request, html);
  if (journal_) journal_->push_back("loadSimulated:" + request.url);
  return ++lastId_;
}

NavigationId FakeWebView::loadHTMLString(const std::string&, const std::string& baseURL) {
  htmlLoads.push_back(baseURL);
  url_ = baseURL.empty() ? "about:blank" : baseURL;
  loading_ = true;
  if (journal_) journal_->push_back("loadHTML:" + baseURL);
  return ++lastId_;
}

void FakeWebView::evaluateJavaScript(const std::string& script, std::function<void(ScriptResult)> completion) {
  evaluatedScripts.push_back(script);
  if (scriptsHang) return;
  ScriptResult result = answerScript ? answerScript(script) : scriptResult;
  if (completion) completion(result);
}

void FakeWebView::setMicrophoneCaptureState(MediaCaptureState state) {
  microphone = state;
  if (journal_) journal_->push_back("microphone:" + std::to_string(static_cast<int>(state)));
}

void FakeWebView::setCameraCaptureState(MediaCaptureState state) {
  camera = state;
  if (journal_) journal_->push_back("camera:" + std::to_string(static_cast<int>(state)));
}

void FakeWebView::callAsyncJavaScript(const std::string& body, const Json&,
                                      std::function<void(ScriptResult)> completion) {
  evaluatedScripts.push_back(body);
  if (asyncScripts) {
    asyncScripts(body, std::move(completion));
    return;
  }
  if (completion) completion(scriptResult);
}

void FakeWebView::startNavigation(NavigationId id) {
  loading_ = true;
  if (navigationDelegate) navigationDelegate->didStartProvisionalNavigation(*this, id);
}
void FakeWebView::commitNavigation(NavigationId id) {
  if (navigationDelegate) navigationDelegate->didCommitNavigation(*this, id);
}
void FakeWebView::finishNavigation(NavigationId id) {
  loading_ = false;
  if (navigationDelegate) navigationDelegate->didFinishNavigation(*this, id);
}

std::shared_ptr<UserContentController> FakeWebPlatform::makeUserContentController() {
  return std::make_shared<FakeUserContentController>(&journal);
}

std::shared_ptr<WebView> FakeWebPlatform::makeWebView(const WebViewConfiguration& configuration) {
  auto view = std::make_shared<FakeWebView>(configuration, &journal);
  view->cookies = configuration.websiteDataStore == WebsiteDataStoreKind::DefaultPersistent
                      ? std::static_pointer_cast<HttpCookieStore>(cookieStore)
                      : std::make_shared<FakeHttpCookieStore>();
  views.push_back(view);
  journal.push_back("webView");
  return view;
}

std::unique_ptr<WebAuthenticationSession> FakeWebPlatform::makeAuthenticationSession(
    const std::string& url, const std::string& callbackScheme, WebView&, WebAuthenticationSession::Completion completion) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return nullptr;
  auto state = std::make_shared<FakeAuthenticationSession::State>();
  state->url = url;
  state->callbackScheme = callbackScheme;
  state->completion = std::move(completion);
  authSessions.push_back(state);
  auto session = std::make_unique<FakeAuthenticationSession>(state);
  session->startSucceeds = authSessionsStart;
  return session;
}

std::shared_ptr<WebView> FakeWebPlatform::makeRelatedWebView(WebView& parent) {
  auto* p = dynamic_cast<FakeWebView*>(&parent);
  if (!p) return nullptr;
  auto view = std::make_shared<FakeWebView>(p->configuration, &journal);
  view->cookies = p->cookies;
  views.push_back(view);
  return view;
}

}  // namespace velmiro::platform
