// A panel that records what the pointer logic asked of it.
#pragma once

#include <functional>
#include <vector>

#include "platform/overlay/overlay.h"

namespace velmiro::platform::overlay {

class FakeOverlayPanel final : public OverlayPanel {
 public:
  // Label widths: 7 per byte unless `measure` says otherwise.
  std::function<double(std::string_view)> measure;
  std::optional<double> screenHeight = 1080;

  bool shown = false;
  std::vector<PanelOrigin> moves;        // every moveTo, in order
  std::vector<PanelPicture> pictures;    // every draw, in order
  int showCalls = 0;
  int hideCalls = 0;

  double labelWidth(std::string_view label) override;
  std::optional<double> primaryScreenHeight() override { return screenHeight; }
  void draw(const PanelPicture& picture) override { pictures.push_back(picture); }
  void moveTo(PanelOrigin origin) override;
  PanelOrigin origin() const override { return origin_; }
  void show() override;
  void hide() override;

 private:
  PanelOrigin origin_;
};

}  // namespace velmiro::platform::overlay
