#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmiro;

TEST(JsonParse, StrictText) {
  const char* good[] = {"{}", "[]", " {\"a\":1} \n\t", "5", "\"s\"", "null",
                        "{\"a\":[1,2.5,true,null,{\"b\":\"\\u00e9\"}]}"};
  for (const char* text : good) EXPECT_TRUE(parseJson(text)) << text;
  const char* bad[] = {"", " ", "{} x", "{}{}", "[1,]", "{\"a\":1,}", "/*c*/{}", "{} // c", "01",
                       "'a'", "{a:1}", "\"\\ud800\"", "\"\xff\"", "\"a\x01\"", "1e400", "NaN",
                       "[", "{\"a\"",
                       // A byte order mark: the runtime that reads the same line would drop it.
                       "\xef\xbb\xbf{}", "\xef\xbb\xbf\"s\""};
  for (const char* text : bad) EXPECT_FALSE(parseJson(text)) << text;
  // A NUL byte is not an end of input.
  EXPECT_FALSE(parseJson(std::string_view("{}\0", 3)));
  EXPECT_FALSE(parseJson(std::string_view("{\"a\":1}\0{\"b\":2}", 16)));
  EXPECT_FALSE(parseJson(std::string_view("{\"version\":1,\"revocationToken\":\"none\"}\0xx", 41)));
  EXPECT_FALSE(parseJson(std::string_view("{\"a\":\"x\0\"}", 9)));
}

TEST(JsonParse, NestingIsBounded) {
  auto nested = [](std::size_t depth, const char* open, const char* close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {nested(kJsonMaxDepth, "[", "]"), true},
      {nested(kJsonMaxDepth + 1, "[", "]"), false},
      {"[" + nested(kJsonMaxDepth - 1, "{\"a\":", "}") + "]", true},
      {"[" + nested(kJsonMaxDepth, "{\"a\":", "}") + "]", false},
      // Far too deep for a recursive walk of the value: refused, not a crash.
      {nested(32000, "[", "]"), false},
      // Brackets inside strings are text, not nesting.
      {"[\"" + std::string(2000, '[') + "\\\"" + std::string(2000, '{') + "\"]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseJson(c.text).has_value(), c.accepted) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
  }
}

TEST(JsonParse, MembersAreReadByTheSameRulesAsTheWholeText) {
  const std::string deep = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  const std::string tooDeep = "{\"a\":" + deep + "}";
  const std::string texts[] = {
      // Objects whose kept members must equal parseJson's.
      R"({"version":1,"id":"x","operation":"status","params":{}})",
      R"( {"id":"\u00e9\ud83d\ude00","version":1.0,"params":{"a":[1,{"b":2}]},"extra":[{"id":"inner"}]} )",
      R"({"version":2e0,"id":null,"params":[]})",
      R"({"version":true,"id":7,"params":"p"})",
      R"({"version":18446744073709551615,"id":-9223372036854775808})",
      R"({"id":"first","id":"second","version":1,"version":{"x":1}})",
      R"({"params":{"id":"nested, not top-level"},"other":{"version":1}})",
      "{}",
      "{\"a\":" + std::string(kJsonMaxDepth - 1, '[') + std::string(kJsonMaxDepth - 1, ']') + "}",
      // Refused by both or not an object.
      "[]", "5", "\"s\"", "null", R"([{"id":"x"}])", "", "{} x", "{}{}", "{\"a\":1,}", "/*c*/{}", "{a:1}",
      "{\"id\":\"\\ud800\"}", "{\"id\":\"\xff\"}", "{\"id\":\"a\x01\"}", "{\"version\":1e400}", "{\"id\"",
      "\xef\xbb\xbf{}", std::string("{\"id\":\"x\"}\0{}", 13), std::string("{\"id\":\"x\0\"}", 10), tooDeep,
  };
  const std::initializer_list<std::string_view> keys = {"version", "id", "params"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    auto whole = parseJson(text);
    auto members = parseJsonMembers(text, keys);
    ASSERT_EQ(members.has_value(), whole && whole->is_object());
    if (!members) continue;
    Json expected = Json::object();
    for (std::string_view key : keys) {
      auto it = whole->find(key);
      if (it == whole->end()) continue;
      if (it->is_object()) {
        expected[std::string(key)] = Json::object();
      } else if (it->is_array()) {
        expected[std::string(key)] = Json::array();
      } else {
        expected[std::string(key)] = *it;
      }
    }
    EXPECT_EQ(*members, expected);
    // The typed reads see what they see in the whole value.
    EXPECT_EQ(wholeNumberAt(*members, "version"), wholeNumberAt(*whole, "version"));
    EXPECT_EQ(stringAt(*members, "id"), stringAt(*whole, "id"));
    EXPECT_EQ(objectAt(*members, "params") != nullptr, objectAt(*whole, "params") != nullptr);
  }
}

TEST(JsonRead, TypesAreStrict) {
  Json o = *parseJson(R"({"s":"x","t":true,"f":false,"i":-7,"u":18446744073709551615,"big":9223372036854775807,
    "d":1.5,"w":2.0,"e":2e3,"huge":1e300,"n":null,"o":{"k":1},"a":[1],"one":"1"})");
  EXPECT_EQ(stringAt(o, "s"), "x");
  EXPECT_EQ(stringAt(o, "one"), "1");
  EXPECT_EQ(stringAt(o, "i"), std::nullopt);
  EXPECT_EQ(stringAt(o, "n"), std::nullopt);
  EXPECT_EQ(stringAt(o, "missing"), std::nullopt);

  EXPECT_EQ(boolAt(o, "t"), true);
  EXPECT_EQ(boolAt(o, "f"), false);
  EXPECT_EQ(boolAt(o, "i"), std::nullopt);
  EXPECT_EQ(boolAt(o, "one"), std::nullopt);

  EXPECT_EQ(integerAt(o, "i"), -7);
  EXPECT_EQ(integerAt(o, "big"), INT64_MAX);
  EXPECT_EQ(integerAt(o, "u"), std::nullopt);  // beyond int64_t
  EXPECT_EQ(integerAt(o, "t"), std::nullopt);  // a boolean is not a number
  EXPECT_EQ(integerAt(o, "d"), std::nullopt);
  EXPECT_EQ(integerAt(o, "w"), std::nullopt);  // written as a fraction
  EXPECT_EQ(integerAt(o, "one"), std::nullopt);

  EXPECT_EQ(wholeNumberAt(o, "i"), -7);
  EXPECT_EQ(wholeNumberAt(o, "w"), 2);
  EXPECT_EQ(wholeNumberAt(o, "e"), 2000);
  EXPECT_EQ(wholeNumberAt(o, "d"), std::nullopt);
  EXPECT_EQ(wholeNumberAt(o, "huge"), std::nullopt);
  EXPECT_EQ(wholeNumberAt(o, "t"), std::nullopt);

  EXPECT_EQ(numberAt(o, "d"), 1.5);
  EXPECT_EQ(numberAt(o, "i"), -7.0);
  EXPECT_EQ(numberAt(o, "t"), std::nullopt);
  EXPECT_EQ(numberAt(o, "one"), std::nullopt);

  ASSERT_TRUE(objectAt(o, "o"));
  EXPECT_EQ(integerAt(*objectAt(o, "o"), "k"), 1);
  EXPECT_FALSE(objectAt(o, "a"));
  ASSERT_TRUE(arrayAt(o, "a"));
  EXPECT_EQ(asInteger((*arrayAt(o, "a"))[0]), 1);
  EXPECT_FALSE(arrayAt(o, "o"));
  EXPECT_FALSE(arrayAt(o, "n"));

  // Reads on something that is not an object give none.
  Json array = Json::array({1});
  EXPECT_EQ(stringAt(array, "s"), std::nullopt);
  EXPECT_FALSE(objectAt(Json("x"), "o"));
}

