// What an element's title reads as the person sees it, from the name a
// toolkit gives its accessible object. GTK 4 names an object without a label
// by its type ("GtkMenuButton"), GTK names some combo boxes by their icon
// ("emblem-default-symbolic"), GTK keeps mnemonic underscores in some names
// ("Page _1") and GTK 4 joins a button's own label to its label child's text
// ("_Retry Retry", "4 4"). Free of D-Bus.
#pragma once

#include <string>

namespace velmiro::platform::accessibility::atspi {

enum class TitleToolkit { gtk3, gtk4, other };

// The name without what the toolkit adds: a doubled text once, mnemonic
// underscores at the start of a word removed ("__" stays one "_"). Only GTK
// names are changed.
std::string cleanedTitle(const std::string& name, TitleToolkit toolkit);

// Whether the name is a toolkit's stand-in rather than a text the person sees:
// a GTK 4 type name (UpperCamelCase of two or more words, no blanks) or a GTK
// icon name (lower-case words joined by "-").
bool isPlaceholderTitle(const std::string& name, TitleToolkit toolkit);

}  // namespace velmiro::platform::accessibility::atspi
