#include "shared/page_script.h"

#include <gtest/gtest.h>

namespace velmiro {
namespace {

WebOrigin originOf(const char* url) { return *WebOrigin::from(Url::parse(url)); }

TEST(PageScript, OriginObjectNamesSchemeHostAndPort) {
  EXPECT_EQ(PageScript::originObject(originOf("https://app.example.com")),
            R"({"host":"app.example.com","port":443,"scheme":"https"})");
  EXPECT_EQ(PageScript::originObject(originOf("http://127.0.0.1:8000/x")),
            R"({"host":"127.0.0.1","port":8000,"scheme":"http"})");
}

TEST(PageScript, BridgeOpeningChecksWindowOriginAndHandler) {
  std::string opening = PageScript::bridgeOpening(originOf("https://app.example.com:8443"), "tandemry");
  EXPECT_EQ(opening.rfind("(() => {\n  const origin = {\"host\":\"app.example.com\",\"port\":8443,\"scheme\":\"https\"};\n", 0),
            0u);
  for (const char* check : {"if (window !== window.top) return;",
                            "location.hostname !== origin.host) return;",
                            "if (port !== origin.port) return;",
                            "const handler = handlers && handlers.tandemry;\n  if (!handler) return;\n"}) {
    EXPECT_NE(opening.find(check), std::string::npos) << check;
  }
  // The script goes on after the checks: nothing closes it here.
  EXPECT_EQ(opening.find("})();"), std::string::npos);
  EXPECT_EQ(opening.back(), '\n');
}

}  // namespace
}  // namespace velmiro
