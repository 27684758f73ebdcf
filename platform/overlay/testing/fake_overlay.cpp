#include "platform/overlay/testing/fake_overlay.h"

namespace velmiro::platform::overlay {

double FakeOverlayPanel::labelWidth(std::string_view label) {
  if (measure) return measure(label);
  return 7.0 * static_cast<double>(label.size());
}

void FakeOverlayPanel::moveTo(PanelOrigin origin) {
  origin_ = origin;
  moves.push_back(origin);
}

void FakeOverlayPanel::show() {
  shown = true;
  ++showCalls;
}

void FakeOverlayPanel::hide() {
  shown = false;
  ++hideCalls;
}

}  // namespace velmiro::platform::overlay
