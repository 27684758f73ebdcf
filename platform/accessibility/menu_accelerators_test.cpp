// Menu item shortcuts as GTK and Qt write them.
#include <gtest/gtest.h>

#include "platform/accessibility/menu_accelerators.h"

namespace velmiro::platform::accessibility {
namespace {

TEST(MenuAccelerators, ParsesGtkAndQtShortcuts) {
  struct Case {
    const char* text;
    std::optional<std::string> character;
    std::optional<std::int64_t> virtualKey;
    std::int64_t modifiers;
  };
  const Case cases[] = {
      {"<Primary>n", "N", {}, 0},
      {"<Control>s", "S", {}, 0},
      {"<Primary><Shift>s", "S", {}, 1},
      {"<Primary><Alt>u", "U", {}, 2},
      {"<Alt>Up", {}, 126, 2 | 8},
      {"<Primary><Shift>Delete", {}, 117, 1},
      {"Delete", {}, 117, 8},
      {"F11", {}, 103, 8},
      {"<Primary>Return", {}, 36, 0},
      {"<Primary>1", "1", {}, 0},
      {"<Super>s", "S", {}, 8 | kUnreachableModifiers},
      {"<Primary><Meta>s", "S", {}, kUnreachableModifiers},
      {"Ctrl+N", "N", {}, 0},
      {"Ctrl+Shift+S", "S", {}, 1},
      {"Ctrl+Alt+P", "P", {}, 2},
      {"Alt+Right", {}, 124, 2 | 8},
      {"F2", {}, 120, 8},
      {"Ctrl+PgDown", {}, 121, 0},
      {"Shift+Del", {}, 117, 1 | 8},
      {"Ctrl++", "+", {}, 0},
      {"Meta+A", "A", {}, 8 | kUnreachableModifiers},
  };
  for (const auto& c : cases) {
    auto key = parseAccelerator(c.text);
    ASSERT_TRUE(key) << c.text;
    EXPECT_EQ(key->character, c.character) << c.text;
    EXPECT_EQ(key->virtualKey, c.virtualKey) << c.text;
    EXPECT_EQ(key->modifiers, c.modifiers) << c.text;
  }
  for (const char* bad : {"", "<Primary>", "<Primary", "<Bogus>s", "Ctrl+", "Hyphen+S", "<Primary>plus", "Ctrl+Print"}) {
    EXPECT_FALSE(parseAccelerator(bad)) << bad;
  }
}

TEST(MenuAccelerators, TakesTheAcceleratorOfAKeyBinding) {
  EXPECT_EQ(acceleratorOfBinding("n;<Alt>f:n;<Primary>n"), "<Primary>n");
  EXPECT_EQ(acceleratorOfBinding("m;<Alt>f:m;"), "");
  EXPECT_EQ(acceleratorOfBinding("Ctrl+N"), "Ctrl+N");
  EXPECT_EQ(acceleratorOfBinding("Ctrl+;"), "Ctrl+;");
  EXPECT_EQ(parseAccelerator(acceleratorOfBinding("Ctrl+;"))->character, ";");
}

TEST(MenuAccelerators, DropsMnemonicMarks) {
  EXPECT_EQ(withoutMnemonic("_File"), "File");
  EXPECT_EQ(withoutMnemonic("Save _As…"), "Save As…");
  EXPECT_EQ(withoutMnemonic("snake__case"), "snake_case");
  EXPECT_EQ(withoutMnemonic("trailing_"), "trailing");
}

}  // namespace
}  // namespace velmiro::platform::accessibility
