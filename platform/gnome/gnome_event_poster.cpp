// Keys on GNOME Shell, through a remote-desktop session of mutter's as
// keysyms. The compositor hands them to the window with the keyboard focus,
// whatever window they are meant for: so a key is sent only while the window
// it is meant for has the focus (the companion extension says which), and the
// caller gives it the focus for a moment first (keysNeedActivation). A key's
// call returns before mutter hands the key on; the companion moves the focus
// only once the keys sent so far went out. Mutter finds each keysym's key in
// the person's layout (with the level's modifiers), so a character the layout
// has no key for is not typed. Pointer
// events would move the person's own pointer (the session has the seat's one
// pointer), so none is sent.
#include <gio/gio.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>
#include <thread>

#include "platform/wayland/wayland_client.h"

#include "platform/wayland/focused_keys_poster.h"
#include "platform/gnome/gnome_companion.h"
#include "platform/gnome/gnome_mutter.h"

namespace velmiro::platform::input {
namespace {

namespace gnome = wayland::gnome;

// The named keys; "CMD" is Control, as everywhere on Linux.
const std::map<std::string, std::uint32_t>& namedKeys() {
  static const std::map<std::string, std::uint32_t> keys = [] {
    std::map<std::string, std::uint32_t> k{
        {"SHIFT", XKB_KEY_Shift_L}, {"CTRL", XKB_KEY_Control_L}, {"CMD", XKB_KEY_Control_L},
        {"ALT", XKB_KEY_Alt_L},     {"SUPER", XKB_KEY_Super_L},  {"RETURN", XKB_KEY_Return},
        {"TAB", XKB_KEY_Tab},       {"SPACE", XKB_KEY_space},    {"BACKSPACE", XKB_KEY_BackSpace},
        {"ESCAPE", XKB_KEY_Escape}, {"DELETE", XKB_KEY_Delete},  {"HOME", XKB_KEY_Home},
        {"END", XKB_KEY_End},       {"PAGEUP", XKB_KEY_Prior},   {"PAGEDOWN", XKB_KEY_Next},
        {"LEFT", XKB_KEY_Left},     {"RIGHT", XKB_KEY_Right},    {"UP", XKB_KEY_Up},
        {"DOWN", XKB_KEY_Down}};
    for (char c = 'A'; c <= 'Z'; ++c) k[std::string(1, c)] = XKB_KEY_a + (c - 'A');
    for (char c = '0'; c <= '9'; ++c) k[std::string(1, c)] = XKB_KEY_0 + (c - '0');
    for (int f = 1; f <= 12; ++f) k["F" + std::to_string(f)] = XKB_KEY_F1 + (f - 1);
    return k;
  }();
  return keys;
}

std::optional<std::uint32_t> keysymOf(char32_t character) {
  if (character < 0x20 || character == 0x7f) return std::nullopt;
  xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(character));
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return keysym;
}

// The person's keyboard layouts as mutter types keysyms with them.
class LayoutKeys {
 public:
  ~LayoutKeys() {
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
  }

  // Whether every layout has a key that gives the keysym, alone or with
  // Shift (the layout in use is not told to a client without the focus);
  // none when no layout is known.
  std::optional<bool> gives(xkb_keysym_t keysym) {
    if (!loaded_) load();
    if (!keymap_) return std::nullopt;
    for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts(keymap_); ++layout) {
      if (!inLayout(layout, keysym)) return false;
    }
    return true;
  }

