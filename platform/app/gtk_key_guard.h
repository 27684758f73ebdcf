// A window that asks the person something ignores the keys that would press
// its buttons (Return, Enter and Space) for the first half second after it
// shows or takes the keyboard focus: a key typed for the window that had the
// focus a moment before, by the person or by a program, presses nothing here.
// For the windows of this folder and of platform/ui.
#pragma once

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

namespace velmiro::platform::gtk {

inline constexpr gint64 kKeyGuardMicroseconds = 500'000;

namespace key_guard_detail {

inline void arm(GtkWidget* window) {
  auto* since = static_cast<gint64*>(g_object_get_data(G_OBJECT(window), "velmiro-key-guard-since"));
  if (since) *since = g_get_monotonic_time();
}

inline gboolean onKey(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType, gpointer) {
  GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  auto* since = static_cast<gint64*>(g_object_get_data(G_OBJECT(window), "velmiro-key-guard-since"));
  if (!since || g_get_monotonic_time() - *since >= kKeyGuardMicroseconds) return FALSE;
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace key_guard_detail

// Whether the window ignores those keys now.
inline bool activationKeysGuardedOn(GtkWindow* window) {
  auto* since = static_cast<gint64*>(g_object_get_data(G_OBJECT(window), "velmiro-key-guard-since"));
  return since && g_get_monotonic_time() - *since < kKeyGuardMicroseconds;
}

// Installs the guard on the window; it counts from each time the window maps
// and each time it becomes the active window.
inline void guardActivationKeys(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (g_object_get_data(G_OBJECT(widget), "velmiro-key-guard-since")) return;
  auto* since = g_new0(gint64, 1);
  *since = g_get_monotonic_time();
  g_object_set_data_full(G_OBJECT(widget), "velmiro-key-guard-since", since, g_free);
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(key_guard_detail::onKey), nullptr);
  g_signal_connect(keys, "key-released", G_CALLBACK(+[](GtkEventControllerKey* c, guint keyval, guint code,
                                                        GdkModifierType state, gpointer data) {
                     key_guard_detail::onKey(c, keyval, code, state, data);
                   }),
                   nullptr);
  gtk_widget_add_controller(widget, keys);
  g_signal_connect(widget, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) { key_guard_detail::arm(w); }), nullptr);
  g_signal_connect(widget, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer) {
                     if (gtk_window_is_active(GTK_WINDOW(w))) key_guard_detail::arm(GTK_WIDGET(w));
                   }),
                   nullptr);
}

}  // namespace velmiro::platform::gtk
