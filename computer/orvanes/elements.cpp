#include "computer/orvanes/elements.h"

#include <unordered_set>

namespace velmiro::computer {
namespace {

struct Walk {
  std::size_t limit;
  std::vector<ax::ElementRef> found;
  int visited = 0;
  // An element is visited once, however often it is listed: a tree that leads
  // back into itself, or lists one element in several places, adds nothing.
  std::unordered_set<std::string> seen;

  void visit(const ax::ElementRef& element, int level, bool insideCollected) {
    if (found.size() >= limit) return;
    if (visited > kNodeBudget - 1) return;
    if (level > kDeepestLevel) return;
    if (!seen.insert(element->identity()).second) return;
    ++visited;
    std::string role = axText(*element, ax::kAttrRole).value_or("");
    bool collected = false;
    bool staticText = role == ax::kRoleStaticText;
    if (actionableRoles().count(role) || (staticText && !insideCollected)) {
      // A width or height that is not a number fails the comparison.
      if (auto frame = axFrame(*element); frame && frame->standardWidth() >= kSmallestElement &&
                                          frame->standardHeight() >= kSmallestElement) {
        collected = !staticText || showsText(*element);
        if (collected) found.push_back(element);
      }
    }
    auto children = axElements(*element, ax::kAttrChildren).value_or(std::vector<ax::ElementRef>{});
    for (const auto& child : children) visit(child, level + 1, insideCollected || collected);
  }

  // A text shown on its own: what a dialog asks, a display's reading. One
  // inside a listed element is that element's own text, and a blank one says
  // nothing.
  static bool showsText(ax::Element& element) {
    return clip(axText(element, ax::kAttrValue)).has_value() || clip(axText(element, ax::kAttrTitle)).has_value();
  }
};

}  // namespace

std::vector<ax::ElementRef> collectElements(const ax::ElementRef& root, std::size_t limit) {
  Walk walk{limit, {}, 0, {}};
  if (root) walk.visit(root, 0, false);
  return std::move(walk.found);
}

Json describe(ax::Element& element, bool holds) {
  std::string raw = axText(element, ax::kAttrRole).value_or("");
  Json description;
  description["role"] = raw.starts_with(ax::kNamePrefix) ? raw.substr(std::string_view(ax::kNamePrefix).size()) : raw;
  for (const char* attribute : {ax::kAttrTitle, ax::kAttrDescription, ax::kAttrHelp}) {
    if (auto label = clip(axText(element, attribute))) {
      description["label"] = *label;
      break;
    }
  }
  if (holds && raw != ax::kRoleSecureTextField) {
    // A static text's title is its text already, mostly.
    if (auto value = clip(axText(element, ax::kAttrValue));
        value && !(raw == ax::kRoleStaticText && description.value("label", std::string()) == *value)) {
      description["value"] = *value;
    }
  }
  // A check box's or radio button's value is its state: 0 off, 1 on, 2 mixed.
  if (raw == ax::kRoleCheckBox || raw == ax::kRoleRadioButton) {
    if (auto state = axNumber(element, ax::kAttrValue); state && *state >= 0 && *state <= 2) {
      description["checked"] = *state == 2 ? Json("mixed") : Json(*state == 1);
    }
  }
  if (holds && axBool(element, ax::kAttrEnabled) == false) description["enabled"] = false;
  return description;
}

}  // namespace velmiro::computer
