// Values of an XML property list, and the reader for its text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmiro::platform {

class PlistValue;
using PlistArray = std::vector<PlistValue>;
// Keys in document order; a key appears at most once.
using PlistDict = std::vector<std::pair<std::string, PlistValue>>;

struct PlistData {
  std::vector<std::uint8_t> bytes;
  bool operator==(const PlistData&) const = default;
};
struct PlistDate {
  std::string text;  // ISO 8601 as written
  bool operator==(const PlistDate&) const = default;
};

class PlistValue {
 public:
  using Storage = std::variant<std::string, bool, std::int64_t, double, PlistData, PlistDate,
                               PlistArray, PlistDict>;

  PlistValue() : storage_(std::string()) {}
  template <typename T>
    requires std::is_constructible_v<Storage, T&&>
  PlistValue(T&& value) : storage_(std::forward<T>(value)) {}
  PlistValue(const char* text) : storage_(std::string(text)) {}

  const Storage& storage() const { return storage_; }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&storage_);
  }
  // The value under key when this is a dictionary; null otherwise or when absent.
  const PlistValue* find(std::string_view key) const;

  bool operator==(const PlistValue& other) const { return storage_ == other.storage_; }

 private:
  Storage storage_;
};

// The value under key in a dictionary; null when absent.
const PlistValue* findKey(const PlistDict& dict, std::string_view key);

class PropertyListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the text of an XML property list (plist, dict, key, array, string,
// integer, real, true, false, data, date). Throws PropertyListError with the
// reason for malformed XML, unknown elements, bad numbers or duplicate keys.
PlistValue parsePropertyList(std::string_view xml);

// The file of a property list could not be read (the reason is the system's).
class PropertyListReadError : public PropertyListError {
 public:
  using PropertyListError::PropertyListError;
};

// Reads the property list file at `path`. Throws PropertyListReadError when the
// file cannot be read, PropertyListError when its text is malformed.
PlistValue readPropertyListFile(const std::string& path);

}  // namespace velmiro::platform
