#include <gtk/gtk.h>

#include "platform/pasteboard/pasteboard.h"

namespace velmiro::platform {
namespace {

class GdkPasteboard final : public Pasteboard {
 public:
  void clearContents() override {
    if (GdkClipboard* c = clipboard()) gdk_clipboard_set_content(c, nullptr);
  }
  void setString(const std::string& text) override {
    if (GdkClipboard* c = clipboard()) gdk_clipboard_set_text(c, text.c_str());
  }

 private:
  static GdkClipboard* clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? gdk_display_get_clipboard(display) : nullptr;
  }
};

}  // namespace

Pasteboard& generalPasteboard() {
  static GdkPasteboard pasteboard;
  return pasteboard;
}

}  // namespace velmiro::platform
