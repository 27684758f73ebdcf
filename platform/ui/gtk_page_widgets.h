// The widgets a page window (gtk_page_window.cpp) is built of; only
// platform/ui includes this header.
#pragma once

#include <gtk/gtk.h>

#include <initializer_list>
#include <string>

#include "base/glib_ptr.h"

namespace velmiro::platform::ui::page {

// Adds the page windows' style sheet to the display, once.
void installCss();
// A label with the style classes given; `wraps` makes it a centred paragraph
// of at most 400 pixels.
GtkWidget* label(const std::string& text, std::initializer_list<const char*> classes, bool wraps = false);
GtkWidget* box(GtkOrientation orientation, int spacing);
// Appends `child` to the box `parent`, `spaceBefore` pixels below the one before.
void append(GtkWidget* parent, GtkWidget* child, int spaceBefore = 0);
// An icon name of the theme, or an empty image when the theme lacks it.
GtkWidget* themedImage(const std::string& iconName, int size, std::initializer_list<const char*> classes);
// A symbol of the page vocabulary (symbolIconName).
GtkWidget* symbolImage(const std::string& symbol, int size, std::initializer_list<const char*> classes);
// The icon of the application at a desktop entry's path or id; none when unknown.
GRef<GIcon> applicationIcon(const std::string& application);
// The icon of the file or folder at `path`; a folder's when it does not exist.
GRef<GIcon> fileIcon(const std::string& path);

}  // namespace velmiro::platform::ui::page
