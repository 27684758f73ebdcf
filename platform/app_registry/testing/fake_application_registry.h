// An application registry for tests: apps, links and the default app are
// fields; opened URLs are recorded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_registry/application_registry.h"

namespace velmiro::platform {

class FakeApplicationRegistry final : public ApplicationRegistry {
 public:
  std::optional<std::string> defaultApp;
  std::vector<std::string> all;
  // Readable applications by path; a path missing here is not readable.
  std::map<std::string, ApplicationInfo> apps;
  // Symbolic links: path to target.
  std::map<std::string, std::string> links;
  // When set, open() fails with this message.
  std::optional<std::string> openError;
  std::vector<std::pair<Url, std::string>> opened;

  std::optional<std::string> defaultApplication(const Url&) override { return defaultApp; }
  std::vector<std::string> applications(const Url&) override { return all; }
  std::string resolveLinks(const std::string& path) override;
  std::optional<ApplicationInfo> read(const std::string& path) override;
  Task<void> open(const Url& url, const std::string& applicationPath) override;
};

}  // namespace velmiro::platform
