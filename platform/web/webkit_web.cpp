#include "platform/web/webkit_web.h"

#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/paths/paths.h"
#include "platform/web/intents.h"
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
  std::map<WebKitWebView*, WebKitWebViewImpl*> byWidget;
  // The gate the next web processes get (the app has one origin per run).
  std::optional<WebViewConfiguration::MainFrameGate> gate;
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

constexpr const char* kGateScheme = "velmiro-gate";
void onGateRequest(WebKitURISchemeRequest* request, gpointer);

void onInitializeWebProcess(WebKitWebContext* context, gpointer) {
  WebRun& run = webRun();
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "senderKey", g_variant_new_string(run.senderKey.c_str()));
  g_variant_builder_add(&b, "{sv}", "gateSecret", g_variant_new_string(run.gateSecret.c_str()));
  g_variant_builder_add(&b, "{sv}", "gateScheme", g_variant_new_string(kGateScheme));
  if (run.gate) {
    g_variant_builder_add(&b, "{sv}", "origin", g_variant_new_string(run.gate->origin.c_str()));
    g_variant_builder_add(&b, "{sv}", "signInStart", g_variant_new_string(run.gate->signInStartPrefix.c_str()));
    g_variant_builder_add(&b, "{sv}", "signOut", g_variant_new_string(run.gate->signOutPath.c_str()));
  }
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
  webkit_web_context_register_uri_scheme(context, kGateScheme, onGateRequest, nullptr, nullptr);
}

// App scripts do nothing in a popup's page (the engine runs the opener's
// scripts in related views too).
std::string unlessBare(const std::string& source) {
  return std::string("if (!('") + webprocess::kBareProperty + "' in window)) {\n" + source + "\n}";
}

WebView* viewOfPage(std::uint64_t page);
void deliverIntent(std::uint64_t page, const SecurityOrigin& origin, const json& body);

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
    if (opened.page) deliverIntent(*opened.page, opened.frameInfo.securityOrigin, opened.body);
  }

  WebKitUserContentManager* manager_;
  SenderGuard guard_;
  gulong probeSignal_ = 0;
  std::map<std::string, Entry> handlers_;
  WebView* owner_ = nullptr;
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

NavigationAction actionOf(WebKitNavigationAction* a) {
  NavigationAction out;
  WebKitURIRequest* request = webkit_navigation_action_get_request(a);
  if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) out.url = uri;
  if (const char* method = request ? webkit_uri_request_get_http_method(request) : nullptr) out.httpMethod = method;
  out.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(a));
  out.isUserGesture = webkit_navigation_action_is_user_gesture(a);
  out.isRedirect = webkit_navigation_action_is_redirect(a);
  out.modifierFlags = webkit_navigation_action_get_modifiers(a);
  out.mouseButton = webkit_navigation_action_get_mouse_button(a);
  return out;
}

bool isHttpURL(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme == "http" || scheme == "https";
}

bool sameURL(const std::string& a, const std::string& b) { return IntentStore::sameURL(a, b); }

bool selfTarget(const std::string& target) {
  std::string t = target;
  for (char& c : t) c = static_cast<char>(g_ascii_tolower(c));
  return t.empty() || t == "_self" || t == "_top" || t == "_parent";
}

}  // namespace

// The URL-loading code of an engine failure (see NavigationError::urlErrorCode).
std::optional<int> urlErrorCodeOf(const GError* error) {
  if (!error) return std::nullopt;
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return -999;
  // 102 "Frame load interrupted": a response that became a download, or a refused redirect.
  if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return -999;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return -1004;
      case G_IO_ERROR_HOST_UNREACHABLE: return -1004;
      case G_IO_ERROR_CONNECTION_CLOSED: return -1005;  // "Connection reset by peer"
      case G_IO_ERROR_TIMED_OUT: return -1001;
      case G_IO_ERROR_NETWORK_UNREACHABLE: return -1009;
      // A TLS handshake that failed arrives as a cancellation; it is no user's cancel.
      case G_IO_ERROR_CANCELLED: return -1200;
      default: return std::nullopt;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) {
    return error->code == G_RESOLVER_ERROR_NOT_FOUND ? -1003 : -1006;
  }
  if (error->domain == G_TLS_ERROR) return -1200;
  return std::nullopt;
}

