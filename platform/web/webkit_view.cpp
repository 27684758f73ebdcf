// The web view on WebKitGTK: its construction and the calls the app makes of
// it (loads, scripts, zoom, capture state, the popup mark), and which page id
// it has in the run. Its load lifecycle is in webkit_view_loads.cpp, the
// page's requests to the UI in webkit_view_requests.cpp.
#include "platform/web/web_process_protocol.h"
#include "platform/web/webkit_internal.h"

namespace velmiro::platform::webkit {
namespace {

using ScriptCompletion = std::function<void(ScriptResult)>;

WebKitMediaCaptureState engineCaptureState(MediaCaptureState s) {
  switch (s) {
    case MediaCaptureState::none: return WEBKIT_MEDIA_CAPTURE_STATE_NONE;
    case MediaCaptureState::active: return WEBKIT_MEDIA_CAPTURE_STATE_ACTIVE;
    case MediaCaptureState::muted: return WEBKIT_MEDIA_CAPTURE_STATE_MUTED;
  }
  return WEBKIT_MEDIA_CAPTURE_STATE_NONE;
}

MediaCaptureState captureStateOf(WebKitMediaCaptureState s) {
  if (s == WEBKIT_MEDIA_CAPTURE_STATE_ACTIVE) return MediaCaptureState::active;
  if (s == WEBKIT_MEDIA_CAPTURE_STATE_MUTED) return MediaCaptureState::muted;
  return MediaCaptureState::none;
}

ScriptResult resultOf(GObject* source, GAsyncResult* res, bool async) {
  GErrorSlot error;
  auto value = GRef<JSCValue>::adopt(
      async ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, error.out())
            : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, error.out()));
  ScriptResult out;
  if (error) {
    out.error = error.message();
  } else {
    out.value = jsonOf(value.get());
  }
  return out;
}

void finishScript(GObject* source, GAsyncResult* res, gpointer data, bool async) {
  std::unique_ptr<ScriptCompletion> completion(static_cast<ScriptCompletion*>(data));
  ScriptResult r = resultOf(source, res, async);
  if (*completion) (*completion)(std::move(r));
}

}  // namespace

WebKitWebViewImpl::WebKitWebViewImpl(WebKitWebView* view, std::shared_ptr<WebKitContentController> controller,
                                     std::shared_ptr<HttpCookieStore> cookies, bool gated)
    : controller_(std::move(controller)),
      cookies_(std::move(cookies)),
      gated_(gated),
      view_(GRef<WebKitWebView>::sink(view)),
      session_(GRef<WebKitNetworkSession>::share(webkit_web_view_get_network_session(view))) {
  controller_->setOwner(this);
  webRun().byWidget[view_.get()] = this;
  const std::pair<const char*, GCallback> signals[] = {
      {"load-changed", G_CALLBACK(onLoadChanged)},
      {"load-failed", G_CALLBACK(onLoadFailed)},
      {"load-failed-with-tls-errors", G_CALLBACK(onTlsFailed)},
      {"decide-policy", G_CALLBACK(onDecidePolicy)},
      {"web-process-terminated", G_CALLBACK(onTerminated)},
      {"create", G_CALLBACK(onCreate)},
      {"close", G_CALLBACK(onClose)},
      {"notify::page-id", G_CALLBACK(onPageId)},
      {"user-message-received", G_CALLBACK(onUserMessage)},
      {"script-dialog", G_CALLBACK(onScriptDialog)},
      {"run-file-chooser", G_CALLBACK(onFileChooser)},
      {"permission-request", G_CALLBACK(onPermissionRequest)},
  };
  for (const auto& [name, handler] : signals) viewSignals_.emplace_back(view_.get(), name, handler, this);
  installEditingActions();
  if (session_) downloadSignal_ = ScopedSignal(session_.get(), "download-started", G_CALLBACK(onDownload), this);
  trackPage();
}

WebKitWebViewImpl::~WebKitWebViewImpl() {
  untrackPage();
  webRun().byWidget.erase(view_.get());
  cancelTimeout();
  controller_->forgetOwner(this);
  viewSignals_.clear();
  for (auto& signal : seatSignals_) signal.reset();
}

void WebKitWebViewImpl::reload() { webkit_web_view_reload(view_.get()); }
void WebKitWebViewImpl::goBack() { webkit_web_view_go_back(view_.get()); }
void WebKitWebViewImpl::goForward() { webkit_web_view_go_forward(view_.get()); }
double WebKitWebViewImpl::pageZoom() const { return webkit_web_view_get_zoom_level(view_.get()); }
void WebKitWebViewImpl::setPageZoom(double zoom) { webkit_web_view_set_zoom_level(view_.get(), zoom); }

