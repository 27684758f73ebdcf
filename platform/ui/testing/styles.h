// Test support for the look of windows: switching the process between
// Adwaita's light and dark styles, drawing a window into a picture, and how
// well each of its labels reads against what lies behind it. No program links
// it.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmiro::platform::ui::testing {

enum class Style { light, dark };
const char* nameOf(Style style);

// Restyles the process's windows as GTK_THEME=Adwaita (or Adwaita:dark) does,
// the way a person's choice of the dark style reaches an app on X11.
void useStyle(Style style);

// A window as drawn now: straight (not premultiplied) RGBA, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  // Writes a PNG; false when it could not.
  bool save(const std::string& path) const;
};
std::optional<Picture> draw(GtkWidget* window);

// Each label shown (and sensitive) in `window`, with the contrast ratio (WCAG
// 2: 1 to 21) between its text and its background in `picture`.
struct LabelContrast {
  std::string text;
  double ratio = 0;
};
std::vector<LabelContrast> labelContrasts(GtkWidget* window, const Picture& picture);

// The mean relative luminance (0 black to 1 white) of the picture.
double meanLuminance(const Picture& picture);

// The folder tests write their pictures to: VELMIRO_SCREENSHOTS when set, else
// "screenshots" in the working folder; made when missing.
std::string screenshotFolder();

}  // namespace velmiro::platform::ui::testing
