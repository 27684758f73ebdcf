// One download of a view. WebKit asks for the destination once the response is
// there and waits for it when the handler returns TRUE; it writes straight to
// the path given. "finished" follows "failed" too, so a failed download
// reports only the failure; a "finished" short of the announced length is one.
#include <sys/stat.h>

#include "platform/web/webkit_internal.h"

namespace velmiro::platform::webkit {
namespace {

class WebKitDownloadImpl final : public Download {
 public:
  explicit WebKitDownloadImpl(WebKitDownload* d) : download_(GRef<WebKitDownload>::share(d)) {
    signals_.emplace_back(d, "decide-destination", G_CALLBACK(onDecideDestination), this);
    signals_.emplace_back(d, "created-destination", G_CALLBACK(onCreatedDestination), this);
    signals_.emplace_back(d, "failed", G_CALLBACK(onFailed), this);
    signals_.emplace_back(d, "finished", G_CALLBACK(onFinished), this);
  }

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

  // The engine makes its files with the process's umask; a download's data is
  // the user's alone until the app moves it into place. It writes into the
  // destination's name with ".wkdownload" added and renames that at the end.
  static void onCreatedDestination(WebKitDownload*, const char* destination, gpointer) {
    if (!destination) return;
    GOwned<char, g_free> path(g_filename_from_uri(destination, nullptr, nullptr));
    std::string file = path ? path.get() : destination;
    for (const std::string& name : {file, file + ".wkdownload"}) ::chmod(name.c_str(), 0600);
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

  // The engine reports a body cut short (the connection closed before the
  // announced length arrived) as finished: that is a failure, the data is not whole.
  static bool cutShort(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return false;
    // The announced length is of the encoded body when there is an encoding.
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
    guint64 announced = webkit_uri_response_get_content_length(response);
    // Unknown lengths come as 0 or as -1 made unsigned.
    if (announced == 0 || announced == G_MAXUINT64) return false;
    return webkit_download_get_received_data_length(download) < announced;
  }

  static void onFinished(WebKitDownload* download, gpointer data) {
    auto* self = static_cast<WebKitDownloadImpl*>(data);
    if (self->ended_) return;
    self->ended_ = true;
    if (cutShort(download)) {
      NavigationError e;
      e.kind = NavigationError::Kind::Network;
      e.urlErrorCode = -1005;  // the connection was lost
      e.message = "The download ended before all of its data arrived.";
      e.failingURL = self->url();
      if (self->delegate_) self->delegate_->downloadDidFail(*self, e);
      return;
    }
    if (self->delegate_) self->delegate_->downloadDidFinish(*self);
  }

  GRef<WebKitDownload> download_;
  // After the download, so that they end before its reference goes.
  std::vector<ScopedSignal> signals_;
  DownloadDelegate* delegate_ = nullptr;
  bool ended_ = false;
};

}  // namespace

std::shared_ptr<Download> makeWebKitDownload(WebKitDownload* download) {
  return std::make_shared<WebKitDownloadImpl>(download);
}

}  // namespace velmiro::platform::webkit
