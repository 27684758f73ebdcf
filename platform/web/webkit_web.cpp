#include "platform/web/webkit_web.h"

#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/web/sender_guard.h"
#include "platform/web/web_process_protocol.h"
#include "platform/web/webkit_cookie_store.h"

namespace velmiro::platform {
namespace {

using nlohmann::json;

json jsonOf(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nullptr;
  char* text = jsc_value_to_json(value, 0);
  if (!text) return nullptr;
  json out = json::parse(text, nullptr, /*allow_exceptions=*/false);
  g_free(text);
  return out.is_discarded() ? json() : out;
}

GVariant* variantOf(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean: return g_variant_new_boolean(value.get<bool>());
    case json::value_t::number_integer: return g_variant_new_int64(value.get<std::int64_t>());
    case json::value_t::number_unsigned: return g_variant_new_uint64(value.get<std::uint64_t>());
    case json::value_t::number_float: return g_variant_new_double(value.get<double>());
    case json::value_t::string: return g_variant_new_string(value.get_ref<const std::string&>().c_str());
    case json::value_t::array: {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
      for (const auto& item : value) g_variant_builder_add(&b, "v", variantOf(item));
      return g_variant_builder_end(&b);
    }
    case json::value_t::object: {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      for (const auto& [k, v] : value.items()) g_variant_builder_add(&b, "{sv}", k.c_str(), variantOf(v));
      return g_variant_builder_end(&b);
    }
    default: return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr);
  }
}

class WebKitWebViewImpl;

// What all views of this process share with their web processes: the keys the
// extension gets, and which view each page id belongs to.
struct WebRun {
  std::string senderKey = SenderGuard().key();
  std::string gateSecret = SenderGuard().key();
  std::map<std::uint64_t, WebKitWebViewImpl*> views;  // by page id
  std::map<std::uint64_t, std::uint64_t> documents;   // newest document serial by page id
  bool current(std::uint64_t page, std::uint64_t serial) const {
    auto it = documents.find(page);
    return it == documents.end() || serial >= it->second;
  }
  void document(std::uint64_t page, std::uint64_t serial) {
    auto& newest = documents[page];
    if (serial > newest) newest = serial;
  }
};

WebRun& webRun() {
  static WebRun* run = new WebRun();
  return *run;
}

std::string extensionDirectory() {
  // A program inside a bundle takes the extension of that bundle.
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    auto bundled = exe.parent_path().parent_path() / "PlugIns" / "web-process";
    if (std::filesystem::exists(bundled / "libvelmiro_web_process.so", error)) return bundled.string();
  }
  return VELMIRO_WEB_PROCESS_EXTENSION_DIR;
}

void onInitializeWebProcess(WebKitWebContext* context, gpointer) {
  WebRun& run = webRun();
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "senderKey", g_variant_new_string(run.senderKey.c_str()));
  g_variant_builder_add(&b, "{sv}", "gateSecret", g_variant_new_string(run.gateSecret.c_str()));
  webkit_web_context_set_web_process_extensions_initialization_user_data(context, g_variant_builder_end(&b));
}

// Once per process, before the first view: the extension, its sandbox access
// and its data for every web process to come.
void prepareWebProcesses() {
  static bool done = false;
  if (done) return;
  done = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  std::string dir = extensionDirectory();
  webkit_web_context_set_web_process_extensions_directory(context, dir.c_str());
  webkit_web_context_add_path_to_sandbox(context, dir.c_str(), TRUE);
  g_signal_connect(context, "initialize-web-process-extensions", G_CALLBACK(onInitializeWebProcess), nullptr);
}

// App scripts do nothing in a popup's page (the engine runs the opener's
// scripts in related views too).
std::string unlessBare(const std::string& source) {
  return std::string("if (!('") + webprocess::kBareProperty + "' in window)) {\n" + source + "\n}";
}

WebView* viewOfPage(std::uint64_t page);

