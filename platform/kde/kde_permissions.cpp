#include "platform/kde/kde_permissions.h"

#include "platform/kde/kde_grant.h"
#include "platform/kde/kwin_bus.h"

namespace velmiro::platform::kde {
namespace {

constexpr const char* kNoOrvanes = "orvanes was not found. Install it, then choose Allow again.";
constexpr const char* kNotWritten = "The desktop file for orvanes could not be written in your applications folder.";
constexpr const char* kNoCache = "KDE did not rebuild its application list. Log out and back in to finish.";

class KdePermissions final : public session::DesktopPermissions {
 public:
  std::optional<std::string> value(const std::string& id) override {
    if (id != "accessibility" && id != "screen_recording") return std::nullopt;
    bool granted = false;
    if (kwinAnswers()) {
      auto executable = orvanesExecutable();
      auto grant = readGrantFile(userApplicationsFolder() + "/" + kGrantFileName);
      if (executable && grant && grant->executable == *executable) {
        granted = id == "accessibility" ? grant->keys : grant->screenshots;
      }
    }
    return std::string(granted ? "granted" : "unknown");
  }

  Task<std::optional<std::string>> request(std::string id) override {
    if (id != "accessibility" && id != "screen_recording") co_return std::nullopt;
    auto executable = orvanesExecutable();
    if (!executable) co_return std::string(kNoOrvanes);
    Grant grant;
    grant.executable = *executable;
    grant.keys = id == "accessibility";
    grant.screenshots = id == "screen_recording";
    if (!writeGrantFile(grant)) co_return std::string(kNotWritten);
    bool rebuilt = co_await rebuildDesktopCache();
    if (!rebuilt) co_return std::string(kNoCache);
    co_return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<session::DesktopPermissions> makeKdePermissions() { return std::make_shared<KdePermissions>(); }

}  // namespace velmiro::platform::kde
