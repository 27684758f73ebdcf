// An app's list of its objects (GetItems): which children it gives, and what
// it answers in place of the calls it stands for.
#include <gtest/gtest.h>

#include "platform/accessibility/atspi_internal.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

constexpr const char* kBus = ":1.7";

struct Listed {
  const char* path;
  const char* parent;
  int index;
  int children;
  guint32 role;
  const char* name = "";
};

// A GetItems answer listing these objects, in this order.
Reply itemsReply(const std::vector<Listed>& objects) {
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("a((so)(so)(so)iiassusau)"));
  for (const auto& o : objects) {
    GVariantBuilder interfaces;
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&interfaces, "s", "org.a11y.atspi.Accessible");
    g_variant_builder_add(&interfaces, "s", "org.a11y.atspi.Text");
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("au"));
    g_variant_builder_add(&states, "u", 0x41000000u);
    g_variant_builder_add(&states, "u", 0u);
    g_variant_builder_add(&all, "((so)(so)(so)iiassusau)", kBus, o.path, kBus, "/org/a11y/atspi/accessible/root",
                          kBus, o.parent, o.index, o.children, &interfaces, o.name, o.role, "about it", &states);
  }
  Reply reply;
  reply.done = true;
  reply.value = GVariantRef::adopt(g_variant_new("(a((so)(so)(so)iiassusau))", &all));
  return reply;
}

Node nodeOf(const std::shared_ptr<App>& app, const std::shared_ptr<const Items>& items, const char* path,
            std::optional<std::string> parent = std::nullopt) {
  Node node;
  node.app = app;
  node.path = path;
  node.parentPath = std::move(parent);
  node.items = items;
  return node;
}

std::vector<std::string> childPaths(const ReplyRef& reply) {
  std::vector<std::string> paths;
  for (const auto& [bus, path] : referencesOf(*reply)) {
    EXPECT_EQ(bus, kBus);
    paths.push_back(path);
  }
  return paths;
}

TEST(AtspiItems, GivesTheChildrenOnlyOfObjectsWhoseEveryChildIsListed) {
  // Listed out of order: /w's three children are all there, and /w/2's one;
  // of /w/0's two one is, /w/1 has two in one place, /c one beyond its
  // count; /c/5 has none.
  auto list = itemsOf(itemsReply({
      {"/w/2", "/w", 2, 1, ATSPI_ROLE_PUSH_BUTTON},
      {"/w", "/org/a11y/atspi/accessible/root", 0, 3, ATSPI_ROLE_FRAME},
      {"/w/0", "/w", 0, 2, ATSPI_ROLE_PANEL},
      {"/w/1", "/w", 1, 2, ATSPI_ROLE_PANEL},
      {"/a/0", "/w/0", 0, 0, ATSPI_ROLE_LABEL},
      {"/b/0", "/w/1", 0, 0, ATSPI_ROLE_LABEL},
      {"/b/0x", "/w/1", 0, 0, ATSPI_ROLE_LABEL},
      {"/c", "/w/2", 0, 1, ATSPI_ROLE_PANEL},
      {"/c/5", "/c", 5, 0, ATSPI_ROLE_LABEL},
  }));
  ASSERT_TRUE(list);
  list->generation = 4;
  list->read = pausedNow();
  auto app = std::make_shared<App>();
  app->bus = kBus;
  struct Case {
    const char* path;
    std::optional<std::vector<std::string>> children;
  };
  const Case cases[] = {
      {"/w", std::vector<std::string>{"/w/0", "/w/1", "/w/2"}},
      {"/w/0", std::nullopt},
      {"/w/1", std::nullopt},
      {"/c", std::nullopt},
      {"/w/2", std::vector<std::string>{"/c"}},
      {"/c/5", std::vector<std::string>{}},
      {"/unlisted", std::nullopt},
  };
  for (const auto& c : cases) {
    auto reply = fromItems(nodeOf(app, list, c.path), Use::children, 4);
    ASSERT_EQ(reply != nullptr, c.children.has_value()) << c.path;
    if (reply) {
      EXPECT_EQ(childPaths(reply), *c.children) << c.path;
    }
  }
}

