// Quorvel Kovrel Controls: the helper app's window for the computer connection.
//
// One instance per user session: a second start brings the running one's
// window to the front and ends. SIGTERM and SIGINT quit the app as closing its
// window does, so the runtime is stopped first.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <velmiro/build_settings.h>

#include "base/executor.h"
#include "base/glib_ptr.h"
#include "base/glib_signal.h"
#include "kovrel/controls/controls.h"
#include "platform/process/process.h"
#include "platform/ui/ui.h"

namespace {

constexpr const char* kName = "Quorvel Kovrel Controls";

}  // namespace

int main() {
  using namespace velmiro;
  // A runtime that has gone away must fail our writes, not end us.
  platform::ignoreBrokenPipes();
  // The window's WM_CLASS (name and class) and the app's name on the
  // accessibility bus, as the program is named.
  g_set_prgname(kName);
  g_set_application_name(kName);

  platform::ui::Ui* ui = platform::ui::desktopUi();
  if (!ui) {
    std::fputs("Quorvel Kovrel Controls: cannot open the display\n", stderr);
    return 1;
  }
  MainExecutor executor;

  // One instance: a second start hands a reopen to the running one. Without a
  // session bus the app runs on its own.
  std::string id = std::string(build_settings::kKovrelIdentifier) + ".controls";
  auto single = GRef<GApplication>::adopt(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GErrorSlot error;
  if (g_application_register(single.get(), nullptr, error.out())) {
    if (g_application_get_is_remote(single.get())) {
      g_application_activate(single.get());
      if (GDBusConnection* bus = g_application_get_dbus_connection(single.get())) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      }
      return 0;
    }
  } else {
    std::fprintf(stderr, "Quorvel Kovrel Controls: runs without a single instance: %s\n", error.message().c_str());
  }

  // The helper app bundle: .../Quorvel Kovrel.app/Contents/MacOS/<this program>.
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  std::string bundle = self.parent_path().parent_path().parent_path().string();

  kovrel::KovrelControls controls(*ui, platform::systemProcessLauncher(),
                                  kovrel::runtimeLocationIn(bundle), kovrel::productionWebHost());
  controls.setQuitHandler([&executor] { executor.quit(); });
  // A later start of the app (the second instance's activation); it ends
  // before the controls do.
  ScopedSignal reopen(single.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                        static_cast<kovrel::KovrelControls*>(data)->applicationShouldHandleReopen();
                      }),
                      &controls);
  // Being told to stop quits as closing the window does: the runtime is stopped first.
  struct Quit {
    kovrel::KovrelControls* controls;
    MainExecutor* executor;
  } quit{&controls, &executor};
  guint signals[2] = {};
  int index = 0;
  for (int signal : {SIGTERM, SIGINT}) {
    signals[index++] = g_unix_signal_add(
        signal,
        +[](gpointer data) -> gboolean {
          auto* q = static_cast<Quit*>(data);
          auto* executor = q->executor;
          q->controls->applicationWillTerminate([executor] { executor->quit(); });
          return G_SOURCE_CONTINUE;
        },
        &quit);
  }
  controls.applicationDidFinishLaunching();
  executor.run();
  for (guint source : signals) g_source_remove(source);
  return 0;
}
