#include "app/web/popup_windows.h"

#include "app/web/web_popup_window.h"
#include "base/uuid.h"

namespace velmiro {

std::shared_ptr<platform::WebView> PopupWindows::open(platform::WebView& opener,
                                                      const MacAppConfiguration& configuration,
                                                      const WebPopupEnvironment& environment) {
  auto view = environment.web.makeRelatedWebView(opener);
  if (!view) return nullptr;
  std::string key = Uuid::random().str();
  auto popup = WebPopupWindow::make(
      view, configuration,
      [this, list = guard_.token(), key] {
        if (list.alive()) windows_.erase(key);
      },
      environment);
  windows_[key] = popup;
  popup->window()->show();
  popup->window()->makeKeyAndOrderFront();
  return view;
}

void PopupWindows::closeAll() {
  auto popups = windows_;
  for (auto& [key, popup] : popups) popup->close();
}

}  // namespace velmiro
