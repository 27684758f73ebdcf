// The virtual keyboard's keymap: what xkbcommon makes of it is what the
// compositor and the app make of it.
#include "platform/input/virtual_keymap.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace velmiro::platform::input {
namespace {

struct Compiled {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     xkb_context_unref};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, xkb_keymap_unref};
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state{nullptr, xkb_state_unref};

  explicit Compiled(const std::string& text) {
    keymap.reset(xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (keymap) state.reset(xkb_state_new(keymap.get()));
  }
  // The character a key gives with the modifiers of `mask` held.
  char32_t character(std::uint32_t keycode, std::uint32_t mask = 0) {
    xkb_state_update_mask(state.get(), mask, 0, 0, 0, 0, 0);
    return xkb_state_key_get_utf32(state.get(), keycode);
  }
  xkb_keysym_t keysym(std::uint32_t keycode) { return xkb_state_key_get_one_sym(state.get(), keycode); }
};

TEST(VirtualKeymap, NamedKeysAndModifiersAreWhatTheyNameInTheCompiledKeymap) {
  VirtualKeymap keymap;
  Compiled compiled(keymap.text());
  ASSERT_TRUE(compiled.keymap) << keymap.text();
  struct Case {
    const char* name;
    xkb_keysym_t keysym;
  };
  const Case cases[] = {{"A", XKB_KEY_a},          {"Z", XKB_KEY_z},         {"0", XKB_KEY_0},
                        {"9", XKB_KEY_9},          {"RETURN", XKB_KEY_Return}, {"TAB", XKB_KEY_Tab},
                        {"SPACE", XKB_KEY_space},  {"ESCAPE", XKB_KEY_Escape}, {"PAGEUP", XKB_KEY_Prior},
                        {"LEFT", XKB_KEY_Left},    {"F1", XKB_KEY_F1},       {"F12", XKB_KEY_F12},
                        {"SHIFT", XKB_KEY_Shift_L}, {"CTRL", XKB_KEY_Control_L}, {"CMD", XKB_KEY_Control_L},
                        {"ALT", XKB_KEY_Alt_L}};
  for (const auto& c : cases) {
    auto keycode = keymap.keycodeOf(c.name);
    ASSERT_TRUE(keycode) << c.name;
    EXPECT_EQ(compiled.keysym(*keycode), c.keysym) << c.name;
  }
  EXPECT_FALSE(keymap.keycodeOf("F13"));
  EXPECT_FALSE(keymap.keycodeOf("a"));
  // A letter with Shift held gives the capital, as on a keyboard.
  EXPECT_EQ(compiled.character(*keymap.keycodeOf("Q"), keymap.modifierMask("SHIFT")), U'Q');
  EXPECT_EQ(compiled.character(*keymap.keycodeOf("Q")), U'q');
  // The masks are those of the compiled modifiers.
  for (auto [name, modifier] : {std::pair{"SHIFT", XKB_MOD_NAME_SHIFT}, std::pair{"CTRL", XKB_MOD_NAME_CTRL},
                                std::pair{"ALT", XKB_MOD_NAME_ALT}}) {
    xkb_mod_index_t index = xkb_keymap_mod_get_index(compiled.keymap.get(), modifier);
    EXPECT_EQ(keymap.modifierMask(name), 1u << index) << name;
  }
  EXPECT_EQ(keymap.modifierMask("RETURN"), 0u);
}

TEST(VirtualKeymap, EachCharacterGetsAKeyOfItsOwnWithoutModifiers) {
  VirtualKeymap keymap;
  keymap.markSent();
  std::u32string text = U"aZ!é€ж😀 ";
  std::vector<std::uint32_t> keycodes;
  for (char32_t c : text) {
    auto keycode = keymap.keycodeFor(c);
    ASSERT_TRUE(keycode) << static_cast<std::uint32_t>(c);
    keycodes.push_back(*keycode);
  }
  EXPECT_TRUE(keymap.changed());
  // Asked again: the same key, and no change.
  keymap.markSent();
  EXPECT_EQ(keymap.keycodeFor(U'é'), keycodes[3]);
  EXPECT_FALSE(keymap.changed());
  Compiled compiled(keymap.text());
  ASSERT_TRUE(compiled.keymap) << keymap.text();
  for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(compiled.character(keycodes[i]), text[i]) << i;
  // Control characters and characters without a keysym have no key.
  for (char32_t c : {U'\n', U'\t', U'\x7f', U'\x01'}) {
    EXPECT_FALSE(VirtualKeymap::typable(c));
    EXPECT_FALSE(keymap.keycodeFor(c));
  }
}

TEST(VirtualKeymap, WhenEveryKeycodeIsTakenTheCharactersStartAnew) {
  VirtualKeymap keymap;
  char32_t c = 0x4e00;  // CJK ideographs: one key each
  std::optional<std::uint32_t> last;
  int given = 0;
  while ((last = keymap.keycodeFor(c++))) ++given;
  EXPECT_GT(given, 100);
  EXPECT_LE(given, 255 - 8);
  keymap.forgetCharacters();
  auto again = keymap.keycodeFor(U'x');
  ASSERT_TRUE(again);
  Compiled compiled(keymap.text());
  ASSERT_TRUE(compiled.keymap);
  EXPECT_EQ(compiled.character(*again), U'x');
  // The named keys stayed.
  EXPECT_EQ(compiled.keysym(*keymap.keycodeOf("RETURN")), static_cast<xkb_keysym_t>(XKB_KEY_Return));
}

}  // namespace
}  // namespace velmiro::platform::input
