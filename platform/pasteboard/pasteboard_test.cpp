#include "platform/pasteboard/pasteboard.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "tests/web_harness/web_harness.h"

namespace velmiro::platform {
namespace {

std::optional<std::string> readClipboard() {
  GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  struct Read {
    bool done = false;
    std::optional<std::string> text;
  } read;
  gdk_clipboard_read_text_async(
      clipboard, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Read*>(data);
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        if (text) r->text = text;
        g_free(text);
        r->done = true;
      },
      &read);
  testing::runUntil([&] { return read.done; });
  return read.text;
}

TEST(GdkPasteboard, HoldsThePlainTextLastWritten) {
  testing::ensureGtk();
  Pasteboard& pasteboard = generalPasteboard();
  pasteboard.clearContents();
  pasteboard.setString("https://app.example.com/auth/desktop?state=a%2Bb");
  EXPECT_EQ(readClipboard(), "https://app.example.com/auth/desktop?state=a%2Bb");
  pasteboard.clearContents();
  EXPECT_EQ(readClipboard(), std::nullopt);
}

}  // namespace
}  // namespace velmiro::platform
