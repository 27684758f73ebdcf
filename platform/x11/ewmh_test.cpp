// The window manager's hints: decoding what a client may have written, and
// reading real windows on the desktop of scripts/with-desktop.sh.
// gtest first: the X headers define None.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/x11/ewmh.h"

#include <algorithm>
#include <cstring>

#include "platform/x11/testing/x11_test_client.h"

namespace velmiro::platform::x11 {
namespace {

Property longs(xcb_atom_t type, std::vector<std::uint32_t> values) {
  Property p{type, 32, std::string(values.size() * 4, '\0')};
  std::memcpy(p.bytes.data(), values.data(), p.bytes.size());
  return p;
}

Property text(const std::string& bytes) { return Property{XCB_ATOM_STRING, 8, bytes}; }

TEST(Ewmh, OwnerPidIsALocalProcessIdOrNone) {
  const std::string host = "here";
  struct Case {
    const char* name;
    std::optional<Property> pid;
    std::optional<Property> machine;
    std::optional<pid_t> expected;
  };
  const Case cases[] = {
      {"a process here", longs(XCB_ATOM_CARDINAL, {4242}), text("here"), 4242},
      {"no machine named", longs(XCB_ATOM_CARDINAL, {4242}), std::nullopt, 4242},
      {"a machine name that is not text", longs(XCB_ATOM_CARDINAL, {4242}), longs(XCB_ATOM_CARDINAL, {1}), 4242},
      {"a process elsewhere", longs(XCB_ATOM_CARDINAL, {4242}), text("elsewhere"), std::nullopt},
      {"zero", longs(XCB_ATOM_CARDINAL, {0}), std::nullopt, std::nullopt},
      {"every process (-1)", longs(XCB_ATOM_CARDINAL, {0xFFFFFFFF}), std::nullopt, std::nullopt},
      {"beyond the process ids", longs(XCB_ATOM_CARDINAL, {0x80000000}), std::nullopt, std::nullopt},
      {"the largest process id", longs(XCB_ATOM_CARDINAL, {0x7FFFFFFF}), std::nullopt, 0x7FFFFFFF},
      {"not a CARDINAL", longs(XCB_ATOM_WINDOW, {4242}), std::nullopt, std::nullopt},
      {"empty", longs(XCB_ATOM_CARDINAL, {}), std::nullopt, std::nullopt},
      {"format 8", Property{XCB_ATOM_CARDINAL, 8, "1234"}, std::nullopt, std::nullopt},
      {"absent", std::nullopt, text("here"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ewmh::localPid(c.pid, c.machine, host), c.expected) << c.name;
}

TEST(Ewmh, ListsAndExtentsOnlyOfTheirOwnType) {
  EXPECT_EQ(ewmh::windowsIn(longs(XCB_ATOM_WINDOW, {7, 9})), (std::vector<std::uint32_t>{7, 9}));
  EXPECT_TRUE(ewmh::windowsIn(longs(XCB_ATOM_CARDINAL, {7, 9})).empty());
  EXPECT_TRUE(ewmh::windowsIn(std::nullopt).empty());
  EXPECT_TRUE(ewmh::listsAtom(longs(XCB_ATOM_ATOM, {3, 5}), 5));
  EXPECT_FALSE(ewmh::listsAtom(longs(XCB_ATOM_ATOM, {3, 5}), 4));
  EXPECT_FALSE(ewmh::listsAtom(longs(XCB_ATOM_CARDINAL, {5}), 5));
  EXPECT_EQ(ewmh::extentsIn(longs(XCB_ATOM_CARDINAL, {1, 2, 3, 4})), (ewmh::Extents{1, 2, 3, 4}));
  EXPECT_EQ(ewmh::extentsIn(longs(XCB_ATOM_CARDINAL, {1, 2, 3})), std::nullopt);
  EXPECT_EQ(ewmh::extentsIn(longs(XCB_ATOM_ATOM, {1, 2, 3, 4})), std::nullopt);
}

TEST(Ewmh, ReadsWindowsAsTheServerHoldsThem) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  Display* display = sharedDisplay();
  ASSERT_NE(display, nullptr);
  TestWindowSpec spec{"ewmh raw", 80, 60};
  spec.rawPid = 0xFFFFFFFF;  // would read as -1 through Xlib
  spec.states = {"ABOVE"};
  std::uint32_t window = client->create(spec);
  ASSERT_TRUE(client->waitManaged({window}));
  EXPECT_EQ(ewmh::wmPid(display, window), 0xFFFFFFFFu);
  EXPECT_TRUE(ewmh::hasState(display, window, &ewmh::Atoms::stateAbove));
  EXPECT_FALSE(ewmh::hasState(display, window, &ewmh::Atoms::stateHidden));
  auto clients = ewmh::clientList(display);
  EXPECT_NE(std::find(clients.begin(), clients.end(), window), clients.end());
  auto stacking = ewmh::stackingOrder(display);
  EXPECT_NE(std::find(stacking.begin(), stacking.end(), window), stacking.end());
  EXPECT_TRUE(ewmh::frameExtents(display, window).has_value());  // openbox frames its clients
  EXPECT_TRUE(ewmh::supports(display, &ewmh::Atoms::activeWindow));

  client->destroy(window);
  EXPECT_EQ(ewmh::wmPid(display, window), std::nullopt);
  EXPECT_FALSE(ewmh::hasState(display, window, &ewmh::Atoms::stateAbove));
}

}  // namespace
}  // namespace velmiro::platform::x11