namespace {

// WebKit asks for the destination once the response is there and waits for
// it when the handler returns TRUE; it writes straight to the path given.
// "finished" follows "failed" too, so a failed download reports only the failure.
class WebKitDownloadImpl final : public Download {
 public:
  explicit WebKitDownloadImpl(WebKitDownload* d) : download_(WEBKIT_DOWNLOAD(g_object_ref(d))) {
    g_signal_connect(download_, "decide-destination", G_CALLBACK(onDecideDestination), this);
    g_signal_connect(download_, "failed", G_CALLBACK(onFailed), this);
    g_signal_connect(download_, "finished", G_CALLBACK(onFinished), this);
  }
  ~WebKitDownloadImpl() override {
    g_signal_handlers_disconnect_by_data(download_, this);
    g_object_unref(download_);
  }
  std::string url() const override {
    WebKitURIRequest* r = webkit_download_get_request(download_);
    const char* uri = r ? webkit_uri_request_get_uri(r) : nullptr;
    return uri ? uri : "";
  }
  void cancel() override {
    if (!ended_) webkit_download_cancel(download_);
  }
  void setDelegate(DownloadDelegate* delegate) override { delegate_ = delegate; }

 private:
  static gboolean onDecideDestination(WebKitDownload* download, const char* suggested, gpointer data) {
    auto* self = static_cast<WebKitDownloadImpl*>(data);
    if (!self->delegate_) {
      webkit_download_cancel(download);
      return TRUE;
    }
    // The answer may come after this object is gone: it holds the download itself.
    auto* held = WEBKIT_DOWNLOAD(g_object_ref(download));
    auto answered = std::make_shared<bool>(false);
    auto completion = [held, answered](std::optional<std::string> path) {
      if (*answered) return;
      *answered = true;
      if (path) {
        webkit_download_set_destination(held, path->c_str());
      } else {
        webkit_download_cancel(held);
      }
      g_object_unref(held);
    };
    self->delegate_->decideDestination(*self, suggested ? suggested : "", completion);
    return TRUE;
  }
  static void onFailed(WebKitDownload*, GError* error, gpointer data) {
    auto* self = static_cast<WebKitDownloadImpl*>(data);
    if (self->ended_) return;
    self->ended_ = true;
    NavigationError e;
    e.domain = error ? g_quark_to_string(error->domain) : "";
    e.code = error ? error->code : 0;
    e.message = error && error->message ? error->message : "";
    e.failingURL = self->url();
    bool cancelled = error && error->domain == WEBKIT_DOWNLOAD_ERROR && error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER;
    e.kind = cancelled ? NavigationError::Kind::Cancelled : NavigationError::Kind::Other;
    if (cancelled) e.urlErrorCode = -999;
    if (self->delegate_) self->delegate_->downloadDidFail(*self, e);
  }
  static void onFinished(WebKitDownload*, gpointer data) {
    auto* self = static_cast<WebKitDownloadImpl*>(data);
    if (self->ended_) return;
    self->ended_ = true;
    if (self->delegate_) self->delegate_->downloadDidFinish(*self);
  }

  WebKitDownload* download_;
  DownloadDelegate* delegate_ = nullptr;
  bool ended_ = false;
};

class WebKitWebViewImpl final : public WebView, public std::enable_shared_from_this<WebKitWebViewImpl> {
 public:
  WebKitWebViewImpl(WebKitWebView* view, std::shared_ptr<WebKitContentController> controller,
                    std::shared_ptr<HttpCookieStore> cookies, bool gated)
      : view_(WEBKIT_WEB_VIEW(g_object_ref_sink(view))),
        controller_(std::move(controller)),
        cookies_(std::move(cookies)),
        gated_(gated) {
    controller_->setOwner(this);
    webRun().byWidget[view_] = this;
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(onTlsFailed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "close", G_CALLBACK(onClose), this);
    g_signal_connect(view_, "notify::page-id", G_CALLBACK(onPageId), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(onUserMessage), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(onFileChooser), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(onPermissionRequest), this);
    installEditingActions();
    session_ = webkit_web_view_get_network_session(view_);
    if (session_) {
      g_object_ref(session_);
      downloadSignal_ = g_signal_connect(session_, "download-started", G_CALLBACK(onDownload), this);
    }
    trackPage();
  }
  ~WebKitWebViewImpl() override {
    untrackPage();
    webRun().byWidget.erase(view_);
    cancelTimeout();
    controller_->forgetOwner(this);
    if (session_) {
      g_signal_handler_disconnect(session_, downloadSignal_);
      g_object_unref(session_);
    }
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }

