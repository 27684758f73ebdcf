// One download of a view. WebKit asks for the destination once the response is
// there and waits for it when the handler returns TRUE; it writes straight to
// the path given. "finished" follows "failed" too, so a failed download
// reports only the failure.
#include "platform/web/webkit_internal.h"

namespace velmiro::platform::webkit {
namespace {

class WebKitDownloadImpl final : public Download {
 public:
  explicit WebKitDownloadImpl(WebKitDownload* d) : download_(GRef<WebKitDownload>::share(d)) {
    g_signal_connect(d, "decide-destination", G_CALLBACK(onDecideDestination), this);
    g_signal_connect(d, "failed", G_CALLBACK(onFailed), this);
    g_signal_connect(d, "finished", G_CALLBACK(onFinished), this);
  }
  ~WebKitDownloadImpl() override { g_signal_handlers_disconnect_by_data(download_.get(), this); }

  std::string url() const override {
    WebKitURIRequest* r = webkit_download_get_request(download_.get());
    const char* uri = r ? webkit_uri_request_get_uri(r) : nullptr;
    return uri ? uri : "";
  }
  void cancel() override {
    if (!ended_) webkit_download_cancel(download_.get());
  }
  void setDelegate(DownloadDelegate* delegate) override { delegate_ = delegate; }

 private:
  static gboolean onDecideDestination(WebKitDownload* download, const char* suggested, gpointer data) {
    auto* self = static_cast<WebKitDownloadImpl*>(data);
    if (!self->delegate_) {
      webkit_download_cancel(download);
      return TRUE;
    }
    // The answer may come after this object is gone: it holds the download
    // itself, and the first answer takes it.
    auto held = std::make_shared<GRef<WebKitDownload>>(GRef<WebKitDownload>::share(download));
    auto completion = [held](std::optional<std::string> path) {
      auto answered = std::exchange(*held, nullptr);
      if (!answered) return;
      if (path) {
        webkit_download_set_destination(answered.get(), path->c_str());
      } else {
        webkit_download_cancel(answered.get());
      }
    };
    self->delegate_->decideDestination(*self, suggested ? suggested : "", completion);
    return TRUE;
  }

  static void onFailed(WebKitDownload*, GError* error, gpointer data) {
    auto* self = static_cast<WebKitDownloadImpl*>(data);
    if (self->ended_) return;
    self->ended_ = true;
    NavigationError e = errorOf(error);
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

  GRef<WebKitDownload> download_;
  DownloadDelegate* delegate_ = nullptr;
  bool ended_ = false;
};

}  // namespace

std::shared_ptr<Download> makeWebKitDownload(WebKitDownload* download) {
  return std::make_shared<WebKitDownloadImpl>(download);
}

}  // namespace velmiro::platform::webkit
