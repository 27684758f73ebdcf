// Reading other apps' accessibility elements. None of these functions reports
// an error: what cannot be read is absent, an unreadable list is empty.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/ax_names.h"

namespace velmiro::computer {

namespace ax = platform::accessibility;

// Typed attribute reads: the value when the read succeeds and has that kind.
std::optional<std::string> axText(ax::Element& element, const std::string& attribute);
std::optional<bool> axBool(ax::Element& element, const std::string& attribute);
std::optional<std::int64_t> axNumber(ax::Element& element, const std::string& attribute);
ax::ElementRef axElement(ax::Element& element, const std::string& attribute);
std::optional<std::vector<ax::ElementRef>> axElements(ax::Element& element, const std::string& attribute);
std::optional<ax::GeometryValue> axGeometry(ax::Element& element, const std::string& attribute);

// "AXPosition" and "AXSize" as one rectangle; the size is read only when the
// position could be.
std::optional<platform::Rect> axFrame(ax::Element& element);
std::vector<std::string> axActions(ax::Element& element);

// The text without the code points at either end for which `blank` holds,
// as valid UTF-8 (an ill-formed byte becomes U+FFFD).
std::string trimEnds(const std::string& text, bool (*blank)(std::int32_t codePoint));

// The text trimmed of white space and line breaks; absent when nothing is left;
// cut to `limit` user-perceived characters followed by "…" when longer.
std::optional<std::string> clip(const std::optional<std::string>& text, std::size_t limit = 80);

// A window title as the agent reads it: trimmed, its control characters and
// the characters that reorder text (bidirectional overrides, embeddings,
// isolates and marks) written as "\u{XXXX}" so that none of them changes what
// the text around it seems to say; then clip()ped.
std::optional<std::string> clipTitleShown(const std::optional<std::string>& title, std::size_t limit = 80);
// The escaping alone.
std::string escapeInvisible(const std::string& text);

std::vector<ax::ElementRef> axWindows(ax::Element& app);
// Asks the app to expose its full tree.
void enableAccessibilityTree(ax::Element& app);
// The window number of an accessibility window, through the platform's
// optional getter; never 0.
std::optional<std::uint32_t> axWindowID(ax::Accessibility& platform, ax::Element& window);
// The sheets of a window, and sheets inside those, up to three levels.
std::vector<ax::ElementRef> axSheets(ax::Element& element, int depth = 0);
// Whether the two frames differ by less than 2 points in origin and size.
bool sameFrame(const platform::Rect& a, const platform::Rect& b);

// Roles of the elements an agent can act on, and of the ones that take text.
const std::set<std::string>& actionableRoles();
const std::set<std::string>& textRoles();

}  // namespace velmiro::computer
