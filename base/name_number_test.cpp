#include "base/name_number.h"

#include <gtest/gtest.h>

#include <string>

namespace velmiro {
namespace {

// The published FNV-1a test vectors: a number keeps its value across versions
// of the programs (an agent's window id from one run is still the window's in
// the next).
TEST(NameNumber, IsTheFnv1aHashOfTheNamesBytes) {
  EXPECT_EQ(nameNumber(""), 0x811c9dc5u);
  EXPECT_EQ(nameNumber("a"), 0xe40c292cu);
  EXPECT_EQ(nameNumber("foobar"), 0xbf9cf968u);
  // Parts added one after the other are the name of their bytes together.
  NameNumber parts;
  parts.add("foo");
  parts.add(std::string(1, '\0'));
  parts.add("bar");
  EXPECT_EQ(parts.number(), nameNumber(std::string("foo\0bar", 7)));
  EXPECT_NE(parts.number(), nameNumber("foobar"));
}

}  // namespace
}  // namespace velmiro