// The app's Edit menu reaches a focused view through these actions (the view
// keeps some keys, Ctrl+C among them, for itself).
void WebKitWebViewImpl::installEditingActions() {
  static const std::pair<const char*, const char*> commands[] = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  auto group = GRef<GSimpleActionGroup>::adopt(g_simple_action_group_new());
  for (const auto& [name, command] : commands) {
    auto action = GRef<GSimpleAction>::adopt(g_simple_action_new(name, nullptr));
    g_object_set_data(G_OBJECT(action.get()), "velmiro-command", const_cast<char*>(command));
    g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer data) {
                       auto* cmd = static_cast<const char*>(g_object_get_data(G_OBJECT(a), "velmiro-command"));
                       webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(data), cmd);
                     }),
                     view_.get());
    g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(action.get()));
  }
  gtk_widget_insert_action_group(GTK_WIDGET(view_.get()), "velmiro-edit", G_ACTION_GROUP(group.get()));
}

std::optional<std::string> WebKitWebViewImpl::url() const {
  // After the gate stopped a redirect the engine may still name the redirect's
  // target; the page shown is the one committed before.
  if (gateStopped_ != 0 && gateStopped_ == current_ && shownURL_) return shownURL_;
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

NavigationId WebKitWebViewImpl::load(const URLRequest& request) {
  NavigationId id = expectNavigation(request.timeout);
  ownLoad_ = request.url;
  announceOwnLoad(request.url);
  auto r = GRef<WebKitURIRequest>::adopt(webkit_uri_request_new(request.url.c_str()));
  webkit_web_view_load_request(view_.get(), r.get());
  return id;
}

// The web process holds a main-frame start of anything but a web page unless
// the view said it comes (the message goes before the load, on the same channel).
void WebKitWebViewImpl::announceOwnLoad(const std::string& url) {
  if (!gated_ || isHttpURL(url)) return;
  webkit_web_view_send_message_to_page(
      view_.get(), webkit_user_message_new(webprocess::kOwnLoadMessage, g_variant_new("(s)", url.c_str())), nullptr,
      nullptr, nullptr);
}

NavigationId WebKitWebViewImpl::loadHTMLString(const std::string& html, const std::string& baseURL) {
  NavigationId id = expectNavigation(std::chrono::milliseconds(0));
  sendToPage(webprocess::kAwaitDocumentMessage);
  announceOwnLoad(baseURL.empty() ? "about:blank" : baseURL);
  webkit_web_view_load_html(view_.get(), html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
  return id;
}

NavigationId WebKitWebViewImpl::loadSimulatedRequest(const URLRequest& request, const std::string& html) {
  NavigationId id = expectNavigation(std::chrono::milliseconds(0));
  ownLoad_ = request.url;
  sendToPage(webprocess::kAwaitDocumentMessage);
  announceOwnLoad(request.url);
  // The base must be the request's URL too: else the page's base is about:blank
  // and its relative requests go nowhere.
  webkit_web_view_load_alternate_html(view_.get(), html.c_str(), request.url.c_str(), request.url.c_str());
  return id;
}

void WebKitWebViewImpl::stopLoading() { webkit_web_view_stop_loading(view_.get()); }
bool WebKitWebViewImpl::isLoading() const { return webkit_web_view_is_loading(view_.get()); }

void WebKitWebViewImpl::evaluateJavaScript(const std::string& script, std::function<void(ScriptResult)> completion) {
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr, onScriptDone,
                                      new ScriptCompletion(std::move(completion)));
}

void WebKitWebViewImpl::callAsyncJavaScript(const std::string& body, const Json& arguments,
                                            std::function<void(ScriptResult)> completion) {
  GVariant* args = arguments.is_object() && !arguments.empty() ? variantOf(arguments) : nullptr;
  webkit_web_view_call_async_javascript_function(view_.get(), body.c_str(), -1, args, nullptr, nullptr, nullptr,
                                                 onAsyncScriptDone, new ScriptCompletion(std::move(completion)));
}

void WebKitWebViewImpl::onScriptDone(GObject* source, GAsyncResult* res, gpointer data) {
  finishScript(source, res, data, false);
}

void WebKitWebViewImpl::onAsyncScriptDone(GObject* source, GAsyncResult* res, gpointer data) {
  finishScript(source, res, data, true);
}

void WebKitWebViewImpl::setMicrophoneCaptureState(MediaCaptureState state) {
  webkit_web_view_set_microphone_capture_state(view_.get(), engineCaptureState(state));
}
void WebKitWebViewImpl::setCameraCaptureState(MediaCaptureState state) {
  webkit_web_view_set_camera_capture_state(view_.get(), engineCaptureState(state));
}
MediaCaptureState WebKitWebViewImpl::microphoneCaptureState() const {
  return captureStateOf(webkit_web_view_get_microphone_capture_state(view_.get()));
}
MediaCaptureState WebKitWebViewImpl::cameraCaptureState() const {
  return captureStateOf(webkit_web_view_get_camera_capture_state(view_.get()));
}

namespace {

// Whether a device of the seat can make the two-finger swipe: a touchpad or a
// touchscreen (a wheel's sideways turn never swipes).
bool seatCanSwipe(GdkSeat* seat) {
  if (!seat) return false;
  GList* devices = gdk_seat_get_devices(seat, GDK_SEAT_CAPABILITY_ALL);
  bool can = false;
  for (GList* d = devices; d && !can; d = d->next) {
    GdkInputSource source = gdk_device_get_source(GDK_DEVICE(d->data));
    can = source == GDK_SOURCE_TOUCHPAD || source == GDK_SOURCE_TOUCHSCREEN;
  }
  g_list_free(devices);
  return can;
}

}  // namespace

// WebKitGTK reads its two-finger swipe from the settings, and while it is on
// keeps a picture of every page left behind for the swipe back to show (a
// window's worth of pixels a load, kept with the history). On a seat without
// a device that can swipe, no swipe can ever come: it stays off there, until
// such a device appears.
void WebKitWebViewImpl::setAllowsBackForwardNavigationGestures(bool allowed) {
  swipe_ = allowed;
  if (!seat_) {
    if (GdkDisplay* display = gdk_display_get_default()) {
      seat_ = GRef<GdkSeat>::share(gdk_display_get_default_seat(display));
      if (seat_) {
        seatSignals_[0] = ScopedSignal(seat_.get(), "device-added", G_CALLBACK(onSeatDevices), this);
        seatSignals_[1] = ScopedSignal(seat_.get(), "device-removed", G_CALLBACK(onSeatDevices), this);
      }
    }
  }
  applySwipe();
}

void WebKitWebViewImpl::applySwipe() {
  WebKitSettings* s = webkit_web_view_get_settings(view_.get());
  webkit_settings_set_enable_back_forward_navigation_gestures(s, swipe_ && seatCanSwipe(seat_.get()));
}

void WebKitWebViewImpl::onSeatDevices(GdkSeat*, GdkDevice*, gpointer data) {
  static_cast<WebKitWebViewImpl*>(data)->applySwipe();
}

void WebKitWebViewImpl::markAsPopup() {
  popup_ = true;
  sendToPage(webprocess::kPopupMessage);
}

void WebKitWebViewImpl::addIntent(const SecurityOrigin& origin, const Json& body) {
  intents_.add(origin, body, g_get_monotonic_time());
}

std::optional<WebKitWebViewImpl::Intent> WebKitWebViewImpl::takeIntent(const std::string& kind,
                                                                       const std::optional<std::string>& url,
                                                                       bool keep) {
  return intents_.take(kind, url, g_get_monotonic_time(), keep);
}

void WebKitWebViewImpl::sendToPage(const char* name) {
  webkit_web_view_send_message_to_page(view_.get(), webkit_user_message_new(name, nullptr), nullptr, nullptr, nullptr);
}

// The page id changes when the engine moves the view to another web process.
void WebKitWebViewImpl::trackPage() {
  untrackPage();
  pageId_ = webkit_web_view_get_page_id(view_.get());
  if (pageId_) webRun().views[pageId_] = this;
}

void WebKitWebViewImpl::untrackPage() {
  auto& views = webRun().views;
  if (auto it = views.find(pageId_); it != views.end() && it->second == this) views.erase(it);
}

void WebKitWebViewImpl::onPageId(GObject*, GParamSpec*, gpointer data) {
  static_cast<WebKitWebViewImpl*>(data)->trackPage();
}

gboolean WebKitWebViewImpl::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* p = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, webprocess::kDocumentMessage) == 0) {
    if (!p || !g_variant_is_of_type(p, G_VARIANT_TYPE("(tt)"))) return TRUE;
    guint64 page = 0, serial = 0;
    g_variant_get(p, "(tt)", &page, &serial);
    webRun().document(page, serial);
    return TRUE;
  }
  if (g_strcmp0(name, webprocess::kHeldMessage) == 0) {
    if (!p || !g_variant_is_of_type(p, G_VARIANT_TYPE("(sb)"))) return TRUE;
    const char* url = nullptr;
    gboolean armed = FALSE;
    g_variant_get(p, "(&sb)", &url, &armed);
    static_cast<WebKitWebViewImpl*>(data)->mainFrameHeld(url, armed);
    return TRUE;
  }
  return FALSE;
}

}  // namespace velmiro::platform::webkit