TEST(JsonRead, StringMapsHoldStringsOnly) {
  Json o = *parseJson(R"({"m":{"a":"1","b":""},"empty":{},"mixed":{"a":"1","b":2},"s":"x","a":["x"]})");
  EXPECT_EQ(stringMapAt(o, "m"), (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(stringMapAt(o, "empty"), (std::map<std::string, std::string>{}));
  EXPECT_EQ(stringMapAt(o, "mixed"), std::nullopt);  // one member that is no string spoils the map
  EXPECT_EQ(stringMapAt(o, "s"), std::nullopt);
  EXPECT_EQ(stringMapAt(o, "a"), std::nullopt);
  EXPECT_EQ(stringMapAt(o, "missing"), std::nullopt);
  EXPECT_EQ(asStringMap(*objectAt(o, "m")), stringMapAt(o, "m"));
}

TEST(JsonWrite, ExactBytes) {
  struct Case {
    Json value;
    bool escapeSlash;
    std::string bytes;
  };
  const Case cases[] = {
      {Json::object(), false, "{}"},
      {Json::array(), false, "[]"},
      {nullptr, false, "null"},
      {Json{{"success", false}, {"error_type", "x"}, {"error", "m"}, {"dispatched", false}}, true,
       R"({"dispatched":false,"error":"m","error_type":"x","success":false})"},
      {Json{{"b", Json{{"z", 1}, {"a", Json::array({Json{{"y", 1}, {"x", 2}}})}}}, {"a", true}}, false,
       R"({"a":true,"b":{"a":[{"x":2,"y":1}],"z":1}})"},
      {Json{{"B", 1}, {"a", 2}, {"_", 3}, {"\xc3\xa9", 4}}, false, "{\"B\":1,\"_\":3,\"a\":2,\"\xc3\xa9\":4}"},
      {"image/jpeg", true, R"("image\/jpeg")"},
      {"image/jpeg", false, R"("image/jpeg")"},
      {"q\"b\\s", false, R"("q\"b\\s")"},
      {"\b\f\n\r\t", false, R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), false, "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x91\x8d", false, "\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x91\x8d\""},
      {Json::array({0, -1, INT64_MIN, UINT64_MAX}), false,
       "[0,-1,-9223372036854775808,18446744073709551615]"},
      {Json::array({0.1, 1.5, 3.0, -0.0, 0.0, 1234.5678, -2.25}), false, "[0.1,1.5,3,-0,0,1234.5678,-2.25]"},
      {Json::array({100000.0, 1e16, 1e17, 1.5e17, 1e21}), false,
       "[100000,10000000000000000,1e+17,1.5e+17,1e+21]"},
      {Json::array({0.0001, 0.00001, 1.25e-7, 5e-324, 1.7976931348623157e308}), false,
       "[0.0001,1e-05,1.25e-07,5e-324,1.7976931348623157e+308]"},
      {Json::array({1.0 / 3.0, 123456789.123}), false, "[0.3333333333333333,123456789.123]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(writeJson(c.value, {.escapeSlash = c.escapeSlash}), c.bytes);
    // What we write parses back to the same value.
    auto back = parseJson(c.bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.value);
  }
}

TEST(JsonWrite, RefusesWhatItCannotWriteExactly) {
  EXPECT_FALSE(writeJson(std::nan("")));
  EXPECT_FALSE(writeJson(Json{{"a", std::numeric_limits<double>::infinity()}}));
  EXPECT_FALSE(writeJson(Json::array({"ok", "\xff"})));
  EXPECT_FALSE(writeJson(Json{{"\xc3", 1}}));
  EXPECT_FALSE(writeJson(Json::binary({1, 2})));
}
