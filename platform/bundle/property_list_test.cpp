#include "platform/bundle/property_list.h"

#include <gtest/gtest.h>

namespace velmiro::platform {
namespace {

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

TEST(PropertyList, ReadsEveryKindOfValue) {
  PlistValue root = parsePropertyList(plist(R"(<dict>
  <!-- a comment -->
  <key>CFBundleIdentifier</key>
  <string>com.example.app</string>
  <key>Spaced</key><string>  a &amp; b &lt;c&gt; &#233;  </string>
  <key>Empty</key><string/>
  <key>Yes</key><true/>
  <key>No</key><false/>
  <key>Count</key><integer> -42 </integer>
  <key>Big</key><integer>9223372036854775807</integer>
  <key>Ratio</key><real>0.5</real>
  <key>Bytes</key><data>
    aGVs
    bG8=
  </data>
  <key>When</key><date>2024-01-02T03:04:05Z</date>
  <key>Schemes</key>
  <array>
    <dict><key>CFBundleURLSchemes</key><array><string>orvanes</string></array></dict>
    <array/>
  </array>
</dict>)"));
  ASSERT_TRUE(root.get<PlistDict>());
  EXPECT_EQ(root.get<PlistDict>()->front().first, "CFBundleIdentifier");
  EXPECT_EQ(*root.find("CFBundleIdentifier"), PlistValue("com.example.app"));
  EXPECT_EQ(*root.find("Spaced"), PlistValue("  a & b <c> \xc3\xa9  "));
  EXPECT_EQ(*root.find("Empty"), PlistValue(""));
  EXPECT_EQ(*root.find("Yes"), PlistValue(true));
  EXPECT_EQ(*root.find("No"), PlistValue(false));
  EXPECT_EQ(*root.find("Count"), PlistValue(std::int64_t{-42}));
  EXPECT_EQ(*root.find("Big"), PlistValue(std::int64_t{9223372036854775807}));
  EXPECT_EQ(*root.find("Ratio"), PlistValue(0.5));
  EXPECT_EQ(*root.find("Bytes"), PlistValue(PlistData{{'h', 'e', 'l', 'l', 'o'}}));
  EXPECT_EQ(*root.find("When"), PlistValue(PlistDate{"2024-01-02T03:04:05Z"}));
  const PlistArray* schemes = root.find("Schemes")->get<PlistArray>();
  ASSERT_TRUE(schemes);
  ASSERT_EQ(schemes->size(), 2u);
  EXPECT_EQ(*(*schemes)[0].find("CFBundleURLSchemes"), PlistValue(PlistArray{"orvanes"}));
  EXPECT_EQ((*schemes)[1], PlistValue(PlistArray{}));
  EXPECT_EQ(root.find("Missing"), nullptr);
  EXPECT_EQ(root.find("Count")->find("x"), nullptr);
}

TEST(PropertyList, ARootThatIsNotADictionary) {
  EXPECT_EQ(parsePropertyList(plist("<string>x</string>")), PlistValue("x"));
  EXPECT_EQ(parsePropertyList("<plist><array><integer>1</integer></array></plist>"),
            PlistValue(PlistArray{PlistValue(std::int64_t{1})}));
}

TEST(PropertyList, RefusesMalformedDocuments) {
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty text", ""},
      {"not XML", "CFBundleIdentifier = x"},
      {"unclosed element", plist("<dict><key>a</key><string>x</dict>")},
      {"truncated", "<plist><dict><key>a</key><string>x</string>"},
      {"unknown entity", plist("<string>&nbsp;</string>")},
      {"wrong document element", "<dict><key>a</key><string>x</string></dict>"},
      {"empty plist", plist("")},
      {"two root values", plist("<string>a</string><string>b</string>")},
      {"two plists", plist("<true/>") + "<plist><true/></plist>"},
      {"unknown element", plist("<dict><key>a</key><color>red</color></dict>")},
      {"value without key", plist("<dict><string>x</string></dict>")},
      {"key without value", plist("<dict><key>a</key></dict>")},
      {"two keys in a row", plist("<dict><key>a</key><key>b</key><true/></dict>")},
      {"duplicate key", plist("<dict><key>a</key><true/><key>a</key><false/></dict>")},
      {"key outside dict", plist("<array><key>a</key></array>")},
      {"element inside string", plist("<string>a<string>b</string></string>")},
      {"text inside true", plist("<true>yes</true>")},
      {"text inside dict", plist("<dict>stray<key>a</key><true/></dict>")},
      {"not an integer", plist("<integer>12abc</integer>")},
      {"empty integer", plist("<integer></integer>")},
      {"integer overflow", plist("<integer>9223372036854775808</integer>")},
      {"fractional integer", plist("<integer>1.5</integer>")},
      {"not a real", plist("<real>half</real>")},
      {"bad base64", plist("<data>a*b=</data>")},
      {"invalid UTF-8", plist("<string>\xff\xfe</string>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(parsePropertyList(c.text), PropertyListError);
  }
}

}  // namespace
}  // namespace velmiro::platform