class WebKitContentController final : public UserContentController {
 public:
  WebKitContentController()
      : manager_(webkit_user_content_manager_new()),
        guard_(webRun().senderKey, "velmiroSender" + SenderGuard().key().substr(0, 16)) {
    // The probe handler lends its prototype to the guard script and hears the
    // top document's intents.
    webkit_user_content_manager_register_script_message_handler(manager_, guard_.probeName().c_str(), nullptr);
    std::string signal = "script-message-received::" + guard_.probeName();
    probeSignal_ = g_signal_connect(manager_, signal.c_str(), G_CALLBACK(onProbe), this);
    addScript(guard_.script(), true, true);
  }
  ~WebKitContentController() override {
    g_signal_handler_disconnect(manager_, probeSignal_);
    for (auto& [name, entry] : handlers_) g_signal_handler_disconnect(manager_, entry.signal);
    g_object_unref(manager_);
  }

  WebKitUserContentManager* manager() const { return manager_; }
  void setOwner(WebView* view) {
    if (!owner_) owner_ = view;
  }
  void forgetOwner(WebView* view) {
    if (owner_ == view) owner_ = nullptr;
  }

  void addUserScript(const UserScript& script) override {
    addScript(unlessBare(script.source), script.forMainFrameOnly,
              script.injectionTime == UserScriptInjectionTime::AtDocumentStart);
  }

  bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandlerWithReply> handler,
                               const std::string& name) override {
    if (!handler || handlers_.count(name) || name == guard_.probeName()) return false;
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager_, name.c_str(), nullptr)) {
      return false;
    }
    auto& entry = handlers_[name];
    entry.handler = std::move(handler);
    entry.binding = std::make_unique<Binding>(Binding{this, name});
    std::string signal = "script-message-with-reply-received::" + name;
    entry.signal = g_signal_connect(manager_, signal.c_str(), G_CALLBACK(onMessage), entry.binding.get());
    return true;
  }

  void removeScriptMessageHandler(const std::string& name) override {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return;
    g_signal_handler_disconnect(manager_, it->second.signal);
    webkit_user_content_manager_unregister_script_message_handler(manager_, name.c_str(), nullptr);
    handlers_.erase(it);
  }

 private:
  struct Binding {
    WebKitContentController* controller;
    std::string name;
  };
  struct Entry {
    std::shared_ptr<ScriptMessageHandlerWithReply> handler;
    std::unique_ptr<Binding> binding;
    gulong signal = 0;
  };
  // Keeps the WebKit reply (and the script context its values are made in)
  // alive until the handler answers or drops its ScriptReply.
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
  };

  void addScript(const std::string& source, bool topFrameOnly, bool atStart) {
    WebKitUserScript* s = webkit_user_script_new(
        source.c_str(), topFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        atStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, s);
    webkit_user_script_unref(s);
  }

  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    auto* self = binding->controller;
    auto it = self->handlers_.find(binding->name);
    if (it == self->handlers_.end()) return FALSE;
    auto opened = self->guard_.open(jsonOf(value), [](std::uint64_t page, std::uint64_t serial) {
      return webRun().current(page, serial);
    });
    // A proven message names its page, and so its view; an unproven one has no known view.
    WebView* view = opened.page ? viewOfPage(*opened.page) : nullptr;
    if (opened.page && !view) opened = SenderGuard::Opened{jsonOf(value), FrameInfo{}, std::nullopt, 0};
    ScriptMessage message{binding->name, std::move(opened.body), opened.frameInfo, view};
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    ScriptReply scriptReply([pending](std::optional<json> v, std::optional<std::string> error) {
      if (error) {
        webkit_script_message_reply_return_error_message(pending->reply, error->c_str());
        return;
      }
      std::string text = v ? v->dump() : "null";
      JSCValue* result = jsc_value_new_from_json(pending->context, text.c_str());
      if (!result) result = jsc_value_new_null(pending->context);
      webkit_script_message_reply_return_value(pending->reply, result);
      g_object_unref(result);
    });
    auto handler = it->second.handler;  // stays alive if the handler removes itself
    handler->didReceiveScriptMessage(message, scriptReply);
    return TRUE;
  }

  static void onProbe(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<WebKitContentController*>(data);
    auto opened = self->guard_.open(jsonOf(value), [](std::uint64_t page, std::uint64_t serial) {
      return webRun().current(page, serial);
    });
    if (!opened.page) return;
    if (self->onIntent) self->onIntent(*opened.page, opened.frameInfo.securityOrigin, opened.body);
  }

  WebKitUserContentManager* manager_;
  SenderGuard guard_;
  gulong probeSignal_ = 0;
  std::map<std::string, Entry> handlers_;
  WebView* owner_ = nullptr;

 public:
  // A top document's intent: its page, its origin and what it did.
  std::function<void(std::uint64_t, const SecurityOrigin&, const json&)> onIntent;
};