 private:
  bool inLayout(xkb_layout_index_t layout, xkb_keysym_t keysym) const {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_); ++key) {
      for (xkb_level_index_t level = 0; level < 2; ++level) {
        const xkb_keysym_t* syms = nullptr;
        int n = xkb_keymap_key_get_syms_by_level(keymap_, key, layout, level, &syms);
        if (n == 1 && syms[0] == keysym) return true;
      }
    }
    return false;
  }

  void load() {
    loaded_ = true;
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context_) return;
    if (auto text = seatKeymap()) {
      keymap_ = xkb_keymap_new_from_string(context_, text->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                           XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    if (!keymap_) keymap_ = settingsKeymap();
  }

  struct Seat {
    std::uint32_t capabilities = 0;
    bool capabilitiesKnown = false;
    std::optional<std::string> keymap;
  };

  // The keymap mutter sends every keyboard of a client; none when the seat
  // has no keyboard or the keymap does not come within the limit.
  static std::optional<std::string> seatKeymap() {
    auto client = wayland::WaylandClient::connect();
    if (!client) return std::nullopt;
    auto* seat = static_cast<wl_seat*>(client->bind(&wl_seat_interface, 1));
    if (!seat) return std::nullopt;
    Seat state;
    static const wl_seat_listener seatListener{
        [](void* data, wl_seat*, std::uint32_t capabilities) {
          auto* s = static_cast<Seat*>(data);
          s->capabilities = capabilities;
          s->capabilitiesKnown = true;
        },
        [](void*, wl_seat*, const char*) {},
    };
    wl_seat_add_listener(seat, &seatListener, &state);
    wl_keyboard* keyboard = nullptr;
    if (client->dispatchUntil([&] { return state.capabilitiesKnown; }) &&
        (state.capabilities & WL_SEAT_CAPABILITY_KEYBOARD)) {
      static const wl_keyboard_listener keyboardListener{
          [](void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
            if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
              void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
              if (text != MAP_FAILED) {
                static_cast<Seat*>(data)->keymap = std::string(static_cast<const char*>(text), strnlen(static_cast<const char*>(text), size));
                munmap(text, size);
              }
            }
            close(fd);
          },
          [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
          [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
          [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
          [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
          [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
      };
      keyboard = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(keyboard, &keyboardListener, &state);
      client->dispatchUntil([&] { return state.keymap.has_value(); });
      wl_keyboard_destroy(keyboard);
    }
    wl_seat_destroy(seat);
    client->roundtrip();
    return state.keymap;
  }

  // The keymap of the layouts GNOME's input sources name (and its options);
  // XKB's default layout where they name none.
  xkb_keymap* settingsKeymap() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.input-sources", TRUE) : nullptr;
    std::vector<std::string> layoutList, variantList;
    std::string options;
    if (schema) {
      bool readable = g_settings_schema_has_key(schema, "sources") && g_settings_schema_has_key(schema, "xkb-options");
      g_settings_schema_unref(schema);
      if (readable) {
        GSettings* settings = g_settings_new("org.gnome.desktop.input-sources");
        GVariant* sources = g_settings_get_value(settings, "sources");
        GVariantIter iter;
        const char* type = nullptr;
        const char* id = nullptr;
        g_variant_iter_init(&iter, sources);
        while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) {
          if (std::string(type) != "xkb") continue;
          std::string name = id;
          auto plus = name.find('+');
          layoutList.push_back(name.substr(0, plus));
          variantList.push_back(plus == std::string::npos ? std::string() : name.substr(plus + 1));
        }
        g_variant_unref(sources);
        gchar** list = g_settings_get_strv(settings, "xkb-options");
        for (gchar** o = list; o && *o; ++o) options += (options.empty() ? "" : ",") + std::string(*o);
        g_strfreev(list);
        g_object_unref(settings);
      }
    }
    auto join = [](const std::vector<std::string>& parts) {
      std::string out;
      for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
      return out;
    };
    std::string layouts = join(layoutList), variants = join(variantList);
    xkb_rule_names names{};
    names.layout = layouts.empty() ? nullptr : layouts.c_str();
    names.variant = layouts.empty() ? nullptr : variants.c_str();
    names.options = options.empty() ? nullptr : options.c_str();
    return xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }

  bool loaded_ = false;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
};

class GnomeEventPoster final : public FocusedKeysPoster {
 public:
  bool hasKey(const std::string& name) override { return namedKeys().count(name) != 0; }
  // A keysym no layout has a key for is dropped by mutter; where no layout is
  // known at all, the keysym is sent as it comes.
  bool canType(char32_t character) override {
    auto keysym = keysymOf(character);
    return keysym && layouts_.gives(*keysym).value_or(true);
  }

  bool postKey(std::uint32_t window, const std::string& name, bool down, const std::vector<std::string>&) override {
    auto it = namedKeys().find(name);
    if (it == namedKeys().end() || !ready(window)) return false;
    return sent(keyboard_.keysym(it->second, down));
  }

  bool postCharacter(std::uint32_t window, char32_t character) override {
    auto keysym = keysymOf(character);
    if (!keysym || !ready(window)) return false;
    return sent(keyboard_.keysym(*keysym, true) && keyboard_.keysym(*keysym, false));
  }

  std::optional<std::uint32_t> activeWindow() override { return focusedWindow(); }

  void giveFocus(std::uint32_t window) override { gnome::companionFocus(window); }

  std::vector<std::uint32_t> stacking() override { return stackingOf(gnome::readCompanionWindows()); }

  // The focus is given without a raise: nothing to put back.
  void placeBelow(std::uint32_t, std::uint32_t) override {}

 private:
  bool ready(std::uint32_t window) {
    if (!keyboard_.started() && !keyboard_.start()) return false;
    // The keys sent before have gone where the focus was: the focus is read
    // once mutter has handed them on, so a focus that moved meanwhile stops
    // the next key (and none is sent into the window that took it).
    if (!quiet()) {
      auto after = gnome::companionFocusAfterInput();
      if (after && *after != window) return false;
      if (after) return true;
    }
    if (focusedWindow() != std::optional<std::uint32_t>(window)) return false;
    if (quiet()) pace(std::chrono::duration<double>(kSettle).count());
    return true;
  }

  bool sent(bool ok) {
    markSent();
    return ok;
  }

  std::optional<std::uint32_t> focusedWindow() {
    auto tree = gnome::readCompanionWindows();
    if (!tree || !tree->focused()) return std::nullopt;
    return tree->focused()->id;
  }

  gnome::RemoteKeyboard keyboard_;
  LayoutKeys layouts_;
};

}  // namespace

std::unique_ptr<EventPoster> makeGnomeEventPoster() { return std::make_unique<GnomeEventPoster>(); }

}  // namespace velmiro::platform::input
