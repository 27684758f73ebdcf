// The numbered elements of a window: a depth-first walk with fixed caps, so that
// an unchanged window yields the same list in every process, and the small
// description an agent reads of each.
#pragma once

#include "base/json.h"

#include "computer/orvanes/ax_read.h"

namespace velmiro::computer {

inline constexpr std::size_t kElementLimit = 150;
inline constexpr int kNodeBudget = 6000;
inline constexpr int kDeepestLevel = 59;
inline constexpr double kSmallestElement = 2.0;

// The first `limit` collectable elements under `root` (root included), in
// depth-first pre-order, each element visited once: those of the actionable
// roles, and the static texts that show a text of their own (not inside an
// element listed already).
std::vector<ax::ElementRef> collectElements(const ax::ElementRef& root,
                                            std::size_t limit = kElementLimit);

// {"role", "label"?, "value"?, "checked"?, "enabled"?} of one element:
// "checked" is a check box's or radio button's state, true, false or "mixed".
// Without `holds`, neither "value" nor "enabled" is read.
Json describe(ax::Element& element, bool holds = true);

}  // namespace velmiro::computer
