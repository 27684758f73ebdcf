#include "platform/bundle/bundle.h"

namespace velmiro::platform {

std::optional<std::string> Bundle::infoString(std::string_view key) const {
  const PlistValue* value = infoValue(key);
  if (!value) return std::nullopt;
  if (const std::string* text = value->get<std::string>()) return *text;
  return std::nullopt;
}

std::optional<std::filesystem::path> Bundle::executablePath() const {
  std::optional<std::string> name = infoString("CFBundleExecutable");
  if (!name || name->empty()) return std::nullopt;
  return executablesPath() / *name;
}

}  // namespace velmiro::platform
