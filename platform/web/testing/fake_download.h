// A download for tests: the test plays the engine's side of it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/web/web.h"

namespace velmiro::platform {

class FakeDownload final : public Download {
 public:
  explicit FakeDownload(std::string url) : url_(std::move(url)) {}
  std::string url() const override { return url_; }
  void cancel() override {
    ++cancelCalls;
    if (ended) return;
    ended = true;
    NavigationError e;
    e.kind = NavigationError::Kind::Cancelled;
    e.urlErrorCode = -999;
    if (delegate) delegate->downloadDidFail(*this, e);
  }
  void setDelegate(DownloadDelegate* d) override { delegate = d; }

  // The engine asks for a destination; the answer lands in `destination`.
  void askDestination(const std::string& suggested) {
    if (!delegate) return;
    delegate->decideDestination(*this, suggested, [this](std::optional<std::string> path) {
      destinationAnswered = true;
      destination = std::move(path);
      if (!destination) cancel();
    });
  }
  void finish() {
    if (ended) return;
    ended = true;
    if (delegate) delegate->downloadDidFinish(*this);
  }
  void fail(int code = -1005) {
    if (ended) return;
    ended = true;
    NavigationError e;
    e.kind = NavigationError::Kind::Network;
    e.urlErrorCode = code;
    if (delegate) delegate->downloadDidFail(*this, e);
  }

  DownloadDelegate* delegate = nullptr;
  bool destinationAnswered = false;
  std::optional<std::string> destination;
  bool ended = false;
  int cancelCalls = 0;

 private:
  std::string url_;
};

}  // namespace velmiro::platform