NavigationType navigationTypeOf(WebKitNavigationType t) {
  switch (t) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
    default: return NavigationType::Other;
  }
}

NavigationAction actionOf(WebKitNavigationAction* a, std::optional<bool> mainFrame) {
  NavigationAction out;
  WebKitURIRequest* request = webkit_navigation_action_get_request(a);
  if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) out.url = uri;
  out.targetFrameIsMainFrame = mainFrame;
  out.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(a));
  out.isUserGesture = webkit_navigation_action_is_user_gesture(a);
  out.isRedirect = webkit_navigation_action_is_redirect(a);
  out.modifierFlags = webkit_navigation_action_get_modifiers(a);
  out.mouseButton = webkit_navigation_action_get_mouse_button(a);
  return out;
}

class WebKitWebViewImpl final : public WebView, public std::enable_shared_from_this<WebKitWebViewImpl> {
 public:
  WebKitWebViewImpl(WebKitWebView* view, std::shared_ptr<WebKitContentController> controller,
                    std::shared_ptr<HttpCookieStore> cookies)
      : view_(WEBKIT_WEB_VIEW(g_object_ref_sink(view))), controller_(std::move(controller)), cookies_(std::move(cookies)) {
    controller_->setOwner(this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "close", G_CALLBACK(onClose), this);
    g_signal_connect(view_, "notify::page-id", G_CALLBACK(onPageId), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(onUserMessage), this);
    trackPage();
  }
  ~WebKitWebViewImpl() override {
    untrackPage();
    cancelTimeout();
    controller_->forgetOwner(this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }

  WebKitWebView* webkitView() const { return view_; }
  const std::shared_ptr<WebKitContentController>& controller() const { return controller_; }

  void* nativeWidget() override { return view_; }
  std::shared_ptr<UserContentController> userContentController() const override { return controller_; }
  std::shared_ptr<HttpCookieStore> httpCookieStore() const override { return cookies_; }
  std::optional<std::string> url() const override {
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
  }

  NavigationId load(const URLRequest& request) override {
    NavigationId id = expectNavigation(request.timeout);
    WebKitURIRequest* r = webkit_uri_request_new(request.url.c_str());
    webkit_web_view_load_request(view_, r);
    g_object_unref(r);
    return id;
  }
  NavigationId loadHTMLString(const std::string& html, const std::string& baseURL) override {
    NavigationId id = expectNavigation(std::chrono::milliseconds(0));
    webkit_web_view_load_html(view_, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
    return id;
  }
  void stopLoading() override { webkit_web_view_stop_loading(view_); }
  bool isLoading() const override { return webkit_web_view_is_loading(view_); }

  void evaluateJavaScript(const std::string& script, std::function<void(ScriptResult)> completion) override {
    auto* cb = new std::function<void(ScriptResult)>(std::move(completion));
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        onEvaluated, cb);
  }
  void callAsyncJavaScript(const std::string& body, const json& arguments,
                           std::function<void(ScriptResult)> completion) override {
    auto* cb = new std::function<void(ScriptResult)>(std::move(completion));
    GVariant* args = arguments.is_object() && !arguments.empty() ? variantOf(arguments) : nullptr;
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, args, nullptr, nullptr, nullptr,
                                                   onCalled, cb);
  }

