#include "shared/page_script.h"

#include "base/json.h"

namespace velmiro::PageScript {

std::string originObject(const WebOrigin& origin) {
  return Json{{"scheme", origin.scheme()}, {"host", origin.host()}, {"port", origin.port()}}.dump();
}

std::string bridgeOpening(const WebOrigin& origin, std::string_view handler) {
  std::string script = "(() => {\n  const origin = " + originObject(origin) + R"JS(;
  if (window !== window.top) return;
  if (location.protocol !== origin.scheme + ':' || location.hostname !== origin.host) return;
  const port = location.port === '' ? (location.protocol === 'https:' ? 443 : 80) : Number(location.port);
  if (port !== origin.port) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.)JS";
  script.append(handler);
  script += ";\n  if (!handler) return;\n";
  return script;
}

}  // namespace velmiro::PageScript
