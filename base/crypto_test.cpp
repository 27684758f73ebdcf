#include "base/crypto.h"

#include <gtest/gtest.h>

using namespace velmiro;

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  Sha256Digest d = sha256("abc");
  EXPECT_EQ(d[0], 0xba);
  EXPECT_EQ(d[31], 0xad);
  EXPECT_EQ(sha256Hex(std::string_view("a\0b", 3)), sha256Hex(std::string("a\0b", 3)));
  EXPECT_NE(sha256Hex(std::string_view("a\0b", 3)), sha256Hex("a"));
}

TEST(Base64, EncodesBothAlphabetsWithAndWithoutPadding) {
  struct Case {
    std::string raw, standard, url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\0\xfe", 2), "AP4=", "AP4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64Encode(c.raw), c.standard);
    EXPECT_EQ(base64UrlEncode(c.raw), c.url);
    EXPECT_EQ(base64Decode(c.standard), c.raw);
    EXPECT_EQ(base64UrlDecode(c.url), c.raw);
    std::string unpadded = c.standard.substr(0, c.standard.find('='));
    EXPECT_EQ(base64Encode(c.raw, Base64Padding::kWithout), unpadded);
    EXPECT_EQ(base64Decode(unpadded, Base64Padding::kWithout), c.raw);
  }
  EXPECT_EQ(base64UrlEncode("f", Base64Padding::kWith), "Zg==");
  EXPECT_EQ(base64UrlDecode("Zg==", Base64Padding::kWith), "f");
}

TEST(Base64, StrictDecodeRefusesNonCanonicalInput) {
  const char* badPadded[] = {"Zg", "Zg=", "Zg===", "Z===", "====", "Zm9v=", "Zg=a", "Z=g=", "Zm 9v", "Zm9v\n",
                             "-_-_", "Zh==", "Zm9=", "Zm8=Zm8="};
  for (const char* text : badPadded) EXPECT_FALSE(base64Decode(text)) << text;
  const char* badUnpadded[] = {"Zg==", "Z", "Zm9vY", "+/+/", "Zh", "Zm9", "Zg\n"};
  for (const char* text : badUnpadded) EXPECT_FALSE(base64UrlDecode(text)) << text;
}

TEST(SecureRandom, FillsAndDiffers) {
  std::string a = secureRandomBytes(32), b = secureRandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(32, '\0'));
  EXPECT_TRUE(secureRandomBytes(0).empty());

  unsigned char c[32] = {}, d[32] = {};
  ASSERT_TRUE(tryFillSecureRandom(c, sizeof c));
  ASSERT_TRUE(tryFillSecureRandom(d, sizeof d));
  EXPECT_NE(std::string(reinterpret_cast<char*>(c), 32), std::string(reinterpret_cast<char*>(d), 32));
  EXPECT_TRUE(tryFillSecureRandom(nullptr, 0));
}
