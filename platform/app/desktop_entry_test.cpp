#include "platform/app/desktop_entry.h"

#include <gtest/gtest.h>

namespace velmiro::platform {
namespace {

TEST(DesktopEntry, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* exec;
  };
  for (const Case& c : {Case{"/opt/velmiro/Velmiro", "/opt/velmiro/Velmiro"},
                        Case{"/home/a b/Velmiro", "\"/home/a b/Velmiro\""},
                        Case{"/x/$HOME/`id`", "\"/x/\\\\$HOME/\\\\`id\\\\`\""},
                        Case{"/x/say \"hi\"", "\"/x/say \\\\\"hi\\\\\"\""},
                        Case{"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
                        Case{"/x/100%", "/x/100%%"},
                        Case{"/x/a;b", "\"/x/a;b\""}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(quotedExecArgument(c.path), c.exec);
  }
}

TEST(DesktopEntry, TextNamesTheExecutableAndTheSchemes) {
  DesktopEntry entry{"com.example.app", "Velmiro", "/opt/Velmiro.app/Contents/MacOS/Velmiro", {"one", "two"}};
  EXPECT_EQ(desktopEntryText(entry),
            "[Desktop Entry]\nType=Application\nName=Velmiro\nExec=/opt/Velmiro.app/Contents/MacOS/Velmiro %u\n"
            "MimeType=x-scheme-handler/one;x-scheme-handler/two;\n");
}

}  // namespace
}  // namespace velmiro::platform
