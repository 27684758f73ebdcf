#include "platform/desktop/overlay/overlay_backend.h"

namespace velmiro::platform::desktop {

std::unique_ptr<overlay::OverlayPanel> openOverlayPanel(session::DisplayServer server, Executor& executor) {
  switch (server) {
    case session::DisplayServer::x11:
      return overlay::makeX11OverlayPanel(executor);
    case session::DisplayServer::wlroots:
      return overlay::makeWlrOverlayPanel(executor);
    case session::DisplayServer::gnome:
      return overlay::makeGnomeOverlayPanel(executor);
    // KWin takes the layer-shell panel as sway does.
    case session::DisplayServer::kde:
      return overlay::makeWlrOverlayPanel(executor);
    case session::DisplayServer::unsupportedWayland:
    case session::DisplayServer::none:
      break;
  }
  return nullptr;
}

}  // namespace velmiro::platform::desktop
