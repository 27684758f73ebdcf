// Test helper: web browsers on the X11 test desktop, each in a throwaway
// profile (computer/orvanes/testing/web), and the form they are tested on.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "computer/orvanes/testing/desktop_apps.h"
#include "computer/orvanes/testing/web/web_pages.h"

namespace velmiro::computer::testing {

// A browser started on a page in a profile of its own (BrowserProfile) on
// the X11 test desktop.
class Browser {
 public:
  static std::optional<std::string> program(BrowserKind kind) { return browserProgram(kind); }
  static std::string appName(BrowserKind kind) { return browserAppName(kind); }

  Browser(BrowserKind kind, const std::string& url, std::map<std::string, std::string> environment = {});
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  pid_t pid() const { return app_->pid(); }
  std::string output() const { return app_->output(); }

 private:
  BrowserProfile profile_;
  std::unique_ptr<DesktopApp> app_;
};

}  // namespace velmiro::computer::testing