  WebKitWebView* webkitView() const { return view_; }
  const std::shared_ptr<WebKitContentController>& controller() const { return controller_; }

  void reload() override { webkit_web_view_reload(view_); }
  void goBack() override { webkit_web_view_go_back(view_); }
  void goForward() override { webkit_web_view_go_forward(view_); }
  double pageZoom() const override { return webkit_web_view_get_zoom_level(view_); }
  void setPageZoom(double zoom) override { webkit_web_view_set_zoom_level(view_, zoom); }

  // The app's Edit menu reaches a focused view through these actions (the view
  // keeps some keys, Ctrl+C among them, for itself).
  void installEditingActions() {
    static const std::pair<const char*, const char*> commands[] = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    GSimpleActionGroup* group = g_simple_action_group_new();
    for (const auto& [name, command] : commands) {
      GSimpleAction* action = g_simple_action_new(name, nullptr);
      g_object_set_data(G_OBJECT(action), "velmiro-command", const_cast<char*>(command));
      g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer data) {
                         auto* cmd = static_cast<const char*>(g_object_get_data(G_OBJECT(a), "velmiro-command"));
                         webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(data), cmd);
                       }),
                       view_);
      g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
      g_object_unref(action);
    }
    gtk_widget_insert_action_group(GTK_WIDGET(view_), "velmiro-edit", G_ACTION_GROUP(group));
    g_object_unref(group);
  }
  bool gated() const { return gated_; }

  void* nativeWidget() override { return view_; }
  std::shared_ptr<UserContentController> userContentController() const override { return controller_; }
  std::shared_ptr<HttpCookieStore> httpCookieStore() const override { return cookies_; }
  std::optional<std::string> url() const override {
    // After the gate stopped a redirect the engine may still name the redirect's
    // target; the page shown is the one committed before.
    if (gateStopped_ != 0 && gateStopped_ == current_ && shownURL_) return shownURL_;
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
  }

  NavigationId load(const URLRequest& request) override {
    NavigationId id = expectNavigation(request.timeout);
    ownLoad_ = request.url;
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
  NavigationId loadSimulatedRequest(const URLRequest& request, const std::string& html) override {
    NavigationId id = expectNavigation(std::chrono::milliseconds(0));
    ownLoad_ = request.url;
    // The base must be the request's URL too: else the page's base is about:blank
    // and its relative requests go nowhere.
    webkit_web_view_load_alternate_html(view_, html.c_str(), request.url.c_str(), request.url.c_str());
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
  void setMicrophoneCaptureState(MediaCaptureState state) override {
    webkit_web_view_set_microphone_capture_state(view_, captureState(state));
  }
  void setCameraCaptureState(MediaCaptureState state) override {
    webkit_web_view_set_camera_capture_state(view_, captureState(state));
  }
  MediaCaptureState microphoneCaptureState() const override {
    return captureState(webkit_web_view_get_microphone_capture_state(view_));
  }
  MediaCaptureState cameraCaptureState() const override {
    return captureState(webkit_web_view_get_camera_capture_state(view_));
  }
  static WebKitMediaCaptureState captureState(MediaCaptureState s) {
    switch (s) {
      case MediaCaptureState::none: return WEBKIT_MEDIA_CAPTURE_STATE_NONE;
      case MediaCaptureState::active: return WEBKIT_MEDIA_CAPTURE_STATE_ACTIVE;
      case MediaCaptureState::muted: return WEBKIT_MEDIA_CAPTURE_STATE_MUTED;
    }
    return WEBKIT_MEDIA_CAPTURE_STATE_NONE;
  }
  static MediaCaptureState captureState(WebKitMediaCaptureState s) {
    if (s == WEBKIT_MEDIA_CAPTURE_STATE_ACTIVE) return MediaCaptureState::active;
    if (s == WEBKIT_MEDIA_CAPTURE_STATE_MUTED) return MediaCaptureState::muted;
    return MediaCaptureState::none;
  }

  void setAllowsBackForwardNavigationGestures(bool allowed) override {
    swipe_ = allowed;
    // WebKitGTK reads its two-finger swipe from the settings.
    WebKitSettings* s = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, allowed);
  }
  bool allowsBackForwardNavigationGestures() const override { return swipe_; }
  void markAsPopup() override {
    popup_ = true;
    sendToPage(webprocess::kPopupMessage);
  }

  // A top document of this view told what it did.
  void addIntent(const SecurityOrigin& origin, const json& body) { intents_.add(origin, body, g_get_monotonic_time()); }

  // The main-frame gate stopped a load of this view in the web process.
  void gateStopped(const std::string& url, const std::string& method) {
    gateStopped_ = current_;
    webkit_web_view_stop_loading(view_);
    if (startDelivered_ && !ended_) {
      // The start went out already (a redirect): end it as cancelled.
      NavigationError e;
      e.kind = NavigationError::Kind::Cancelled;
      e.urlErrorCode = -999;
      e.failingURL = url;
      ended_ = true;
      if (navigation_) navigation_->didFailProvisionalNavigation(*this, current_, e);
    }
    ended_ = true;
    if (popup_ || !gated_) {
      // A popup's page that moved to a new process before it was marked there,
      // or a view that has no gate: mark it and load the URL again.
      sendToPage(popup_ ? webprocess::kPopupMessage : webprocess::kUngatedMessage);
      webkit_web_view_load_uri(view_, url.c_str());
      return;
    }
    NavigationAction action;
    for (auto it = allowed_.rbegin(); it != allowed_.rend(); ++it) {
      if (sameURL(it->url, url)) {
        action = *it;
        allowed_.erase(std::next(it).base());
        break;
      }
    }
    action.url = url;
    action.httpMethod = method;
    action.targetFrame = TargetFrame::MainFrame;
    action.stoppedByGate = true;
    if (navigation_) navigation_->decidePolicyForNavigationAction(*this, action, [](NavigationActionPolicy) {});
  }

 private:
  using Intent = IntentStore::Intent;
  std::optional<Intent> takeIntent(const std::string& kind, const std::optional<std::string>& url, bool keep = false) {
    return intents_.take(kind, url, g_get_monotonic_time(), keep);
  }
  static std::string factText(const Intent& i, const char* name) {
    auto it = i.facts.find(name);
    return it != i.facts.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  static FrameInfo topFrame(const Intent& i) { return FrameInfo{true, i.origin}; }

  // Fills the target and source of a navigation action from what is known.
  void inferFrames(NavigationAction& a, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      a.targetFrame = TargetFrame::NewWindow;
      if (auto i = takeIntent("link", a.url, true)) a.sourceFrame = topFrame(*i);
      else if (auto o = takeIntent("open", a.url, true)) a.sourceFrame = topFrame(*o);
      return;
    }
    if (ownLoad_ && sameURL(*ownLoad_, a.url)) {
      ownLoad_.reset();
      a.targetFrame = TargetFrame::MainFrame;
      return;
    }
    if (a.navigationType == NavigationType::Reload || a.navigationType == NavigationType::BackForward) {
      a.targetFrame = TargetFrame::MainFrame;
      return;
    }
    std::optional<Intent> intent;
    if (a.navigationType == NavigationType::LinkActivated) intent = takeIntent("link", a.url);
    if (a.navigationType == NavigationType::FormSubmitted || a.navigationType == NavigationType::FormResubmitted) {
      intent = takeIntent("form", a.url);
    }
    if (!intent) return;
    a.sourceFrame = topFrame(*intent);
    if (selfTarget(factText(*intent, "target"))) a.targetFrame = TargetFrame::MainFrame;
  }

  void sendToPage(const char* name) {
    webkit_web_view_send_message_to_page(view_, webkit_user_message_new(name, nullptr), nullptr, nullptr, nullptr);
  }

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

  // WebKit reports a main-frame start before the gate has seen the request; the
  // start goes out only once the load is known to go ahead.
  void deliverStart() {
    if (startDelivered_ || gateStopped_ == current_) return;
    startDelivered_ = true;
    if (navigation_) navigation_->didStartProvisionalNavigation(*this, current_);
  }

  void fail(const char* uri, const GError* error, std::optional<int> code = std::nullopt) {
    if (gateStopped_ == current_ && current_ != 0) {
      ended_ = true;
      return;
    }
    deliverStart();
    ended_ = true;
    if (timeoutFor_ == current_) cancelTimeout();
    NavigationError e;
    if (error) {
      e.domain = g_quark_to_string(error->domain);
      e.code = error->code;
      e.message = error->message;
    }
    e.failingURL = uri ? uri : "";
    e.urlErrorCode = code ? code : urlErrorCodeOf(error);
    if (timedOut_ == current_ && current_ != 0) {
      e.kind = NavigationError::Kind::TimedOut;
      e.message = "The request timed out.";
      e.urlErrorCode = -1001;
    } else if (e.urlErrorCode == -999) {
      e.kind = NavigationError::Kind::Cancelled;
    } else if (error && error->domain == WEBKIT_NETWORK_ERROR) {
      e.kind = NavigationError::Kind::Network;
    } else if (error && error->domain == WEBKIT_POLICY_ERROR) {
      e.kind = NavigationError::Kind::Policy;
    } else if (e.urlErrorCode) {
      e.kind = NavigationError::Kind::Network;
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
        self->startDelivered_ = false;
        break;
      case WEBKIT_LOAD_REDIRECTED: self->deliverStart(); break;
      case WEBKIT_LOAD_COMMITTED:
        self->deliverStart();
        self->committed_ = true;
        if (const char* uri = webkit_web_view_get_uri(self->view_)) self->shownURL_ = uri;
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
  static gboolean onTlsFailed(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<WebKitWebViewImpl*>(data);
    GError* error = g_error_new_literal(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "The certificate is not trusted.");
    if (!self->ended_) self->fail(uri, error, -1202);
    g_error_free(error);
    return TRUE;
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* self = static_cast<WebKitWebViewImpl*>(data);
    // A popup marks its page before it answers: the mark reaches the web
    // process before the load's request does.
    if (self->popup_) self->sendToPage(webprocess::kPopupMessage);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* d = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      bool mainResource = webkit_response_policy_decision_is_main_frame_main_resource(d);
      if (mainResource) self->deliverStart();
      if (!self->navigation_) return FALSE;
      WebKitURIResponse* r = webkit_response_policy_decision_get_response(d);
      NavigationResponse response;
      if (const char* uri = webkit_uri_response_get_uri(r)) response.url = uri;
      if (const char* mime = webkit_uri_response_get_mime_type(r)) response.mimeType = mime;
      response.isHTTP = isHttpURL(response.url);
      response.statusCode = static_cast<int>(webkit_uri_response_get_status_code(r));
      if (SoupMessageHeaders* h = webkit_uri_response_get_http_headers(r)) {
        if (const char* cd = soup_message_headers_get_one(h, "Content-Disposition")) response.contentDisposition = cd;
      }
      response.isForMainFrame = mainResource;
      response.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(d);
      g_object_ref(decision);
      auto once = std::make_shared<bool>(false);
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
    if (!self->navigation_) return FALSE;
    auto* d = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    NavigationAction action = actionOf(webkit_navigation_policy_decision_get_navigation_action(d));
    self->inferFrames(action, type);
    std::weak_ptr<WebKitWebViewImpl> weak = self->weak_from_this();
    g_object_ref(decision);
    auto once = std::make_shared<bool>(false);
    self->navigation_->decidePolicyForNavigationAction(
        *self, action, [decision, once, weak, action](NavigationActionPolicy p) {
          if (*once) return;
          *once = true;
          auto self = weak.lock();
          if (p == NavigationActionPolicy::Allow) {
            // An unknown target that goes ahead may meet the gate: it then needs these facts.
            if (self && action.targetFrame == TargetFrame::Unknown && isHttpURL(action.url)) {
              self->allowed_.push_back(action);
              if (self->allowed_.size() > 8) self->allowed_.erase(self->allowed_.begin());
            }
            webkit_policy_decision_use(decision);
          } else if (p == NavigationActionPolicy::Download) {
            webkit_policy_decision_download(decision);
          } else {
            webkit_policy_decision_ignore(decision);
            if (self && action.targetFrame == TargetFrame::MainFrame) self->expected_ = 0;
          }
          g_object_unref(decision);
        });
    return TRUE;
  }

  static void onDownload(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<WebKitWebViewImpl*>(data);
    if (webkit_download_get_web_view(download) != self->view_) return;
    auto d = std::make_shared<WebKitDownloadImpl>(download);
    if (self->navigation_) self->navigation_->didBecomeDownload(*self, d);
    else d->cancel();
  }

  // A panel answered during the signal is answered in place; a later answer
  // closes the dialog that was kept for it.
  struct PendingDialog {
    WebKitScriptDialog* dialog = nullptr;
    bool inSignal = true;
    std::optional<bool> answer;
  };
  static void answerDialog(const std::shared_ptr<PendingDialog>& p, bool ok) {
    if (p->answer) return;
    p->answer = ok;
    if (p->inSignal) return;
    if (webkit_script_dialog_get_dialog_type(p->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(p->dialog, ok);
    }
    webkit_script_dialog_close(p->dialog);
    webkit_script_dialog_unref(p->dialog);
  }

  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebKitWebViewImpl*>(data);
    std::string message = webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      // The page may go, as with no panel at all.
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return TRUE;
    }
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      return TRUE;  // a prompt gets no text panel: it answers null
    }
    bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
    std::optional<FrameInfo> frame;
    if (auto i = self->takeIntent(alert ? "alert" : "confirm", std::nullopt)) frame = topFrame(*i);
    auto pending = std::make_shared<PendingDialog>();
    pending->dialog = dialog;
    if (!self->ui_) {
      answerDialog(pending, false);
    } else if (alert) {
      self->ui_->runJavaScriptAlertPanel(*self, message, frame, [pending] { answerDialog(pending, true); });
    } else {
      self->ui_->runJavaScriptConfirmPanel(*self, message, frame, [pending](bool ok) { answerDialog(pending, ok); });
    }
    pending->inSignal = false;
    if (pending->answer) {
      if (!alert) webkit_script_dialog_confirm_set_confirmed(dialog, *pending->answer);
      return TRUE;
    }
    webkit_script_dialog_ref(dialog);
    return TRUE;
  }

  // Camera and microphone requests name no frame or origin: the top
  // document's getUserMedia intent is the only proof of who asked.
  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<WebKitWebViewImpl*>(data);
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    if (webkit_user_media_permission_is_for_display_device(media) || (!audio && !video) || !self->ui_) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    MediaCaptureRequest r;
    r.type = audio && video ? MediaCaptureType::cameraAndMicrophone
                            : (audio ? MediaCaptureType::microphone : MediaCaptureType::camera);
    if (auto i = self->takeIntent("getUserMedia", std::nullopt)) {
      auto flag = [&](const char* name) {
        auto it = i->facts.find(name);
        return it != i->facts.end() && it->is_boolean() && it->get<bool>();
      };
      if (flag("audio") == audio && flag("video") == video) {
        r.frame = topFrame(*i);
        r.requestingOrigin = i->origin;
      }
    }
    auto* held = WEBKIT_PERMISSION_REQUEST(g_object_ref(request));
    auto answered = std::make_shared<bool>(false);
    self->ui_->requestMediaCapturePermission(*self, r, [held, answered](bool grant) {
      if (*answered) return;
      *answered = true;
      if (grant) {
        webkit_permission_request_allow(held);
      } else {
        webkit_permission_request_deny(held);
      }
      g_object_unref(held);
    });
    return TRUE;
  }

  static gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<WebKitWebViewImpl*>(data);
    OpenPanelParameters params{static_cast<bool>(webkit_file_chooser_request_get_select_multiple(request))};
    if (!self->ui_ || !self->ui_->runOpenPanel(*self, params)) {
      webkit_file_chooser_request_cancel(request);
      return TRUE;
    }
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(self->view_));
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), params.allowsMultipleSelection);
    g_object_set_data_full(G_OBJECT(chooser), "request", g_object_ref(request), g_object_unref);
    g_signal_connect(chooser, "response", G_CALLBACK(onFileChosen), nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;
  }
  static void onFileChosen(GtkNativeDialog* chooser, int response, gpointer) {
    auto* request = static_cast<WebKitFileChooserRequest*>(g_object_get_data(G_OBJECT(chooser), "request"));
    if (response == GTK_RESPONSE_ACCEPT) {
      GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser));
      std::vector<std::string> paths;
      for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
        GFile* file = G_FILE(g_list_model_get_item(files, i));
        if (char* path = g_file_get_path(file)) {
          paths.emplace_back(path);
          g_free(path);
        }
        g_object_unref(file);
      }
      g_object_unref(files);
      std::vector<const char*> list;
      for (const auto& p : paths) list.push_back(p.c_str());
      list.push_back(nullptr);
      webkit_file_chooser_request_select_files(request, list.data());
    } else {
      webkit_file_chooser_request_cancel(request);
    }
    g_object_unref(chooser);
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
  bool gated_;
  bool popup_ = false;
  WebKitNetworkSession* session_ = nullptr;
  gulong downloadSignal_ = 0;
  NavigationDelegate* navigation_ = nullptr;
  UIDelegate* ui_ = nullptr;
  bool swipe_ = false;
  std::uint64_t pageId_ = 0;
  IntentStore intents_;
  std::optional<std::string> ownLoad_;
  std::optional<std::string> shownURL_;  // of the last committed document
  std::vector<NavigationAction> allowed_;
  NavigationId lastId_ = 0;
  NavigationId expected_ = 0;
  NavigationId current_ = 0;
  NavigationId timeoutFor_ = 0;
  NavigationId timedOut_ = 0;
  NavigationId gateStopped_ = 0;
  bool committed_ = false;
  bool ended_ = false;
  bool startDelivered_ = false;
  guint timer_ = 0;
  // Views made for windows this page opened, kept until WebKit has taken them.
  std::shared_ptr<WebView> lastCreated_;
};

