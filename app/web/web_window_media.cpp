// The main window's camera and microphone: which page may ask, the person's
// answer in a sheet, and the way to Settings after a refusal there.
#include <cctype>

#include "app/web/web_window.h"

namespace velmiro {

void WebWindow::requestMediaCapturePermission(platform::WebView& view, const platform::MediaCaptureRequest& request,
                                              std::function<void(bool)> decide) {
  const WebOrigin& origin = configuration_.origin();
  auto onOrigin = [&origin](const std::optional<platform::SecurityOrigin>& o) {
    return o && origin.matches(o->protocol, o->host, o->port);
  };
  bool ownsView = &view == webView_.get();
  bool mainFrame = request.frame && request.frame->isMainFrame;
  bool liveOrigin = origin.matches(currentURL());
  bool requestingOrigin = onOrigin(request.requestingOrigin);
  bool frameOrigin = request.frame && onOrigin(request.frame->securityOrigin);
  bool closing = isClosing_;
  auto b = [](bool v) { return v ? "true" : "false"; };
  mediaLog_->write(platform::LogLevel::Default,
                   "capture request type=" + std::to_string(static_cast<long>(request.type)) + " ownsView=" +
                       b(ownsView) + " mainFrame=" + b(mainFrame) + " liveOrigin=" + b(liveOrigin) +
                       " requestingOrigin=" + b(requestingOrigin) + " frameOrigin=" + b(frameOrigin) +
                       " closing=" + b(closing));
  if (ownsView && !closing && mainFrame && liveOrigin && requestingOrigin && frameOrigin) {
    spawn(decideMedia(this, guard_.token(), documentGeneration_, request.type, std::move(decide), captureDevices_));
    return;
  }
  mediaLog_->write(platform::LogLevel::Default, "capture denied by document policy");
  decide(false);
}

Task<void> WebWindow::decideMedia(WebWindow* self, LifetimeGuard::Token window, Uuid generation,
                                  platform::MediaCaptureType type, std::function<void(bool)> decide,
                                  platform::CaptureDevices* devices) {
  std::function<bool()> isCurrent = [self, window, generation] {
    if (!window.alive()) return false;
    WebWindow& w = *self;
    return !w.isClosing_ && w.documentGeneration_ == generation && w.configuration_.origin().matches(w.currentURL());
  };
  if (!isCurrent()) {
    decide(false);
    co_return;
  }
  auto recovery = MediaAuthorization::existingDenial(type, *devices);
  if (!recovery) {
    bool granted = co_await MediaAuthorization::request(type, isCurrent, devices);
    if (!window.alive() || !isCurrent()) {
      decide(false);
      co_return;
    }
    self->mediaLog_->write(platform::LogLevel::Default,
                           std::string("capture system authorization granted=") + (granted ? "true" : "false"));
    decide(granted);
    co_return;
  }
  decide(false);
  if (isCurrent()) {
    if (window.alive()) self->showMediaRecovery(*recovery, isCurrent);
  }
}

platform::Alert WebWindow::capturePrompt(platform::CaptureDevice device) {
  std::string what = device == platform::CaptureDevice::video ? "camera" : "microphone";
  // "Don't Allow" comes first: Return, Escape and closing the sheet all refuse.
  return platform::Alert{"Allow Velmiro to use your " + what + "?",
                         "The page in Velmiro asks for your " + what +
                             ". Velmiro remembers your answer for its pages.",
                         {"Don't Allow", "Allow"},
                         0};
}

void WebWindow::showCapturePrompt(platform::CaptureDevice device,
                                  std::function<void(platform::CapturePromptAnswer)> answer) {
  // No sheet can be shown: no answer, and nothing is granted.
  if (isClosing_ || !window_ || window_->hasAttachedSheet()) {
    answer(platform::CapturePromptAnswer::none);
    return;
  }
  window_->beginSheet(capturePrompt(device), [answer](int response) {
    if (response == kCapturePromptAllow) {
      answer(platform::CapturePromptAnswer::allow);
    } else if (response == platform::kAlertEndedFromCode) {
      answer(platform::CapturePromptAnswer::none);  // the window went away, not the person's answer
    } else {
      answer(platform::CapturePromptAnswer::deny);
    }
  });
}

void WebWindow::showMediaRecovery(MediaAuthorization::Recovery recovery, std::function<bool()> isCurrent) {
  if (!window_ || window_->hasAttachedSheet()) return;
  std::string name = MediaAuthorization::name(recovery);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  platform::Alert alert{"Allow " + lower + " access in Settings",
                        "Turn on Velmiro under Settings → Privacy → " + name + ", then try again.",
                        {"Open Settings", "Not now"},
                        1};
  window_->beginSheet(alert, [this, window = guard_.token(), recovery, isCurrent](int response) {
    if (!window.alive() || response != 0 || !isCurrent()) return;
    if (openOutside_) openOutside_(MediaAuthorization::settingsURL(recovery));
  });
}

}  // namespace velmiro
