#include "computer/cursor/cursor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/overlay/testing/fake_overlay.h"

namespace velmiro::computer {
namespace {

using namespace std::chrono_literals;
using platform::overlay::FakeOverlayPanel;
using platform::overlay::PanelOrigin;

// The pointer on a 1080-pixel-high screen: a target (x, y) is the origin
// (x - 26, 1080 - y - 50).
PanelOrigin at(double x, double y) { return {x - 26, 1080 - y - 50}; }

struct Fixture {
  VirtualExecutor executor;
  FakeOverlayPanel panel;
  int ended = 0;
  std::unique_ptr<OrvaneCursor> cursor;

  Fixture() { start(); }
  void start() {
    cursor = std::make_unique<OrvaneCursor>(executor, panel, [this] { ++ended; });
  }
  // The ring sizes drawn since `from`, one per redraw with a ring.
  std::vector<double> ringScales(std::size_t from = 0) {
    std::vector<double> scales;
    for (std::size_t i = from; i < panel.pictures.size(); ++i) {
      if (panel.pictures[i].ringOpacity > 0) scales.push_back(panel.pictures[i].ringScale);
    }
    return scales;
  }
};

TEST(OrvaneCursor, LabelsAreCleanedCutAndMeasured) {
  struct Case {
    const char* name;
    std::string label;
    std::string shown;
    double pill;  // w + 18
  };
  std::string forty(40, 'a');
  // "👩‍💻": woman, zero-width joiner (Cf, dropped), computer: two scalars kept.
  std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";
  std::string woman = "\xF0\x9F\x91\xA9", laptop = "\xF0\x9F\x92\xBB";
  // "é" as e + combining acute: 30 of them are 60 scalars, of which 32 stay.
  std::string combined;
  for (int i = 0; i < 30; ++i) combined += "e\xCC\x81";
  std::string firstSixteen;
  for (int i = 0; i < 16; ++i) firstSixteen += "e\xCC\x81";
  const Case cases[] = {
      {"tab between two letters", "a\tb", "ab", 18 + 14},
      {"line feed, C1 control and a bidi mark", "a\nb\xC2\x85" "c\xE2\x80\x8F", "abc", 18 + 21},
      {"40 letters keep 32", forty, std::string(32, 'a'), 238},
      {"scalars count, not characters", combined, firstSixteen, 238},
      {"a joined emoji loses its joiner", family, woman + laptop, 18 + 56},
      {"nothing left", "\t\r\n", "", 18},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.cursor->setLabel(c.label);
    EXPECT_EQ(f.cursor->label(), c.shown) << c.name;
    EXPECT_EQ(f.panel.pictures.back().label, c.shown) << c.name;
    EXPECT_EQ(f.cursor->labelWidth() + 18, c.pill) << c.name;
  }

  Fixture wide;
  wide.panel.measure = [](std::string_view label) { return label == "orvane" ? 41.3 : 400.0; };
  wide.start();
  EXPECT_EQ(wide.cursor->label(), "orvane");
  EXPECT_EQ(wide.cursor->labelWidth(), 42);  // rounded up
  wide.cursor->setLabel("a very long name");
  EXPECT_EQ(wide.cursor->labelWidth() + 18, 238);
  EXPECT_EQ(wide.panel.pictures.back().labelWidth, 220);
}

TEST(OrvaneCursor, OriginPutsTheTipOnTheTarget) {
  Fixture f;
  EXPECT_EQ(f.cursor->origin({500, 400}), (PanelOrigin{474, 630}));
  f.panel.screenHeight.reset();
  EXPECT_EQ(f.cursor->origin({500, 400}), (PanelOrigin{474, -450}));
  EXPECT_EQ(f.cursor->origin({-3.5, 0}), (PanelOrigin{-29.5, -50}));
}

TEST(OrvaneCursor, Easing) {
  EXPECT_DOUBLE_EQ(easeOutCubic(0.25), 0.578125);
  EXPECT_DOUBLE_EQ(easeOutCubic(0.5), 0.875);
  EXPECT_DOUBLE_EQ(easeOutCubic(1), 1);
  // The standard ease-out curve: (0, 0), (0.58, 1); at u = 0.5 it passes
  // x = 0.3425, y = 0.5.
  EXPECT_NEAR(easeOut(0.3425), 0.5, 1e-9);
  EXPECT_EQ(easeOut(0), 0);
  EXPECT_EQ(easeOut(1), 1);
  EXPECT_GT(easeOut(0.25), 0.25);

  // A glide covers 57.8125 % at a quarter of its duration and 87.5 % halfway:
  // four ticks of 1/60 s over 240 pixels.
  Fixture f;
  Duration four = 4 * OrvaneCursor::kGlideTick;
  f.cursor->glide({100, 100}, four);
  f.cursor->glide({340, 100}, four);
  f.executor.advance(OrvaneCursor::kGlideTick);
  double quarter = f.panel.origin().x - at(100, 100).x;
  f.executor.advance(OrvaneCursor::kGlideTick);
  double half = f.panel.origin().x - at(100, 100).x;
  EXPECT_NEAR(quarter, 240 * 0.578125, 1e-6);
  EXPECT_NEAR(half, 240 * 0.875, 1e-6);
}

TEST(OrvaneCursor, GlideStates) {
  Fixture f;
  // From hidden: a jump, its follow-up at once.
  int arrived = 0;
  f.cursor->glide({500, 400}, 250ms, [&] { ++arrived; });
  EXPECT_TRUE(f.cursor->visible());
  EXPECT_FALSE(f.cursor->gliding());
  EXPECT_EQ(arrived, 1);
  EXPECT_EQ(f.panel.moves, std::vector<PanelOrigin>{at(500, 400)});
  EXPECT_TRUE(f.panel.shown);

  // From resting: a slide that ends exactly on the target at the first tick at
  // or after its duration.
  f.cursor->glide({800, 600}, 250ms, [&] { ++arrived; });
  EXPECT_TRUE(f.cursor->gliding());
  f.executor.advance(240ms);
  EXPECT_EQ(arrived, 1);
  EXPECT_NE(f.panel.origin(), at(800, 600));
  f.executor.advance(20ms);
  EXPECT_EQ(arrived, 2);
  EXPECT_EQ(f.panel.origin(), at(800, 600));
  EXPECT_FALSE(f.cursor->gliding());
  EXPECT_GT(f.panel.moves.size(), 10u);

  // A glide replaced midway: its follow-up never runs; the next one starts
  // where the first one stopped.
  int dropped = 0;
  f.cursor->glide({100, 100}, 250ms, [&] { ++dropped; });
  f.executor.advance(100ms);
  PanelOrigin midway = f.panel.origin();
  std::size_t before = f.panel.moves.size();
  f.cursor->glide({900, 900}, 250ms, [&] { ++arrived; });
  f.executor.advance(1000ms / 60 + 1ms);
  PanelOrigin next = f.panel.moves[before];
  EXPECT_LT(std::abs(next.x - midway.x), std::abs(at(900, 900).x - midway.x));
  f.executor.advance(1s);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(arrived, 3);
  EXPECT_EQ(f.panel.origin(), at(900, 900));

  // A hidden glide: stopped where it is, no follow-up; the next glide jumps.
  f.cursor->glide({100, 100}, 250ms, [&] { ++dropped; });
  f.executor.advance(50ms);
  PanelOrigin stopped = f.panel.origin();
  f.cursor->hide();
  EXPECT_FALSE(f.panel.shown);
  f.executor.advance(1s);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(f.panel.origin(), stopped);
  f.cursor->hide();
  EXPECT_EQ(f.panel.hideCalls, 1);  // hiding while hidden does nothing
  f.cursor->glide({300, 300}, 250ms, [&] { ++arrived; });
  EXPECT_EQ(f.panel.origin(), at(300, 300));
  EXPECT_EQ(arrived, 4);
}

TEST(OrvaneCursor, PulseGrowsFadesAndRestarts) {
  Fixture f;
  std::size_t from = f.panel.pictures.size();
  f.cursor->pulse(1.5);
  f.executor.advance(200ms);
  f.cursor->pulse(0.9);  // replaces the running one
  f.executor.advance(1s);
  auto scales = f.ringScales(from);
  ASSERT_GT(scales.size(), 20u);
  EXPECT_DOUBLE_EQ(scales.front(), 0.35);
  EXPECT_EQ(f.panel.pictures.back().ringOpacity, 0);
  EXPECT_DOUBLE_EQ(f.panel.pictures.back().ringScale, 0.9);
  for (std::size_t i = from + 1; i < f.panel.pictures.size(); ++i) {
    EXPECT_FALSE(f.panel.pictures[i].ringOpacity == 0 && f.panel.pictures[i].ringScale == 1.5);
  }
  // The second pulse started again from 0.35 with full opacity.
  auto restart = std::find_if(f.panel.pictures.begin() + static_cast<long>(from) + 1,
                              f.panel.pictures.end(), [](const auto& p) {
                                return p.ringScale == 0.35 && p.ringOpacity == 0.9;
                              });
  EXPECT_NE(restart, f.panel.pictures.end());
  // It lasts 0.45 s: the ring is gone at the first tick at or after that.
  Fixture g;
  g.cursor->pulse(1.1);
  g.executor.advance(440ms);
  EXPECT_GT(g.panel.pictures.back().ringOpacity, 0);
  g.executor.advance(20ms);
  EXPECT_EQ(g.panel.pictures.back().ringOpacity, 0);
}

TEST(OrvaneCursor, IdleRule) {
  Fixture f;
  f.cursor->handle(R"({"op":"move","x":10,"y":10})");
  f.executor.advance(20s);
  EXPECT_TRUE(f.cursor->visible());  // 20.0 s: not more than 20
  f.executor.advance(1s);
  EXPECT_FALSE(f.cursor->visible());
  // Lines the rule ignores keep nothing alive.
  f.cursor->handle(R"({"x":1})");
  f.cursor->handle(R"({"op":5,"label":"other"})");
  f.cursor->handle("not json");
  EXPECT_EQ(f.cursor->label(), "orvane");
  f.executor.advance(39s);
  EXPECT_EQ(f.ended, 0);  // 60.0 s
  f.executor.advance(1s);
  EXPECT_EQ(f.ended, 1);

  // Without any command the process ends on the first tick past 60 s of its start.
  Fixture quiet;
  quiet.executor.advance(60s);
  EXPECT_EQ(quiet.ended, 0);
  quiet.executor.advance(1s);
  EXPECT_EQ(quiet.ended, 1);

  // An unknown op still counts as a command.
  Fixture kept;
  kept.executor.advance(50s);
  kept.cursor->handle(R"({"op":"wave","label":"agent"})");
  EXPECT_EQ(kept.cursor->label(), "agent");
  kept.executor.advance(60s);
  EXPECT_EQ(kept.ended, 0);
  kept.executor.advance(1s);
  EXPECT_EQ(kept.ended, 1);
}

TEST(OrvaneCursor, CommandTable) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::optional<PanelOrigin> origin;  // where the pointer ends; none: never shown
    std::vector<double> pulses;         // end scales of the pulses that ran, in order
    std::string label = "orvane";
  };
  const Case cases[] = {
      {"move", {R"({"op":"move","x":500,"y":400})"}, at(500, 400), {}},
      {"fractions", {R"({"op":"move","x":500.5,"y":-4e2})"}, at(500.5, -400), {}},
      {"first click jumps and pulses", {R"({"op":"click","x":30,"y":40})"}, at(30, 40), {1.5}},
      {"click after a move glides, then pulses",
       {R"({"op":"move","x":0,"y":0})", R"({"op":"click","x":30,"y":40})"}, at(30, 40), {1.5}},
      {"drag", {R"({"op":"drag","x":10,"y":20,"to_x":300,"to_y":200})"}, at(300, 200), {1.1, 1.1}},
      {"drag with an invalid end does not move",
       {R"({"op":"drag","x":10,"y":20,"to_x":"300","to_y":200})"}, std::nullopt, {}},
      {"drag without an end", {R"({"op":"drag","x":10,"y":20})"}, std::nullopt, {}},
      {"key while hidden", {R"({"op":"key"})"}, std::nullopt, {}},
      {"key after a move", {R"({"op":"move","x":5,"y":6})", R"({"op":"key"})"}, at(5, 6), {0.9}},
      {"hide", {R"({"op":"move","x":5,"y":6})", R"({"op":"hide"})"}, std::nullopt, {}},
      {"unknown op with a label", {R"({"op":"Move","x":5,"y":6,"label":"Ada"})"}, std::nullopt, {}, "Ada"},
      {"missing y", {R"({"op":"move","x":5})"}, std::nullopt, {}},
      {"null and array coordinates", {R"({"op":"move","x":null,"y":[1]})"}, std::nullopt, {}},
      {"a string of digits is no number", {R"({"op":"click","x":"500","y":400})"}, std::nullopt, {}},
      {"true and false read as 1 and 0", {R"({"op":"move","x":true,"y":false})"}, at(1, 0), {}},
      {"an empty or non-string label is ignored",
       {R"({"op":"move","x":1,"y":1,"label":""})", R"({"op":"move","x":1,"y":1,"label":7})"},
       at(1, 1), {}},
      {"top level not an object", {R"([{"op":"move","x":1,"y":1}])", "\"move\"", ""}, std::nullopt, {}},
      {"op not a string", {R"({"op":["move"],"x":1,"y":1,"label":"x"})"}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (const auto& line : c.lines) {
      f.cursor->handle(line);
      f.executor.advance(1s);
    }
    EXPECT_EQ(f.cursor->visible(), c.origin.has_value()) << c.name;
    if (c.origin) {
      EXPECT_EQ(f.panel.origin(), *c.origin) << c.name;
    } else if (c.name != std::string("hide")) {
      EXPECT_TRUE(f.panel.moves.empty()) << c.name;
    }
    std::vector<double> pulses;
    for (std::size_t i = 1; i < f.panel.pictures.size(); ++i) {
      if (f.panel.pictures[i].ringOpacity == 0 && f.panel.pictures[i - 1].ringOpacity > 0) {
        pulses.push_back(f.panel.pictures[i].ringScale);
      }
    }
    EXPECT_EQ(pulses, c.pulses) << c.name;
    EXPECT_EQ(f.cursor->label(), c.label) << c.name;
  }
}

TEST(OrvaneCursor, AMoveDuringADragDropsTheRestOfIt) {
  Fixture f;
  f.cursor->handle(R"({"op":"move","x":0,"y":0})");
  f.executor.advance(1s);
  std::size_t from = f.panel.pictures.size();
  f.cursor->handle(R"({"op":"drag","x":100,"y":100,"to_x":400,"to_y":400})");
  f.executor.advance(300ms);  // arrived at the start, pulsed, gliding to the end
  ASSERT_TRUE(f.cursor->gliding());
  f.cursor->handle(R"({"op":"move","x":50,"y":60})");
  f.executor.advance(2s);
  EXPECT_EQ(f.panel.origin(), at(50, 60));
  int pulsesEnded = 0;
  for (std::size_t i = from + 1; i < f.panel.pictures.size(); ++i) {
    if (f.panel.pictures[i].ringOpacity == 0 && f.panel.pictures[i - 1].ringOpacity > 0) ++pulsesEnded;
  }
  EXPECT_EQ(pulsesEnded, 1);  // the pulse at the start only
  for (const auto& move : f.panel.moves) EXPECT_NE(move, at(400, 400));
}

}  // namespace
}  // namespace velmiro::computer