WebView* viewOfPage(std::uint64_t page) {
  auto& views = webRun().views;
  auto it = views.find(page);
  return it == views.end() ? nullptr : it->second;
}

void deliverIntent(std::uint64_t page, const SecurityOrigin& origin, const json& body) {
  auto& views = webRun().views;
  if (auto it = views.find(page); it != views.end()) it->second->addIntent(origin, body);
}

GtkWidget* WebKitWebViewImpl::onCreate(WebKitWebView*, WebKitNavigationAction* a, gpointer data) {
  auto* self = static_cast<WebKitWebViewImpl*>(data);
  if (!self->ui_) return nullptr;
  NavigationAction action = actionOf(a);
  action.targetFrame = TargetFrame::NewWindow;
  // window.open() without a URL asks for an empty one: the engine's blank page.
  std::string asked = action.url;
  if (auto o = self->takeIntent("open", asked)) action.sourceFrame = topFrame(*o);
  else if (auto l = self->takeIntent("link", asked)) action.sourceFrame = topFrame(*l);
  if (action.url.empty()) action.url = "about:blank";
  auto created = self->ui_->createWebView(*self, action);
  auto* impl = dynamic_cast<WebKitWebViewImpl*>(created.get());
  if (!impl) return nullptr;
  self->lastCreated_ = created;
  return GTK_WIDGET(impl->webkitView());
}

