// The search reads; it presses nothing. It walks the menu bar's menus and
// their submenus (two levels below the menu bar, never deeper) under one
// deadline tested between items, so one slow answer may carry it past the
// budget; each read has the backend's own time-out.
#include "computer/orvanes/menu_shortcuts.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace velmiro::computer {
namespace {

using Clock = std::chrono::steady_clock;

// The six attributes of one item, asked for together.
const std::vector<std::string>& itemAttributes() {
  static const std::vector<std::string> names = {ax::kAttrTitle,
                                                 ax::kAttrMenuItemCmdChar,
                                                 ax::kAttrMenuItemCmdVirtualKey,
                                                 ax::kAttrMenuItemCmdModifiers,
                                                 ax::kAttrEnabled,
                                                 ax::kAttrChildren};
  return names;
}

std::optional<std::int64_t> numberOf(const ax::Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v); d && std::isfinite(*d)) return static_cast<std::int64_t>(*d);
  return std::nullopt;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

class Search {
 public:
  Search(std::int64_t mask, std::optional<std::string> character, std::uint16_t code, Clock::time_point deadline,
         const MenuClock& clock)
      : mask_(mask), character_(std::move(character)), code_(code), deadline_(deadline), clock_(clock) {}

  bool inTime() {
    if ((clock_ ? clock_() : Clock::now()) < deadline_) return true;
    complete_ = false;
    return false;
  }

  void walk(const std::vector<ax::ElementRef>& items, const std::vector<std::string>& path, bool system, int depth) {
    for (const auto& item : items) item->readAhead(itemAttributes());
    for (const auto& item : items) {
      if (!inTime()) return;
      // One read per attribute stands for the batched read: an item that does
      // not answer at all is passed over with its submenu.
      std::vector<ax::AxResult<ax::Value>> values;
      bool reachable = true;
      for (const auto& name : itemAttributes()) {
        values.push_back(item->copyAttributeValue(name));
        auto e = values.back().error;
        if (e == ax::AxError::invalidElement || e == ax::AxError::cannotComplete) reachable = false;
      }
      if (!reachable) continue;
      auto value = [&](std::size_t i) -> const ax::Value* {
        return values[i].error == ax::AxError::success && values[i].value ? &*values[i].value : nullptr;
      };
      std::string title;
      if (auto* v = value(0); v && std::holds_alternative<std::string>(*v)) title = std::get<std::string>(*v);
      std::int64_t modifiers = 0;
      if (auto* v = value(3)) modifiers = numberOf(*v).value_or(0);
      bool match = false;
      if (modifiers == mask_) {
        auto* virtualKey = value(2);
        auto number = virtualKey ? numberOf(*virtualKey) : std::nullopt;
        if (number) {
          match = *number == code_;
        } else if (auto* c = value(1); c && std::holds_alternative<std::string>(*c)) {
          const auto& text = std::get<std::string>(*c);
          match = !text.empty() && character_ && upper(text) == *character_;
        }
      }
      std::vector<std::string> here = path;
      here.push_back(title);
      if (match) {
        bool enabled = true;
        if (auto* v = value(4); v && std::holds_alternative<bool>(*v)) enabled = std::get<bool>(*v);
        found_.push_back({here, enabled, system, item});
      }
      if (depth <= 1) {
        if (auto* v = value(5); v && std::holds_alternative<std::vector<ax::ElementRef>>(*v)) {
          const auto& children = std::get<std::vector<ax::ElementRef>>(*v);
          if (!children.empty()) walk(entries(children), here, system, depth + 1);
        }
      }
    }
  }

  static std::vector<ax::ElementRef> entries(const std::vector<ax::ElementRef>& children) {
    if (children.size() == 1 && axText(*children[0], ax::kAttrRole) == std::optional<std::string>(ax::kRoleMenu)) {
      return axElements(*children[0], ax::kAttrChildren).value_or(std::vector<ax::ElementRef>{});
    }
    return children;
  }

  bool complete() const { return complete_; }
  std::vector<MenuShortcut>& found() { return found_; }

 private:
  std::int64_t mask_;
  std::optional<std::string> character_;
  std::uint16_t code_;
  Clock::time_point deadline_;
  const MenuClock& clock_;
  bool complete_ = true;
  std::vector<MenuShortcut> found_;
};

}  // namespace

std::optional<std::vector<MenuShortcut>> menuShortcuts(ax::Element& app, const std::string& key, std::uint16_t code,
                                                       const std::set<std::string>& modifiers, double budget,
                                                       const MenuClock& clock) {
  auto bar = axElement(app, ax::kAttrMenuBar);
  if (!bar) return std::nullopt;
  auto items = axElements(*bar, ax::kAttrChildren);
  if (!items) return std::nullopt;

  // Bit 0 Shift, bit 1 Alt, bit 3 set without the command modifier. Control
  // is the command modifier here, so "CTRL" sets no bit of its own: a Save
  // item bound to Control+S is what CTRL+S presses.
  std::int64_t mask = 0;
  if (modifiers.count("SHIFT")) mask += 1;
  if (modifiers.count("ALT")) mask += 2;
  if (!modifiers.count("CMD") && !modifiers.count("CTRL")) mask += 8;

  std::optional<std::string> character;
  if (characters(key) == 1) {
    character = key;
  } else if (key == "SPACE") {
    character = " ";
  } else if (key == "TAB") {
    character = "\t";
  } else if (key == "RETURN") {
    character = "\r";
  }

  if (std::isnan(budget)) budget = 0;
  budget = std::clamp(budget, -1e6, 1e6);
  auto now = clock ? clock() : Clock::now();
  auto deadline = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget));
  Search search(mask, character, code, deadline, clock);
  for (const auto& item : *items) {
    if (!search.inTime()) break;
    auto children = axElements(*item, ax::kAttrChildren).value_or(std::vector<ax::ElementRef>{});
    auto entries = Search::entries(children);
    std::string title = axText(*item, ax::kAttrTitle).value_or("");
    // No menu holds the desktop's own commands: nothing is a system match.
    search.walk(entries, {title}, false, 1);
  }
  if (search.complete()) return std::move(search.found());
  for (const auto& match : search.found()) {
    if (match.enabled || match.system) return std::move(search.found());
  }
  return std::nullopt;
}

}  // namespace velmiro::computer
