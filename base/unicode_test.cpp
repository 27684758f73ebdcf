#include "base/unicode.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

using namespace velmiro;

namespace {

// "e" + combining acute, a family emoji (ZWJ sequence), a flag (two regional
// indicators), a thumbs-up with a skin-tone modifier, and CR LF.
const std::string kCombining = "e\xcc\x81";
const std::string kFamily = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
const std::string kFlag = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa";
const std::string kThumb = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";

}  // namespace

TEST(Unicode, CountsAndCutsGraphemeClusters) {
  struct Case {
    std::string text;
    size_t count;
  };
  const Case cases[] = {
      {"", 0}, {"abc", 3}, {kCombining, 1}, {kFamily, 1}, {kFlag, 1}, {kThumb, 1}, {"\r\n", 1},
      {"a" + kCombining + kFamily + kFlag + kThumb + "z", 6},
  };
  for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;

  std::string mixed = "a" + kCombining + kFamily + kFlag + "z";
  EXPECT_EQ(truncateGraphemes(mixed, 0), "");
  EXPECT_EQ(truncateGraphemes(mixed, 1), "a");
  EXPECT_EQ(truncateGraphemes(mixed, 2), "a" + kCombining);
  EXPECT_EQ(truncateGraphemes(mixed, 3), "a" + kCombining + kFamily);
  EXPECT_EQ(truncateGraphemes(mixed, 5), mixed);
  EXPECT_EQ(truncateGraphemes(mixed, 100), mixed);
}

TEST(Unicode, Utf16Length) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length(kCombining), 2u);
  EXPECT_EQ(utf16Length(kThumb), 4u);
  EXPECT_EQ(utf16Length("\xc3\xa4\xe2\x82\xac"), 2u);  // ä €
}

TEST(Unicode, LowerCasesWithoutLocale) {
  EXPECT_EQ(toLower("HeLLo WORLD"), "hello world");
  EXPECT_EQ(toLower("I"), "i");                             // not dotless ı
  EXPECT_EQ(toLower("\xc3\x84\xc3\x96\xc3\x9c"), "\xc3\xa4\xc3\xb6\xc3\xbc");  // ÄÖÜ
  EXPECT_EQ(toLower("\xce\xa3\xce\x91"), "\xcf\x83\xce\xb1");  // ΣΑ -> σα
  EXPECT_EQ(toLower("\xc4\xb0"), "i\xcc\x87");  // İ grows to two code points
  EXPECT_EQ(toLower(""), "");
  std::string longText(5000, 'A');
  EXPECT_EQ(toLower(longText), std::string(5000, 'a'));
}

TEST(Unicode, Normalization) {
  const std::string composed = "\xc3\xa9";  // é
  EXPECT_EQ(normalizeNfc(kCombining), composed);
  EXPECT_EQ(normalizeNfd(composed), kCombining);
  EXPECT_EQ(normalizeNfc(composed), composed);
  EXPECT_EQ(normalizeNfc("abc"), "abc");
  EXPECT_EQ(normalizeNfd("\xef\xac\x81"), "\xef\xac\x81");  // ﬁ: compatibility only, unchanged
}

TEST(Unicode, Utf8Validity) {
  const std::string good[] = {"", "abc", kFamily, std::string("a\0b", 3), "\xf4\x8f\xbf\xbf"};
  for (const auto& s : good) EXPECT_TRUE(isValidUtf8(s)) << s;
  const char* bad[] = {"\xff", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                       "a\x80", "\xe2\x82"};
  for (const char* s : bad) EXPECT_FALSE(isValidUtf8(s)) << s;
}

// The check stands on its own (no ICU); it agrees with ICU's strict decoder on
// every sequence of up to three bytes and on four-byte ones around each bound.
TEST(Unicode, Utf8ValidityAgreesWithIcu) {
  auto icu = [](const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t length = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < length) {
      UChar32 c;
      U8_NEXT(p, i, length, c);
      if (c < 0) return false;
    }
    return true;
  };
  std::string s;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      s = {static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(isValidUtf8(s), icu(s)) << a << " " << b;
      for (int c = 0; c < 256; ++c) {
        s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        ASSERT_EQ(isValidUtf8(s), icu(s)) << a << " " << b << " " << c;
      }
    }
  }
  for (int a : {0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5}) {
    for (int b : {0x7F, 0x80, 0x8F, 0x90, 0xBF, 0xC0}) {
      for (int c : {0x7F, 0x80, 0xBF, 0xC0}) {
        for (int d : {0x41, 0x80, 0xBF, 0xC0}) {
          s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
          ASSERT_EQ(isValidUtf8(s), icu(s)) << a << " " << b << " " << c << " " << d;
        }
      }
    }
  }
}