// The UI end of the main-frame gate: a document request that the main-frame
// rules would not simply allow, rewritten by the extension. It never loads.
void onGateRequest(WebKitURISchemeRequest* request, gpointer) {
  GError* stop = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "Stopped by the app.");
  std::string secret, method, target;
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_QUERY, nullptr)) {
    if (const char* query = g_uri_get_query(uri)) {
      if (GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
        auto get = [&](const char* k) {
          auto* v = static_cast<const char*>(g_hash_table_lookup(params, k));
          return std::string(v ? v : "");
        };
        secret = get("s");
        method = get("m");
        target = get("u");
        g_hash_table_unref(params);
      }
    }
    g_uri_unref(uri);
  }
  const std::string& expected = webRun().gateSecret;
  bool genuine = secret.size() == expected.size() && !target.empty();
  unsigned char diff = 0;
  for (std::size_t i = 0; genuine && i < secret.size(); ++i) diff |= static_cast<unsigned char>(secret[i] ^ expected[i]);
  genuine = genuine && diff == 0;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  webkit_uri_scheme_request_finish_error(request, stop);
  g_error_free(stop);
  if (!genuine || !view) return;  // a page's own request of the scheme: refused, nothing else
  auto& widgets = webRun().byWidget;
  auto it = widgets.find(view);
  if (it != widgets.end()) {
    it->second->gateStopped(target, method);
    return;
  }
  // A view that is none of the app's (the sign-in window's): the gate is not
  // for it. Its page is told so, and the load goes again.
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(webprocess::kUngatedMessage, nullptr), nullptr,
                                       nullptr, nullptr);
  webkit_web_view_load_uri(view, target.c_str());
}

