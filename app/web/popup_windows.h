// The popups a window's page opened (the main window's and a popup's own):
// each is kept until it has closed.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/lifetime.h"
#include "base/url.h"
#include "platform/app/app.h"
#include "platform/web/web.h"
#include "shared/mac_app_configuration.h"

namespace velmiro {

class WebPopupWindow;

// What a popup window is made with.
struct WebPopupEnvironment {
  platform::Application& application;
  platform::WebPlatform& web;
  // Opens a URL with the user's default application for it.
  std::function<void(const Url&)> openOutside;
};

class PopupWindows {
 public:
  // A popup for the window `opener`'s page opens: a view related to it in a
  // popup window, shown in front. The popup's view; none when the engine made none.
  std::shared_ptr<platform::WebView> open(platform::WebView& opener, const MacAppConfiguration& configuration,
                                          const WebPopupEnvironment& environment);
  // Asks every popup to close (WebPopupWindow::close).
  void closeAll();
  std::size_t size() const { return windows_.size(); }

 private:
  std::map<std::string, std::shared_ptr<WebPopupWindow>> windows_;
  // A popup that closes late finds the list gone with its owner.
  LifetimeGuard guard_;
};

}  // namespace velmiro
