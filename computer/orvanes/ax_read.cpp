#include "computer/orvanes/ax_read.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <unicode/utf8.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "base/unicode.h"

namespace velmiro::computer {
namespace {

std::optional<ax::Value> read(ax::Element& element, const std::string& attribute) {
  auto result = element.copyAttributeValue(attribute);
  if (result.error != ax::AxError::success || !result.value) return std::nullopt;
  return std::move(result.value);
}

template <class T>
std::optional<T> readAs(ax::Element& element, const std::string& attribute) {
  auto value = read(element, attribute);
  if (!value) return std::nullopt;
  if (auto* v = std::get_if<T>(&*value)) return std::move(*v);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> axText(ax::Element& element, const std::string& attribute) {
  return readAs<std::string>(element, attribute);
}

std::optional<bool> axBool(ax::Element& element, const std::string& attribute) {
  return readAs<bool>(element, attribute);
}

std::optional<std::int64_t> axNumber(ax::Element& element, const std::string& attribute) {
  auto value = read(element, attribute);
  if (!value) return std::nullopt;
  if (auto* i = std::get_if<std::int64_t>(&*value)) return *i;
  if (auto* d = std::get_if<double>(&*value); d && std::isfinite(*d)) {
    return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

ax::ElementRef axElement(ax::Element& element, const std::string& attribute) {
  auto value = readAs<ax::ElementRef>(element, attribute);
  return value ? *value : nullptr;
}

std::optional<std::vector<ax::ElementRef>> axElements(ax::Element& element,
                                                      const std::string& attribute) {
  auto list = readAs<std::vector<ax::ElementRef>>(element, attribute);
  if (!list) return std::nullopt;
  for (const auto& item : *list) {
    if (!item) return std::nullopt;  // an array whose items are not all elements
  }
  return list;
}

std::optional<ax::GeometryValue> axGeometry(ax::Element& element, const std::string& attribute) {
  return readAs<ax::GeometryValue>(element, attribute);
}

std::optional<platform::Rect> axFrame(ax::Element& element) {
  auto position = axGeometry(element, ax::kAttrPosition);
  if (!position) return std::nullopt;
  auto size = axGeometry(element, ax::kAttrSize);
  if (!size) return std::nullopt;
  auto* point = std::get_if<platform::Point>(&*position);
  auto* extent = std::get_if<platform::Size>(&*size);
  if (!point || !extent) return std::nullopt;
  return platform::Rect{point->x, point->y, extent->width, extent->height};
}

std::vector<std::string> axActions(ax::Element& element) {
  auto result = element.copyActionNames();
  if (result.error != ax::AxError::success || !result.value) return {};
  return std::move(*result.value);
}

std::string trimEnds(const std::string& text, bool (*blank)(std::int32_t codePoint)) {
  // Through UTF-16 and back, which leaves valid UTF-8.
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  int32_t start = 0;
  int32_t end = s.length();
  while (start < end && blank(s.char32At(start))) start = s.moveIndex32(start, 1);
  while (end > start) {
    int32_t before = s.moveIndex32(end, -1);
    if (!blank(s.char32At(before))) break;
    end = before;
  }
  std::string trimmed;
  icu::UnicodeString(s, start, end - start).toUTF8String(trimmed);
  return trimmed;
}

std::optional<std::string> clip(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return std::nullopt;
  // Trims by Unicode white space and newlines.
  std::string trimmed = trimEnds(*text, [](std::int32_t c) { return static_cast<bool>(u_isUWhiteSpace(c)); });
  if (trimmed.empty()) return std::nullopt;
  if (graphemeCount(trimmed) <= limit) return trimmed;
  return truncateGraphemes(trimmed, limit) + "\u2026";
}

std::optional<std::string> clipTitleShown(const std::optional<std::string>& title, std::size_t limit) {
  auto trimmed = clip(title, std::numeric_limits<std::size_t>::max() - 1);
  if (!trimmed) return std::nullopt;
  return clip(escapeInvisible(*trimmed), limit);
}

std::vector<ax::ElementRef> axWindows(ax::Element& app) {
  auto windows = axElements(app, ax::kAttrWindows);
  return windows ? std::move(*windows) : std::vector<ax::ElementRef>{};
}

void enableAccessibilityTree(ax::Element& app) {
  (void)app.setAttributeValue(ax::kAttrManualAccessibility, ax::Value(true));
}

std::optional<std::uint32_t> axWindowID(ax::Accessibility& platform, ax::Element& window) {
  const auto& getter = platform.windowNumberGetter();
  if (!getter) return std::nullopt;
  std::uint32_t number = 0;
  if ((*getter)(window, &number) != ax::AxError::success || number == 0) return std::nullopt;
  return number;
}

std::vector<ax::ElementRef> axSheets(ax::Element& element, int depth) {
  if (depth > 2) return {};
  auto children = axElements(element, ax::kAttrChildren);
  if (!children) return {};
  std::vector<ax::ElementRef> sheets;
  for (const auto& child : *children) {
    if (axText(*child, ax::kAttrRole) == ax::kRoleSheet) sheets.push_back(child);
  }
  std::vector<ax::ElementRef> result = sheets;
  for (const auto& sheet : sheets) {
    auto inner = axSheets(*sheet, depth + 1);
    result.insert(result.end(), inner.begin(), inner.end());
  }
  return result;
}

bool sameFrame(const platform::Rect& a, const platform::Rect& b) {
  return std::abs(a.minX() - b.minX()) < 2.0 && std::abs(a.minY() - b.minY()) < 2.0 &&
         std::abs(a.standardWidth() - b.standardWidth()) < 2.0 &&
         std::abs(a.standardHeight() - b.standardHeight()) < 2.0;
}

const std::set<std::string>& actionableRoles() {
  static const std::set<std::string> roles = {
      ax::kRoleButton,     ax::kRoleTextField,   ax::kRoleTextArea,   ax::kRoleLink,
      ax::kRoleCheckBox,   ax::kRoleRadioButton, ax::kRoleMenuItem,   ax::kRoleMenuButton,
      ax::kRolePopUpButton, ax::kRoleComboBox,   ax::kRoleRow,        ax::kRoleCell,
      ax::kRoleTab,        ax::kRoleTabGroup,    ax::kRoleSearchField, ax::kRoleSlider,
      ax::kRoleDisclosureTriangle, ax::kRoleOutlineRow, ax::kRoleSegment, ax::kRoleIncrementor,
      ax::kRoleSecureTextField};
  return roles;
}

const std::set<std::string>& textRoles() {
  static const std::set<std::string> roles = {ax::kRoleTextField, ax::kRoleTextArea, ax::kRoleSearchField,
                                              ax::kRoleComboBox};
  return roles;
}

}  // namespace velmiro::computer
