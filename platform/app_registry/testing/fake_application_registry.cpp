#include "platform/app_registry/testing/fake_application_registry.h"

namespace velmiro::platform {

namespace {

Task<void> record(FakeApplicationRegistry* registry, Url url, std::string path) {
  if (registry->openError) throw ApplicationError(*registry->openError);
  if (!registry->apps.count(registry->resolveLinks(path))) throw ApplicationError("The application can't be found.");
  registry->opened.emplace_back(std::move(url), std::move(path));
  co_return;
}

}  // namespace

std::string FakeApplicationRegistry::resolveLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 32; ++depth) {
    auto it = links.find(current);
    if (it == links.end()) break;
    current = it->second;
  }
  return current;
}

std::optional<ApplicationInfo> FakeApplicationRegistry::read(const std::string& path) {
  auto it = apps.find(path);
  if (it == apps.end()) return std::nullopt;
  return it->second;
}

Task<void> FakeApplicationRegistry::open(const Url& url, const std::string& applicationPath) {
  return record(this, url, applicationPath);
}

}  // namespace velmiro::platform
