// Answers taken within a request: which serve a second read of the same object,
// and for how long.
#include <gtest/gtest.h>

#include "platform/accessibility/atspi_internal.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

using Clock = std::chrono::steady_clock;

Node nodeAt(const std::shared_ptr<App>& app, const char* path) {
  Node node;
  node.app = app;
  node.path = path;
  return node;
}

ReplyRef answered(Clock::duration ago) {
  auto reply = std::make_shared<Reply>();
  reply->done = true;
  reply->arrived = Clock::now() - ago;
  reply->value = GVariantRef::adopt(g_variant_new("(u)", 42u));
  return reply;
}

class TakenAnswers : public ::testing::Test {
 protected:
  TakenAnswers() : backend(nullptr) {
    app->bus = ":1.9";
    backend.setDeadline(Clock::now() + std::chrono::seconds(30));
  }
  std::shared_ptr<App> app = std::make_shared<App>();
  Backend backend;
};

TEST_F(TakenAnswers, ServeTheSameCallOfTheSameObjectAgainWhileFresh) {
  struct Case {
    const char* what;
    Use filed;
    Use readAgain;
    bool serves;
  };
  const Case cases[] = {
      {"the role", Use::role, Use::role, true},
      {"the role, as the value reads it", Use::role, Use::valueRole, true},
      {"the extents, as the size reads them", Use::position, Use::size, true},
      {"the states, as enabled reads them", Use::positionState, Use::enabled, true},
      {"the children", Use::children, Use::children, true},
      {"the name", Use::name, Use::name, true},
      {"a menu item's shortcut (read once)", Use::menuKeyChar, Use::menuKeyChar, false},
  };
  for (const auto& c : cases) {
    backend.forgetAhead();
    Node node = nodeAt(app, "/org/a11y/atspi/accessible/5");
    ReplyRef reply = answered(std::chrono::milliseconds(0));
    backend.file(node, c.filed, reply);
    EXPECT_EQ(backend.take(node, c.filed), reply) << c.what;
    // Another element of the same object, as a second walk makes.
    Node again = nodeAt(app, "/org/a11y/atspi/accessible/5");
    EXPECT_EQ(backend.hasPending(again, c.readAgain), c.serves) << c.what;
    EXPECT_EQ(backend.take(again, c.readAgain), c.serves ? reply : nullptr) << c.what;
    // Another object's read is never answered by it.
    EXPECT_EQ(backend.take(nodeAt(app, "/org/a11y/atspi/accessible/6"), c.readAgain), nullptr) << c.what;
  }
}

TEST_F(TakenAnswers, ServeNoLongerOnceOldOrAfterAnActionOrOutsideARequest) {
  Node node = nodeAt(app, "/org/a11y/atspi/accessible/5");
  struct Case {
    const char* what;
    Clock::duration age;
    std::function<void()> between;
  };
  const Case cases[] = {
      {"old", std::chrono::milliseconds(400), [] {}},
      {"after an action or a write", std::chrono::milliseconds(0), [&] { backend.forgetAhead(); }},
      {"at the request's end", std::chrono::milliseconds(0), [&] { backend.setDeadline(std::nullopt); }},
  };
  for (const auto& c : cases) {
    backend.setDeadline(Clock::now() + std::chrono::seconds(30));
    ReplyRef reply = answered(c.age);
    backend.file(node, Use::role, reply);
    EXPECT_EQ(backend.take(node, Use::role), reply) << c.what;
    c.between();
    EXPECT_FALSE(backend.hasPending(node, Use::role)) << c.what;
    EXPECT_EQ(backend.take(node, Use::role), nullptr) << c.what;
  }
  // Outside a request an answer read ahead serves its one read.
  backend.setDeadline(std::nullopt);
  ReplyRef reply = answered(std::chrono::milliseconds(0));
  backend.file(node, Use::role, reply);
  EXPECT_EQ(backend.take(node, Use::role), reply);
  EXPECT_EQ(backend.take(node, Use::role), nullptr);
}

TEST_F(TakenAnswers, AnAnswerStillOnItsWayServesUntilItArrives) {
  Node node = nodeAt(app, "/org/a11y/atspi/accessible/5");
  auto inFlight = std::make_shared<Reply>();
  backend.file(node, Use::children, inFlight);
  EXPECT_EQ(backend.take(node, Use::children), inFlight);
  EXPECT_EQ(backend.take(node, Use::children), inFlight);
}

}  // namespace
}  // namespace velmiro::platform::accessibility::atspi
