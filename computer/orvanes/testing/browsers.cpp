// Test support (velmiro_computer_testing): browsers on the X11 test desktop.
#include "computer/orvanes/testing/browsers.h"

namespace velmiro::computer::testing {

Browser::Browser(BrowserKind kind, const std::string& url, std::map<std::string, std::string> environment)
    : profile_(kind, url) {
  for (const auto& [name, value] : profile_.environment()) environment.emplace(name, value);
  app_ = std::make_unique<DesktopApp>(profile_.argv(), environment);
}

Browser::~Browser() { app_.reset(); }

}  // namespace velmiro::computer::testing
