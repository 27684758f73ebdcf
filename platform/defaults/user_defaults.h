// The app's user defaults: small values kept by key across runs.
//
// Keys are any text (some hold a user id that came from outside), values are
// booleans. The real store is one key file, "<user config dir>/Velmiro/defaults.ini";
// every key is written in an escaped form so that no key can read as the key
// file's own syntax (a group header, a "=", a line break, a comment).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmiro::platform {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  // None when the key has no value or its value is not a boolean.
  virtual std::optional<bool> boolForKey(std::string_view key) const = 0;
  // False when the value could not be kept.
  virtual bool setBool(std::string_view key, bool value) = 0;
  virtual bool removeObject(std::string_view key) = 0;
};

// One key file. Every call reads the file afresh, so two objects on one path
// agree; a file that does not parse reads as no values and is replaced by the
// next write.
class KeyFileUserDefaults final : public UserDefaults {
 public:
  explicit KeyFileUserDefaults(std::string path);
  std::optional<bool> boolForKey(std::string_view key) const override;
  bool setBool(std::string_view key, bool value) override;
  bool removeObject(std::string_view key) override;

  const std::string& path() const { return path_; }
  // The key's name inside the file: letters, digits, "." and "-" stay, every
  // other byte becomes "_" and two hex digits.
  static std::string escapedKey(std::string_view key);

 private:
  std::string path_;
};

// "<user config dir>/Velmiro/defaults.ini", the config dir read when called.
std::string standardUserDefaultsPath();
// The app's store, on standardUserDefaultsPath().
UserDefaults& standardUserDefaults();

}  // namespace velmiro::platform
