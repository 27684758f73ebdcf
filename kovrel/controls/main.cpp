// Quorvel Kovrel Controls: the helper app's window for the computer connection.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/executor.h"
#include "kovrel/controls/controls.h"
#include "platform/process/process.h"
#include "platform/ui/ui.h"

int main() {
  using namespace velmiro;
  // A runtime that has gone away must fail our writes, not end us.
  platform::ignoreBrokenPipes();

  platform::ui::Ui* ui = platform::ui::desktopUi();
  if (!ui) {
    std::fputs("Quorvel Kovrel Controls: cannot open the display\n", stderr);
    return 1;
  }
  MainExecutor executor;

  // The helper app bundle: .../Quorvel Kovrel.app/Contents/MacOS/<this program>.
  std::error_code error;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
  std::string bundle = self.parent_path().parent_path().parent_path().string();

  kovrel::KovrelControls controls(*ui, platform::systemProcessLauncher(),
                                  kovrel::runtimeLocationIn(bundle), kovrel::productionWebHost());
  controls.setQuitHandler([&executor] { executor.quit(); });
  controls.applicationDidFinishLaunching();
  executor.run();
  return 0;
}
