#include "computer/computer/wire_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmiro::computer {
namespace {

using nlohmann::json;

TEST(WireJson, WritesCompactSortedAtEveryDepth) {
  json value = json::parse(R"({"z":1,"a":{"y":[{"b":true,"a":null}],"x":"q"},"B":false})");
  EXPECT_EQ(writeJson(value), R"({"B":false,"a":{"x":"q","y":[{"a":null,"b":true}]},"z":1})");
  EXPECT_EQ(writeJson(json::object()), "{}");
  EXPECT_EQ(writeJson(json::array()), "[]");
}

TEST(WireJson, EscapesStrings) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"image/jpeg", R"("image\/jpeg")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x91\x8d", "\"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x91\x8d\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(writeJson(json(c.in)), c.out) << c.in;
  EXPECT_EQ(writeJson(json{{"a/b", 1}}), R"({"a\/b":1})");
}

TEST(WireJson, WritesNumbersAndRefusesNonFinite) {
  EXPECT_EQ(writeJson(json{1.5, 300.0, -2.0, 0.1, 4294967295u, -7, 1e20}),
            "[1.5,300,-2,0.1,4294967295,-7,1e+20]");
  EXPECT_THROW(writeJson(json(std::nan(""))), UnwritableJson);
  EXPECT_THROW(writeJson(json{{"x", std::numeric_limits<double>::infinity()}}), UnwritableJson);
}

}  // namespace
}  // namespace velmiro::computer
