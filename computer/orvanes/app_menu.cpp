// Choosing an item of the observed app's menus by its path of titles. The item
// is pressed through the accessibility interface, or, when it is turned off
// and the request allows it, while the app is briefly the active one; the one
// key ever sent is the Escape that closes a menu opened to read its items
// when none of them is pressed. Linux has no menu of the desktop's own
// commands, so the first menu is an ordinary one.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <thread>

#include "computer/orvanes/control_error.h"
#include "computer/orvanes/input_run.h"

namespace velmiro::computer::input {
namespace {

constexpr std::size_t kTitleLimit = 60;
constexpr std::size_t kMostTitles = 40;
constexpr std::size_t kListLimit = 600;

void removeAll(icu::UnicodeString& text, const icu::UnicodeString& what) {
  for (int32_t at = text.indexOf(what); at >= 0; at = text.indexOf(what, at)) text.remove(at, what.length());
}

bool blank(std::int32_t c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

}  // namespace

std::string norm(const std::string& title) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(title);
  text.toLower(icu::Locale::getRoot());
  removeAll(text, icu::UnicodeString(static_cast<UChar32>(0x2026)));
  removeAll(text, icu::UnicodeString("..."));
  std::string out;
  text.toUTF8String(out);
  return trimEnds(out, blank);
}

void InputRun::chooseMenu() {
  auto it = request_.find("path");
  bool valid = it != request_.end() && it->is_array() && !it->empty() && it->size() <= 6;
  if (valid) {
    for (const auto& title : *it) valid = valid && title.is_string();
  }
  if (!valid) throw fail("invalid_arguments", "Give the menu path, e.g. [\"File\", \"New Window\"].");
  std::vector<std::string> path;
  for (const auto& title : *it) path.push_back(title.get<std::string>());

  auto current = observedMenuBar();
  if (!current) throw fail("menu_unavailable", "That app has no menu bar.");

  std::string label;
  for (const auto& title : path) {
    if (!label.empty()) label += " \u203A ";
    label += cutCharacters(title, kTitleLimit);
  }

  // Menus opened to read their items are closed again unless an item is
  // pressed (which closes them all).
  ax::ElementRef opened;
  struct CloseOpened {
    InputRun& run;
    ax::ElementRef& opened;
    ~CloseOpened() {
      if (opened) run.closeMenus(*opened);
    }
  } closeOpened{*this, opened};
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto items = menuItems(current, i);
    if (i >= 1 && items.empty() && openToFill(current)) {
      if (!opened) opened = current;
      items = menuItems(current, i);
    }
    std::vector<std::string> titles;
    for (const auto& item : items) {
      auto title = axText(*item, ax::kAttrTitle);
      if (title && !title->empty()) titles.push_back(*title);
    }
    std::string wanted = norm(path[i]);
    ax::ElementRef match;
    for (const auto& item : items) {
      if (norm(axText(*item, ax::kAttrTitle).value_or("")) == wanted) {
        match = item;
        break;
      }
    }
    if (!match) {
      std::string list;
      for (std::size_t t = 0; t < titles.size() && t < kMostTitles; ++t) {
        if (t > 0) list += ", ";
        list += titles[t];
      }
      throw fail("menu_item_not_found", "No menu item '" + cutCharacters(path[i], kTitleLimit) +
                                            "'. Available here: " + cutCharacters(list, kListLimit));
    }
    current = match;
  }

  if (axBool(*current, ax::kAttrEnabled) == std::optional<bool>(false)) {
    if (briefAllowed_) {
      if (!focusWindow()) {
        throw fail("target_not_focused",
                   label + " would act on another window of this app. Click in the observed window first.");
      }
      runBriefly(current, label);
      method_ = "brief_activation";
      return;
    }
    std::string name = target_.app.localizedName.value_or("");
    if (name.empty()) name = "this app";
    throw fail("menu_unavailable", label + " in " + name + " " + turnedOff() + ". Nothing was pressed.");
  }
  for (const std::string& title : {axText(*current, ax::kAttrTitle).value_or(""), path.back()}) {
    std::string t = trimEnds(title, blank);
    opensWindow_ = opensWindow_ || t.ends_with("\u2026") || t.ends_with("...");
  }
  if (invoke(current, ax::kActionPress) != ax::AxError::success) {
    throw fail("menu_unavailable", "That menu item could not be pressed. It may be disabled.");
  }
  opened = nullptr;
  method_ = "accessibility";
}

// The menu bar of the observed window: a dialog's menus are its own, and the
// main window's behind it are not pressed for it. Where the platform tells
// no window's own menu bar, the app's serves unless it is part of another
// window.
ax::ElementRef InputRun::observedMenuBar() {
  auto own = target_.window->copyAttributeValue(ax::kAttrMenuBar);
  if (own.error != ax::AxError::attributeUnsupported) {
    auto* bar = own.value ? std::get_if<ax::ElementRef>(&*own.value) : nullptr;
    return bar ? *bar : nullptr;
  }
  auto bar = axElement(*target_.appElement, ax::kAttrMenuBar);
  return bar && !menusOfAnotherWindow() ? bar : nullptr;
}

// The items of a level: the element's children, or at a menu's level the
// children of the one menu it holds.
std::vector<ax::ElementRef> InputRun::menuItems(const ax::ElementRef& current, std::size_t level) {
  auto items = axElements(*current, ax::kAttrChildren).value_or(std::vector<ax::ElementRef>{});
  if (level >= 1 && items.size() == 1 && axText(*items[0], ax::kAttrRole) == std::optional<std::string>(ax::kRoleMenu)) {
    items = axElements(*items[0], ax::kAttrChildren).value_or(std::vector<ax::ElementRef>{});
  }
  return items;
}

// An open GTK 3 menu holds the keyboard and pointer, and no accessibility
// call closes it (the menu bar's ClearSelection and a second press leave it
// open): Escape is sent to the window, where the app takes keys sent from
// outside, until the menu first opened is no longer selected (each Escape
// closes one level; the menu bar then lets go).
void InputRun::closeMenus(ax::Element& first) {
  auto* poster = platform_->poster;
  if (!poster || keyPath(false) != KeyPath::toWindow) return;
  constexpr int kMostEscapes = 4;
  for (int i = 0; i < kMostEscapes && axBool(first, ax::kAttrSelected) != std::optional<bool>(false); ++i) {
    if (!poster->postKey(windowId_, "ESCAPE", true, {})) break;
    (void)poster->postKey(windowId_, "ESCAPE", false, {});  // a press closes it
    (void)poster->waitForKeys(windowId_, 0.1);              // answered or queued ahead of the next look
  }
}

// Some apps fill a menu only as it opens (Thunar's): a menu without items is
// opened through its own action, and its items are waited for a moment.
bool InputRun::openToFill(const ax::ElementRef& menu) {
  auto role = axText(*menu, ax::kAttrRole);
  if (role != std::optional<std::string>(ax::kRoleMenuBarItem) && role != std::optional<std::string>(ax::kRoleMenuItem)) {
    return false;
  }
  if (menu->performAction(ax::kActionPress) != ax::AxError::success) return false;
  constexpr auto kFillWait = std::chrono::seconds(1);
  constexpr auto kFillLook = std::chrono::milliseconds(10);
  auto end = std::chrono::steady_clock::now() + kFillWait;
  while (menuItems(menu, 1).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(kFillLook);
  return true;
}

}  // namespace velmiro::computer::input
