// What the page of a web view asks the UI: windows it opens and closes, alert
// and confirm panels, camera and microphone, files to upload, and downloads.
// Each request names no frame or origin; the top document's intent of the
// same kind is the only proof of who asked.
#include "platform/web/webkit_internal.h"

namespace velmiro::platform::webkit {
namespace {

using ScriptDialogPtr = GOwned<WebKitScriptDialog, webkit_script_dialog_unref>;

// A panel answered during the signal is answered in place; a later answer
// closes the dialog that was kept for it.
struct PendingDialog {
  WebKitScriptDialog* dialog = nullptr;
  bool inSignal = true;
  std::optional<bool> answer;
  std::optional<std::string> text;  // a prompt's answer; none answers null
  ScriptDialogPtr kept;  // once the signal returned unanswered
};

// What the dialog gives the page: confirm's choice, prompt's text (a prompt
// whose text is never set answers null).
void setAnswer(WebKitScriptDialog* dialog, const PendingDialog& p) {
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, p.answer.value_or(false));
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && p.text) webkit_script_dialog_prompt_set_text(dialog, p.text->c_str());
}

void answerDialog(const std::shared_ptr<PendingDialog>& p, bool ok, std::optional<std::string> text = std::nullopt) {
  if (p->answer) return;
  p->answer = ok;
  p->text = std::move(text);
  if (p->inSignal) return;
  setAnswer(p->dialog, *p);
  webkit_script_dialog_close(p->dialog);
  p->kept.reset();
}

void onFileChosen(GtkNativeDialog* dialog, int response, gpointer) {
  // The chooser's own reference, taken when it was made.
  auto chooser = GRef<GtkNativeDialog>::adopt(dialog);
  auto* request = static_cast<WebKitFileChooserRequest*>(g_object_get_data(G_OBJECT(dialog), "request"));
  if (response != GTK_RESPONSE_ACCEPT) {
    webkit_file_chooser_request_cancel(request);
    return;
  }
  auto files = GRef<GListModel>::adopt(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
  std::vector<std::string> paths;
  for (guint i = 0; i < g_list_model_get_n_items(files.get()); ++i) {
    auto file = GRef<GFile>::adopt(G_FILE(g_list_model_get_item(files.get(), i)));
    if (GCharPtr path{g_file_get_path(file.get())}) paths.emplace_back(path.get());
  }
  std::vector<const char*> list;
  for (const auto& p : paths) list.push_back(p.c_str());
  list.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, list.data());
}

}  // namespace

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

void WebKitWebViewImpl::onClose(WebKitWebView*, gpointer data) {
  auto* self = static_cast<WebKitWebViewImpl*>(data);
  if (self->ui_) self->ui_->webViewDidClose(*self);
}

gboolean WebKitWebViewImpl::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<WebKitWebViewImpl*>(data);
  std::string message = webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // The page may go, as with no panel at all.
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
      type != WEBKIT_SCRIPT_DIALOG_PROMPT) {
    return TRUE;
  }
  bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  bool prompt = type == WEBKIT_SCRIPT_DIALOG_PROMPT;
  std::optional<FrameInfo> frame;
  if (auto i = self->takeIntent(alert ? "alert" : prompt ? "prompt" : "confirm", std::nullopt)) frame = topFrame(*i);
  auto pending = std::make_shared<PendingDialog>();
  pending->dialog = dialog;
  if (!self->ui_) {
    answerDialog(pending, false);
  } else if (alert) {
    self->ui_->runJavaScriptAlertPanel(*self, message, frame, [pending] { answerDialog(pending, true); });
  } else if (prompt) {
    const char* given = webkit_script_dialog_prompt_get_default_text(dialog);
    self->ui_->runJavaScriptTextInputPanel(*self, message, given ? given : "", frame,
                                           [pending](std::optional<std::string> text) {
                                             bool ok = text.has_value();
                                             answerDialog(pending, ok, std::move(text));
                                           });
  } else {
    self->ui_->runJavaScriptConfirmPanel(*self, message, frame, [pending](bool ok) { answerDialog(pending, ok); });
  }
  pending->inSignal = false;
  if (pending->answer) {
    setAnswer(dialog, *pending);
    return TRUE;
  }
  pending->kept.reset(webkit_script_dialog_ref(dialog));
  return TRUE;
}

// Camera and microphone requests name no frame or origin: the top
// document's getUserMedia intent is the only proof of who asked.
gboolean WebKitWebViewImpl::onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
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
  // The first answer takes the request; a later one finds it gone.
  auto held = std::make_shared<GRef<WebKitPermissionRequest>>(GRef<WebKitPermissionRequest>::share(request));
  self->ui_->requestMediaCapturePermission(*self, r, [held](bool grant) {
    auto answered = std::exchange(*held, nullptr);
    if (!answered) return;
    if (grant) {
      webkit_permission_request_allow(answered.get());
    } else {
      webkit_permission_request_deny(answered.get());
    }
  });
  return TRUE;
}

gboolean WebKitWebViewImpl::onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* self = static_cast<WebKitWebViewImpl*>(data);
  OpenPanelParameters params{static_cast<bool>(webkit_file_chooser_request_get_select_multiple(request))};
  if (!self->ui_ || !self->ui_->runOpenPanel(*self, params)) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(self->view_.get()));
  // Owned until its response (onFileChosen), which also holds the request.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      nullptr, GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), params.allowsMultipleSelection);
  g_object_set_data_full(G_OBJECT(chooser), "request", g_object_ref(request), g_object_unref);
  g_signal_connect(chooser, "response", G_CALLBACK(onFileChosen), nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

void WebKitWebViewImpl::onDownload(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<WebKitWebViewImpl*>(data);
  if (webkit_download_get_web_view(download) != self->view_.get()) return;
  auto d = makeWebKitDownload(download);
  if (self->navigation_) self->navigation_->didBecomeDownload(*self, d);
  else d->cancel();
}

}  // namespace velmiro::platform::webkit