// Of a long list the walk reads the first children only: the list gives
// those once every one of them is listed, with the number of children there
// are, whatever else of the list it holds.
TEST(AtspiItems, GivesTheFirstChildrenOfALongListOnceAllOfThemAreListed) {
  std::vector<std::string> paths;
  std::vector<Listed> objects = {
      {"/w", "/org/a11y/atspi/accessible/root", 0, 3, ATSPI_ROLE_FRAME},
      {"/long", "/w", 0, 400, ATSPI_ROLE_PANEL},
      {"/gap", "/w", 1, 400, ATSPI_ROLE_PANEL},
      {"/full", "/w", 2, kBoundedChildren, ATSPI_ROLE_PANEL},
  };
  // /long: its first ones and two far beyond them; /gap: all but one of its
  // first ones; /full: exactly as many as are read, every one.
  std::vector<std::pair<std::string, int>> placed;
  for (int i = 0; i < kBoundedChildren; ++i) placed.emplace_back("/long", i);
  placed.emplace_back("/long", 300);
  placed.emplace_back("/long", 399);
  for (int i = 0; i < kBoundedChildren; ++i) {
    if (i != 7) placed.emplace_back("/gap", i);
  }
  placed.emplace_back("/gap", kBoundedChildren);
  for (int i = 0; i < kBoundedChildren; ++i) placed.emplace_back("/full", i);
  // The objects point at these texts: none moves once made.
  paths.reserve(placed.size());
  for (const auto& [parent, index] : placed) {
    paths.push_back(parent + "/" + std::to_string(index));
    objects.push_back({paths.back().c_str(), parent.c_str(), index, 0, ATSPI_ROLE_PUSH_BUTTON});
  }
  auto list = itemsOf(itemsReply(objects));
  ASSERT_TRUE(list);
  list->generation = 1;
  list->read = pausedNow();
  auto app = std::make_shared<App>();
  app->bus = kBus;
  auto first = [](const std::string& parent, int count) {
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) expected.push_back(parent + "/" + std::to_string(i));
    return expected;
  };

  auto longList = fromItems(nodeOf(app, list, "/long"), Use::children, 1);
  ASSERT_TRUE(longList);
  EXPECT_EQ(childPaths(longList), first("/long", kBoundedChildren));
  EXPECT_EQ(longList->childCount, 400);
  EXPECT_EQ(listedChildCount(nodeOf(app, list, "/long"), 1), 400);
  // Past the first ones, the list tells where it lists them.
  EXPECT_EQ(listedChildAt(nodeOf(app, list, "/long"), 300, 1), "/long/300");
  EXPECT_EQ(listedChildAt(nodeOf(app, list, "/long"), 399, 1), "/long/399");
  EXPECT_EQ(listedChildAt(nodeOf(app, list, "/long"), 301, 1), std::nullopt);
  EXPECT_EQ(listedChildAt(nodeOf(app, list, "/long"), 400, 1), std::nullopt);
  EXPECT_EQ(listedChildAt(nodeOf(app, list, "/gap"), kBoundedChildren, 1), std::nullopt);

  EXPECT_EQ(fromItems(nodeOf(app, list, "/gap"), Use::children, 1), nullptr);
  EXPECT_EQ(listedChildCount(nodeOf(app, list, "/gap"), 1), 400);

  auto full = fromItems(nodeOf(app, list, "/full"), Use::children, 1);
  ASSERT_TRUE(full);
  EXPECT_EQ(childPaths(full), first("/full", kBoundedChildren));
  EXPECT_EQ(full->childCount, -1);

  EXPECT_EQ(listedChildCount(nodeOf(app, list, "/unlisted"), 1), std::nullopt);
  EXPECT_EQ(listedChildCount(nodeOf(app, list, "/long"), 2), std::nullopt);
}

