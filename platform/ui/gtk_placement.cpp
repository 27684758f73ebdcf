#include "platform/ui/gtk_placement.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#endif

#include <algorithm>

namespace velmiro::platform::ui {
namespace {

constexpr const char* kPendingKey = "velmiro-centre-pending";

GtkWindow* mainWindow = nullptr;

void onMap(GtkWidget* widget, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  if (!g_object_get_data(G_OBJECT(window), kPendingKey)) return;
  g_object_set_data(G_OBJECT(window), kPendingKey, nullptr);
  moveToCentre(window);
}

}  // namespace

void moveToCentre(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!surface || !GDK_IS_X11_DISPLAY(display)) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // Right after mapping the surface may not have its size yet: use the window's.
  int w = 0, h = 0;
  gtk_window_get_default_size(window, &w, &h);
  w = std::max(w, gdk_surface_get_width(surface));
  // Content taller than the default size makes the window grow to it after
  // mapping: centre on the height it will have at that width.
  int minimum = 0;
  gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, w, &minimum, nullptr, nullptr, nullptr);
  h = std::max({h, minimum, gdk_surface_get_height(surface)});
  int x = area.x + std::max(0, (area.width - w) / 2);
  int y = area.y + std::max(0, (area.height - h) / 2);
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x, y);
#else
  (void)window;
#endif
}

void centreWhenMapped(GtkWindow* window) {
  if (!g_object_get_data(G_OBJECT(window), "velmiro-centre-hooked")) {
    g_object_set_data(G_OBJECT(window), "velmiro-centre-hooked", GINT_TO_POINTER(1));
    g_signal_connect(window, "map", G_CALLBACK(onMap), nullptr);
  }
  if (gtk_widget_get_mapped(GTK_WIDGET(window))) {
    moveToCentre(window);
    return;
  }
  g_object_set_data(G_OBJECT(window), kPendingKey, GINT_TO_POINTER(1));
}

void setMainWindow(GtkWindow* window) {
  if (mainWindow == window) return;
  if (mainWindow) g_object_remove_weak_pointer(G_OBJECT(mainWindow), reinterpret_cast<gpointer*>(&mainWindow));
  mainWindow = window;
  if (mainWindow) g_object_add_weak_pointer(G_OBJECT(mainWindow), reinterpret_cast<gpointer*>(&mainWindow));
}

GtkWindow* placementParent(GtkWindow* window) {
  if (!mainWindow || mainWindow == window || !gtk_widget_get_mapped(GTK_WIDGET(mainWindow))) return nullptr;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(mainWindow)))) return nullptr;
#endif
  return mainWindow;
}

void placeOverMainWindow(GtkWindow* window) {
  if (gtk_widget_get_mapped(GTK_WIDGET(window))) return;
  gtk_window_set_transient_for(window, placementParent(window));
}

}  // namespace velmiro::platform::ui