  void setNavigationDelegate(NavigationDelegate* d) override { navigation_ = d; }
  void setUIDelegate(UIDelegate* d) override { ui_ = d; }
  void setAllowsBackForwardNavigationGestures(bool allowed) override {
    swipe_ = allowed;
    // WebKitGTK reads its two-finger swipe from the settings.
    WebKitSettings* s = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, allowed);
  }
  bool allowsBackForwardNavigationGestures() const override { return swipe_; }

 private:
  // The page id changes when the engine moves the view to another web process.
  void trackPage() {
    untrackPage();
    pageId_ = webkit_web_view_get_page_id(view_);
    if (pageId_) webRun().views[pageId_] = this;
  }
  void untrackPage() {
    auto& views = webRun().views;
    if (auto it = views.find(pageId_); it != views.end() && it->second == this) views.erase(it);
  }
  static void onPageId(GObject*, GParamSpec*, gpointer data) { static_cast<WebKitWebViewImpl*>(data)->trackPage(); }
  static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), webprocess::kDocumentMessage) != 0) return FALSE;
    GVariant* p = webkit_user_message_get_parameters(message);
    if (!p || !g_variant_is_of_type(p, G_VARIANT_TYPE("(tt)"))) return TRUE;
    guint64 page = 0, serial = 0;
    g_variant_get(p, "(tt)", &page, &serial);
    webRun().document(page, serial);
    return TRUE;
  }

  NavigationId expectNavigation(std::chrono::milliseconds timeout) {
    cancelTimeout();
    expected_ = ++lastId_;
    if (timeout.count() > 0) {
      timeoutFor_ = expected_;
      timer_ = g_timeout_add(static_cast<guint>(timeout.count()), onTimeout, this);
    }
    return expected_;
  }
  void cancelTimeout() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
  }

  static ScriptResult resultOf(GObject* source, GAsyncResult* res, bool async) {
    GError* error = nullptr;
    JSCValue* value = async ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error)
                            : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
    ScriptResult out;
    if (error) {
      out.error = error->message;
      g_error_free(error);
    } else {
      out.value = jsonOf(value);
    }
    if (value) g_object_unref(value);
    return out;
  }
  static void onEvaluated(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::function<void(ScriptResult)>> cb(static_cast<std::function<void(ScriptResult)>*>(data));
    ScriptResult r = resultOf(source, res, false);
    if (*cb) (*cb)(std::move(r));
  }
  static void onCalled(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::function<void(ScriptResult)>> cb(static_cast<std::function<void(ScriptResult)>*>(data));
    ScriptResult r = resultOf(source, res, true);
    if (*cb) (*cb)(std::move(r));
  }

  static gboolean onTimeout(gpointer data) {
    auto* self = static_cast<WebKitWebViewImpl*>(data);
    self->timer_ = 0;
    NavigationId id = self->timeoutFor_;
    bool pending = self->expected_ == id;
    if (!pending && (self->current_ != id || self->committed_ || self->ended_)) return G_SOURCE_REMOVE;
    self->timedOut_ = id;
    webkit_web_view_stop_loading(self->view_);
    // Stopping a provisional load may end it without a failure signal: report it here.
    if (pending) self->expected_ = 0;
    if (pending || !self->ended_) {
      self->current_ = id;
      self->fail(nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
  }

  void fail(const char* uri, GError* error) {
    ended_ = true;
    if (timeoutFor_ == current_) cancelTimeout();
    NavigationError e;
    if (error) {
      e.domain = g_quark_to_string(error->domain);
      e.code = error->code;
      e.message = error->message;
    }
    e.failingURL = uri ? uri : "";
    if (timedOut_ == current_ && current_ != 0) {
      e.kind = NavigationError::Kind::TimedOut;
      e.message = "The request timed out.";
    } else if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
      e.kind = NavigationError::Kind::Cancelled;
    } else if (error && error->domain == WEBKIT_NETWORK_ERROR) {
      e.kind = NavigationError::Kind::Network;
    } else if (error && error->domain == WEBKIT_POLICY_ERROR) {
      e.kind = NavigationError::Kind::Policy;
    }
    if (!navigation_) return;
    if (committed_) {
      navigation_->didFailNavigation(*this, current_, e);
    } else {
      navigation_->didFailProvisionalNavigation(*this, current_, e);
    }
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitWebViewImpl*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        self->current_ = self->expected_ ? std::exchange(self->expected_, 0) : ++self->lastId_;
        self->committed_ = false;
        self->ended_ = false;
        if (self->navigation_) self->navigation_->didStartProvisionalNavigation(*self, self->current_);
        break;
      case WEBKIT_LOAD_REDIRECTED: break;
      case WEBKIT_LOAD_COMMITTED:
        self->committed_ = true;
        if (self->timeoutFor_ == self->current_) self->cancelTimeout();
        if (self->navigation_) self->navigation_->didCommitNavigation(*self, self->current_);
        break;
      case WEBKIT_LOAD_FINISHED:
        if (self->timeoutFor_ == self->current_) self->cancelTimeout();
        if (self->ended_) break;
        self->ended_ = true;
        if (self->navigation_) self->navigation_->didFinishNavigation(*self, self->current_);
        break;
    }
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
    auto* self = static_cast<WebKitWebViewImpl*>(data);
    if (!self->ended_) self->fail(uri, error);
    return TRUE;  // no built-in error page: the app shows its own
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* self = static_cast<WebKitWebViewImpl*>(data);
    if (!self->navigation_) return FALSE;
    std::weak_ptr<WebKitWebViewImpl> weak = self->weak_from_this();
    g_object_ref(decision);
    auto once = std::make_shared<bool>(false);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* d = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* r = webkit_response_policy_decision_get_response(d);
      NavigationResponse response;
      if (const char* uri = webkit_uri_response_get_uri(r)) response.url = uri;
      if (const char* mime = webkit_uri_response_get_mime_type(r)) response.mimeType = mime;
      response.statusCode = static_cast<int>(webkit_uri_response_get_status_code(r));
      response.isForMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(d);
      response.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(d);
      self->navigation_->decidePolicyForNavigationResponse(
          *self, response, [decision, once](NavigationResponsePolicy p) {
            if (*once) return;
            *once = true;
            if (p == NavigationResponsePolicy::Allow) webkit_policy_decision_use(decision);
            else if (p == NavigationResponsePolicy::Download) webkit_policy_decision_download(decision);
            else webkit_policy_decision_ignore(decision);
            g_object_unref(decision);
          });
      return TRUE;
    }
    auto* d = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    std::optional<bool> mainFrame;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      // WebKitGTK names the target frame only when it is not the main one.
      mainFrame = webkit_navigation_action_get_frame_name(webkit_navigation_policy_decision_get_navigation_action(d)) == nullptr;
    }
    NavigationAction action = actionOf(webkit_navigation_policy_decision_get_navigation_action(d), mainFrame);
    self->navigation_->decidePolicyForNavigationAction(
        *self, action, [decision, once, weak, mainFrame](NavigationActionPolicy p) {
          if (*once) return;
          *once = true;
          if (p == NavigationActionPolicy::Allow) {
            webkit_policy_decision_use(decision);
          } else if (p == NavigationActionPolicy::Download) {
            webkit_policy_decision_download(decision);
          } else {
            webkit_policy_decision_ignore(decision);
            if (auto self = weak.lock(); self && mainFrame.value_or(false)) self->expected_ = 0;
          }
          g_object_unref(decision);
        });
    return TRUE;
  }

  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<WebKitWebViewImpl*>(data);
    if (self->navigation_) self->navigation_->webContentProcessDidTerminate(*self);
  }

  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* a, gpointer data);

  static void onClose(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebKitWebViewImpl*>(data);
    if (self->ui_) self->ui_->webViewDidClose(*self);
  }

  WebKitWebView* view_;
  std::shared_ptr<WebKitContentController> controller_;
  std::shared_ptr<HttpCookieStore> cookies_;
  NavigationDelegate* navigation_ = nullptr;
  UIDelegate* ui_ = nullptr;
  bool swipe_ = false;
  std::uint64_t pageId_ = 0;
  NavigationId lastId_ = 0;
  NavigationId expected_ = 0;
  NavigationId current_ = 0;
  NavigationId timeoutFor_ = 0;
  NavigationId timedOut_ = 0;
  bool committed_ = false;
  bool ended_ = false;
  guint timer_ = 0;
  // Views made for windows this page opened, kept until WebKit has taken them.
  std::shared_ptr<WebView> lastCreated_;
};

