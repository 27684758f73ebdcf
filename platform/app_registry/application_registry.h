// The applications installed for the user that open a kind of URL: which one
// is the default, which others can, what each is called, and opening a URL in
// a chosen one.
//
// On Linux an application is a desktop entry (a ".desktop" file) and the
// kind of URL is its scheme handler type ("x-scheme-handler/https"); the
// entry's path names the application, and its file name without ".desktop"
// is its identifier.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/task.h"
#include "base/url.h"

namespace velmiro::platform {

class ApplicationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ApplicationInfo {
  std::optional<std::string> identifier;
  // The name shown to people; none when the application gives none.
  std::optional<std::string> name;
};

class ApplicationRegistry {
 public:
  virtual ~ApplicationRegistry();

  // The default application for URLs like this one, as registered.
  virtual std::optional<std::string> defaultApplication(const Url& url) = 0;
  // Every application that opens URLs like this one, in the system's order.
  virtual std::vector<std::string> applications(const Url& url) = 0;
  // The path with symbolic links resolved (the path itself when it has none).
  virtual std::string resolveLinks(const std::string& path) = 0;
  // The application at a path; none when it is not a readable application.
  virtual std::optional<ApplicationInfo> read(const std::string& path) = 0;
  // Opens the URL in that application and brings it to the front; returns
  // once the system has started it. Throws ApplicationError.
  virtual Task<void> open(const Url& url, const std::string& applicationPath) = 0;
};

// Desktop entries through GIO.
ApplicationRegistry& systemApplicationRegistry();

}  // namespace velmiro::platform