// The sign-in window's own browser data: kept across runs, apart from the app
// page's store, in owner-only folders.
WebKitNetworkSession* signInNetworkSession() {
  static WebKitNetworkSession* session = [] {
    std::string data = userDataDirectory() + "/Velmiro/SignIn";
    std::string cache = std::string(g_get_user_cache_dir()) + "/Velmiro/SignIn";
    try {
      ensurePrivateDirectory(data);
      ensurePrivateDirectory(cache);
    } catch (const PathError&) {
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

class WebKitAuthenticationSession final : public WebAuthenticationSession {
 public:
  WebKitAuthenticationSession(std::string url, std::string callbackScheme, GtkWidget* anchor, Completion completion)
      : url_(std::move(url)), scheme_(std::move(callbackScheme)), anchor_(anchor), completion_(std::move(completion)) {
    for (char& c : scheme_) c = static_cast<char>(g_ascii_tolower(c));
  }
  ~WebKitAuthenticationSession() override { teardown(); }

  bool start() override {
    if (window_) return false;
    GtkRoot* root = anchor_ ? gtk_widget_get_root(anchor_) : nullptr;
    window_ = gtk_window_new();
    if (!window_) return false;
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), "Sign In");
    gtk_window_set_default_size(GTK_WINDOW(window_), 520, 680);
    if (GTK_IS_WINDOW(root)) gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(root));
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window_), TRUE);
    // An unrelated view with an empty content manager: no app script or handler.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", signInNetworkSession(),
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
    webkit_web_view_load_uri(view_, url_.c_str());
    gtk_window_present(GTK_WINDOW(window_));
    return true;
  }

  void cancel() override {
    completion_ = nullptr;
    teardown();
  }

  WebKitWebView* view() const { return view_; }

 private:
  void finish(std::optional<std::string> url, std::optional<int> code) {
    auto completion = std::exchange(completion_, nullptr);
    if (window_) gtk_widget_set_visible(window_, FALSE);
    if (completion) completion(std::move(url), code);
  }
  void teardown() {
    if (view_) {
      g_signal_handlers_disconnect_by_data(view_, this);
      webkit_web_view_stop_loading(view_);
      view_ = nullptr;
    }
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_window_destroy(GTK_WINDOW(window_));
      g_object_unref(window_);
      window_ = nullptr;
    }
  }

  // A navigation or redirect to the callback scheme ends the session; it never loads.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* self = static_cast<WebKitAuthenticationSession*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string scheme = uri ? std::string(uri).substr(0, std::string(uri).find(':')) : "";
    for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    if (!uri || scheme != self->scheme_) {
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The sheet has one page: a new window's page opens in it.
        if (uri) webkit_web_view_load_uri(self->view_, uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    self->finish(std::string(uri), std::nullopt);
    return TRUE;
  }
  static gboolean onCloseRequest(GtkWindow*, gpointer data) {
    auto* self = static_cast<WebKitAuthenticationSession*>(data);
    self->finish(std::nullopt, kCancelled);
    return TRUE;  // the owner drops the session, which destroys the window
  }

  std::string url_;
  std::string scheme_;
  GtkWidget* anchor_;
  Completion completion_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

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
    if (c.mediaStreamEnabled) {
      webkit_settings_set_enable_media_stream(settings, TRUE);
      webkit_settings_set_enable_webrtc(settings, TRUE);
    }
    if (c.mockCaptureDevices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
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
    // The gate's rules go to every web process started from now on.
    if (c.mainFrameGate) webRun().gate = c.mainFrameGate;
    return std::make_shared<WebKitWebViewImpl>(view, controller, std::move(cookies), c.mainFrameGate.has_value());
  }

  std::shared_ptr<WebView> makeRelatedWebView(WebView& parent) override {
    auto* p = dynamic_cast<WebKitWebViewImpl*>(&parent);
    if (!p) return nullptr;
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", p->webkitView(), nullptr));
    return std::make_shared<WebKitWebViewImpl>(view, p->controller(), p->httpCookieStore(), p->gated());
  }

  std::shared_ptr<HttpCookieStore> defaultHttpCookieStore() override { return persistentCookieStore(); }

  std::unique_ptr<WebAuthenticationSession> makeAuthenticationSession(
      const std::string& url, const std::string& callbackScheme, WebView& anchor,
      WebAuthenticationSession::Completion completion) override {
    if (!isHttpURL(url)) return nullptr;
    auto* widget = static_cast<GtkWidget*>(anchor.nativeWidget());
    return std::make_unique<WebKitAuthenticationSession>(url, callbackScheme, widget, std::move(completion));
  }
};

}  // namespace

std::unique_ptr<WebPlatform> makeWebKitPlatform() { return std::make_unique<WebKitPlatform>(); }

}  // namespace velmiro::platform