WebView* viewOfPage(std::uint64_t page) {
  auto& views = webRun().views;
  auto it = views.find(page);
  return it == views.end() ? nullptr : it->second;
}

GtkWidget* WebKitWebViewImpl::onCreate(WebKitWebView*, WebKitNavigationAction* a, gpointer data) {
  auto* self = static_cast<WebKitWebViewImpl*>(data);
  if (!self->ui_) return nullptr;
  auto created = self->ui_->createWebView(*self, actionOf(a, std::nullopt));
  auto* impl = dynamic_cast<WebKitWebViewImpl*>(created.get());
  if (!impl) return nullptr;
  self->lastCreated_ = created;
  return GTK_WIDGET(impl->webkitView());
}

class WebKitPlatform final : public WebPlatform {
 public:
  WebKitPlatform() { prepareWebProcesses(); }

  std::shared_ptr<UserContentController> makeUserContentController() override {
    return std::make_shared<WebKitContentController>();
  }

  std::shared_ptr<WebView> makeWebView(const WebViewConfiguration& c) override {
    auto controller = std::dynamic_pointer_cast<WebKitContentController>(c.userContentController);
    if (!controller) controller = std::make_shared<WebKitContentController>();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, c.javaScriptCanOpenWindowsAutomatically);
    webkit_settings_set_media_playback_requires_user_gesture(settings, c.mediaPlaybackRequiresUserAction);
    webkit_settings_set_enable_fullscreen(settings, c.elementFullscreenEnabled);
    if (c.applicationNameForUserAgent) {
      std::string agent = webkit_settings_get_user_agent(settings);
      // This engine ends its own agent with Safari's product tokens ("Version/… Safari/…"). A name
      // that brings its own takes their place, so the agent names one Safari version, not two.
      const std::string& name = *c.applicationNameForUserAgent;
      auto tokens = agent.rfind(" Version/");
      if (name.find("Safari/") != std::string::npos && tokens != std::string::npos &&
          agent.find(" Safari/", tokens) != std::string::npos) {
        agent.erase(tokens);
      }
      agent += " " + name;
      webkit_settings_set_user_agent(settings, agent.c_str());
    }
    bool persistent = c.websiteDataStore == WebsiteDataStoreKind::DefaultPersistent;
    WebKitNetworkSession* session = persistent ? WEBKIT_NETWORK_SESSION(g_object_ref(persistentNetworkSession()))
                                               : webkit_network_session_new_ephemeral();
    auto cookies = persistent ? persistentCookieStore() : makeWebKitCookieStore(session);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", controller->manager(),
                                              "network-session", session, "settings", settings, nullptr));
    g_object_unref(session);
    g_object_unref(settings);
    return std::make_shared<WebKitWebViewImpl>(view, controller, std::move(cookies));
  }

  std::shared_ptr<WebView> makeRelatedWebView(WebView& parent) override {
    auto* p = dynamic_cast<WebKitWebViewImpl*>(&parent);
    if (!p) return nullptr;
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", p->webkitView(), nullptr));
    return std::make_shared<WebKitWebViewImpl>(view, p->controller(), p->httpCookieStore());
  }

  std::shared_ptr<HttpCookieStore> defaultHttpCookieStore() override { return persistentCookieStore(); }
};

}  // namespace

std::unique_ptr<WebPlatform> makeWebKitPlatform() { return std::make_unique<WebKitPlatform>(); }

}  // namespace velmiro::platform
