// The agent's pointer panel: a small always-on-top window that never takes the
// mouse or the keyboard, showing an arrow, a pulse ring around its tip and a name
// pill. The pointer's logic (computer/cursor) decides what it shows and where;
// this area only makes the window and paints it.
//
// Panel coordinates are pixels with the origin at the panel's bottom-left corner
// and y upward; panel origins are in the same bottom-left, y-upward global space
// (H, the primary display's height, turns them into the X server's top-left
// space).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmiro {
class Executor;
}

namespace velmiro::platform::overlay {

inline constexpr int kPanelWidth = 280;
inline constexpr int kPanelHeight = 76;

struct PanelOrigin {
  double x = 0;
  double y = 0;
  friend bool operator==(const PanelOrigin&, const PanelOrigin&) = default;
};

// What the panel shows; every redraw paints all of it.
struct PanelPicture {
  std::string label;        // already cleaned; cut with an end ellipsis at labelWidth
  double labelWidth = 0;    // w: the pill is w + 18 wide
  double ringScale = 1;     // about the arrow tip; the ring's diameter is 32 at scale 1
  double ringOpacity = 0;   // 0: no ring
  friend bool operator==(const PanelPicture&, const PanelPicture&) = default;
};

class OverlayPanel {
 public:
  virtual ~OverlayPanel() = default;

  // The label's width in the label font (semibold, 12), not rounded.
  virtual double labelWidth(std::string_view label) = 0;
  // The height of the primary display; none when there is no display.
  virtual std::optional<double> primaryScreenHeight() = 0;

  virtual void draw(const PanelPicture& picture) = 0;
  // Moves the window only; its contents are not painted again.
  virtual void moveTo(PanelOrigin origin) = 0;
  // The last origin given to moveTo (where an interrupted glide left it).
  virtual PanelOrigin origin() const = 0;
  // Puts the panel on screen above every other window, without focusing it.
  virtual void show() = 0;
  virtual void hide() = 0;
};

// The X11 panel on the shared display, its events served on the executor's main
// context. None when no display can be reached.
std::unique_ptr<OverlayPanel> makeX11OverlayPanel(Executor& executor);
// The panel on the session's wlroots compositor (its layer shell), served on
// the executor's main context. None when no compositor with a layer shell can
// be reached.
std::unique_ptr<OverlayPanel> makeWlrOverlayPanel(Executor& executor);
// GNOME Shell: the picture drawn by the companion extension above every window.
std::unique_ptr<OverlayPanel> makeGnomeOverlayPanel(Executor& executor);

}  // namespace velmiro::platform::overlay
