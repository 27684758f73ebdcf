// The "apps" handler of the whole platform: window titles clipped by clip().
#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/handlers.h"

namespace velmiro::computer {

Task<Json> listApps(ComputerPlatform* platform) {
  co_return appList(
      platform->session, platform->workspace,
      [](const std::optional<std::string>& title) {
        if (auto quick = quickClip(title)) return *quick;
        return clip(title);
      },
      [](const std::optional<std::string>& title) { return clipTitleShown(title); });
}

}  // namespace velmiro::computer
