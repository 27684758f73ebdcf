// Every page of the onboarding window, drawn in Adwaita's light and dark
// styles on the private desktop: each label reads against what lies behind it,
// and the pictures are kept (screenshots/onboarding-<page>-<style>.png) for a
// person to look at.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <velmiro/build_settings.h>

#include "app/onboarding/onboarding_window.h"
#include "platform/ui/page_window.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/testing/styles.h"

// Last: Xlib's macros (Success, None) would rename what the headers above declare.
#include <gdk/x11/gdkx.h>

namespace velmiro {
namespace {

using platform::ui::testing::Style;
using Step = OnboardingWindow::Step;

bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// This process's window with the title, once the window manager shows it.
GtkWidget* shownWindowTitled(const std::string& title) {
  for (const auto& w : platform::ui::probe::windowsOf(getpid())) {
    if (w.title != title || !w.viewable || w.width <= 0) continue;
    // A window closed a moment ago may still be listed: it has no surface.
    GdkSurface* surface = gdk_x11_surface_lookup_for_display(gdk_display_get_default(), w.id);
    if (GtkNative* native = surface ? gtk_native_get_for_surface(surface) : nullptr) return GTK_WIDGET(native);
  }
  return nullptr;
}

struct Page {
  std::string name;
  Step step;
};

std::vector<Page> everyPage() {
  std::vector<BrowserChoice> browsers{{"Firefox", "/usr/share/applications/firefox-esr.desktop", true}};
  std::map<std::string, std::string> mixed{{"accessibility", "granted"},
                                           {"screen_recording", "denied"},
                                           {"full_disk_access", "unsupported"}};
  auto signIn = [&](DesktopAuthStatus::Phase phase, std::optional<std::string> note, bool error) {
    DesktopAuthStatus s;
    s.phase = phase;
    s.browsers = browsers;
    s.selected = 0;
    s.note = note;
    s.noteIsError = error;
    return OnboardingWindow::SignIn{s};
  };
  auto computer = [](ComputerSetup setup, bool settings = false) { return OnboardingWindow::Computer{setup, settings}; };
  return {
      {"welcome", OnboardingWindow::Welcome{browsers, true}},
      {"welcome-plain", OnboardingWindow::Welcome{{}, false}},
      {"sign-in-ready", signIn(DesktopAuthStatus::Ready{}, std::nullopt, false)},
      {"sign-in-waiting", signIn(DesktopAuthStatus::Waiting{}, "Link copied.", false)},
      {"sign-in-failed", signIn(DesktopAuthStatus::Failed{"The sign-in expired."}, "Try once more.", true)},
      {"connect", computer({ComputerSetup::Ready{"The connection could not start.", true}})},
      {"connecting", computer({ComputerSetup::Connecting{true}})},
      {"background-disabled", computer({ComputerSetup::BackgroundDisabled{"Allow Velmiro in Login Items."}})},
      {"signed-out", computer({ComputerSetup::SignedOut{}})},
      {"checking", computer({ComputerSetup::Checking{}})},
      {"verification-unavailable", computer({ComputerSetup::VerificationUnavailable{}})},
      {"permissions", computer({ComputerSetup::Connected{mixed, true, false, std::nullopt}})},
      {"permissions-settings", computer({ComputerSetup::Connected{mixed, false, true, "Reconnect failed."}}, true)},
      {"install", OnboardingWindow::Install{}},
      {"done", OnboardingWindow::Done{}},
  };
}

TEST(OnboardingLook, EveryPageReadsWellInTheLightAndTheDarkStyle) {
  ASSERT_TRUE(gtk_init_check());
  std::string icon = std::string(build_settings::kBuildBundleRoot) + "/Velmiro.app/Contents/Resources/AppIcon.png";
  ASSERT_TRUE(std::filesystem::exists(icon));
  std::string folder = platform::ui::testing::screenshotFolder();
  for (Style style : {Style::light, Style::dark}) {
    SCOPED_TRACE(platform::ui::testing::nameOf(style));
    platform::ui::testing::useStyle(style);
    for (const auto& page : everyPage()) {
      SCOPED_TRACE(page.name);
      OnboardingWindow window(platform::ui::makeGtkPageWindow(
          {OnboardingWindow::kTitle, OnboardingWindow::kWidth, OnboardingWindow::kHeight, icon}));
      window.show(page.step, 1, true);
      GtkWidget* gtkWindow = nullptr;
      ASSERT_TRUE(pumpUntil([&] {
        gtkWindow = shownWindowTitled(OnboardingWindow::kTitle);
        return gtkWindow && gtk_widget_get_mapped(gtkWindow) && gtk_widget_get_width(gtkWindow) > 0;
      }));
      // Fades in: drawn once it is opaque.
      std::optional<platform::ui::testing::Picture> picture;
      ASSERT_TRUE(pumpUntil([&] {
        picture = platform::ui::testing::draw(gtkWindow);
        return picture && platform::ui::testing::labelContrasts(gtkWindow, *picture).size() > 1 &&
               gtk_widget_get_opacity(gtk_window_get_child(GTK_WINDOW(gtkWindow))) >= 1.0;
      }));
      picture = platform::ui::testing::draw(gtkWindow);
      ASSERT_TRUE(picture);
      picture->save(folder + "/onboarding-" + page.name + "-" + platform::ui::testing::nameOf(style) + ".png");
      double mean = platform::ui::testing::meanLuminance(*picture);
      if (style == Style::dark) {
        EXPECT_LT(mean, 0.2) << "the dark style is not in use";
      } else {
        EXPECT_GT(mean, 0.6) << "the light style is not in use";
      }
      for (const auto& label : platform::ui::testing::labelContrasts(gtkWindow, *picture)) {
        EXPECT_GE(label.ratio, 3.0) << "\"" << label.text << "\"";
      }
    }
  }
}

}  // namespace
}  // namespace velmiro