// A window with one entry, listed in generation 2, read just now.
std::shared_ptr<Items> windowWithEntry() {
  auto list = itemsOf(itemsReply({
      {"/w", "/org/a11y/atspi/accessible/root", 0, 1, ATSPI_ROLE_FRAME, "Window"},
      {"/w/0", "/w", 0, 0, ATSPI_ROLE_ENTRY, "Name"},
  }));
  if (!list) return nullptr;
  list->generation = 2;
  list->read = pausedNow();
  return list;
}

TEST(AtspiItems, AnswersAsTheCallsWouldOnlyInItsGeneration) {
  auto list = windowWithEntry();
  ASSERT_TRUE(list);
  auto app = std::make_shared<App>();
  app->bus = kBus;
  Node entry = nodeOf(app, list, "/w/0", "/w");

  EXPECT_EQ(roleOf(*fromItems(entry, Use::role, 2)), ATSPI_ROLE_ENTRY);
  EXPECT_EQ(roleOf(*fromItems(entry, Use::valueRole, 2)), ATSPI_ROLE_ENTRY);
  EXPECT_EQ(roleOf(*fromItems(entry, Use::roleParentRole, 2)), ATSPI_ROLE_FRAME);
  EXPECT_EQ(stringProperty(*fromItems(entry, Use::name, 2)), "Name");
  EXPECT_EQ(stringProperty(*fromItems(entry, Use::description, 2)), "about it");
  EXPECT_EQ(interfacesOf(*fromItems(entry, Use::valueInterfaces, 2)),
            (std::set<std::string>{"org.a11y.atspi.Accessible", "org.a11y.atspi.Text"}));
  // It tells no extents or texts.
  for (Use use : {Use::position, Use::size, Use::valueText, Use::valueNumbers}) {
    EXPECT_EQ(fromItems(entry, use, 2), nullptr) << static_cast<int>(use);
  }
  // After an action (a later generation) it answers nothing, nor once old.
  EXPECT_EQ(fromItems(entry, Use::role, 3), nullptr);
  EXPECT_EQ(fromItems(entry, Use::children, 3), nullptr);
  list->read -= kItemsFresh;
  EXPECT_EQ(fromItems(entry, Use::role, 2), nullptr);
  EXPECT_EQ(fromItems(entry, Use::name, 2), nullptr);
  // A node reached without the list has none of its answers.
  Node bare = entry;
  bare.items = nullptr;
  EXPECT_EQ(fromItems(bare, Use::role, 2), nullptr);
}

TEST(AtspiItems, StatesAnswerEveryStateRead) {
  auto list = windowWithEntry();
  ASSERT_TRUE(list);
  auto app = std::make_shared<App>();
  app->bus = kBus;
  Node entry = nodeOf(app, list, "/w/0", "/w");
  // Listed as the words 0x41000000, 0: sensitive (bit 24) and visible (bit 30).
  for (Use use : {Use::positionState, Use::enabled, Use::roleState, Use::valueState}) {
    ReplyRef reply = fromItems(entry, use, 2);
    ASSERT_TRUE(reply) << static_cast<int>(use);
    auto states = statesOf(*reply);
    ASSERT_TRUE(states) << static_cast<int>(use);
    EXPECT_TRUE(hasState(*states, ATSPI_STATE_SENSITIVE));
    EXPECT_TRUE(hasState(*states, ATSPI_STATE_VISIBLE));
    EXPECT_FALSE(hasState(*states, ATSPI_STATE_SHOWING));
  }
  // Extents are never listed; an old list tells no states (they may have
  // changed since).
  EXPECT_EQ(fromItems(entry, Use::position, 2), nullptr);
  EXPECT_EQ(fromItems(entry, Use::positionState, 3), nullptr);
  list->read -= kItemsFresh;
  EXPECT_EQ(fromItems(entry, Use::enabled, 2), nullptr);
}

TEST(AtspiItems, AnAnswerOfAnotherShapeIsNoList) {
  Reply other;
  other.done = true;
  other.value = GVariantRef::adopt(g_variant_new("(u)", 3u));
  EXPECT_EQ(itemsOf(other), nullptr);
  Reply failed;
  failed.done = true;
  EXPECT_EQ(itemsOf(failed), nullptr);
}

}  // namespace
}  // namespace velmiro::platform::accessibility::atspi
