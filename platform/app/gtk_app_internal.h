// What the GTK 4 files of platform/app share; nothing outside this folder
// includes it. The files:
//
//   gtk_app.cpp      the application object: lifecycle, quitting, activity,
//                    actions, the menu bar and the Window menu, editing
//   gtk_window.cpp   a window: size, saved frame, centring, occlusion, closing
//   gtk_dialogs.cpp  alerts: the modal alert, a window's alert sheet and its
//                    folder panel
//   gtk_save_panel.cpp  the free-standing save panel
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/glib_ptr.h"
#include "platform/app/app.h"
#include "platform/app/frame_store.h"

namespace velmiro::platform::gtk {

// ---- Windows (gtk_window.cpp) ----

// A window of `application`, which shows the application's menu bar.
std::unique_ptr<Window> makeApplicationWindow(GtkApplication* application, Size contentSize, WindowStyle style);
// The Window a GTK window stands for: its own, or for a dialog (a sheet or an
// alert) the one it belongs to; null for others.
Window* windowOf(GtkWindow* window);

// ---- Alerts (gtk_dialogs.cpp) ----

// Runs `alert` without a parent until it is answered: the index of the button
// chosen. The dialog keeps `application` alive while no other window exists.
int runModalAlert(GtkApplication* application, const Alert& alert);

// The one alert sheet a window may show.
class AlertSheet {
 public:
  AlertSheet() = default;
  AlertSheet(const AlertSheet&) = delete;
  AlertSheet& operator=(const AlertSheet&) = delete;

  ~AlertSheet() { end(); }

  bool shown() const { return static_cast<bool>(dialog_); }
  // Shows `alert` attached to `parent`; `completion` (may be empty) gets the
  // index of the button chosen, Escape and closing the cancel button's. While
  // one is shown the completion gets kAlertEndedFromCode at once.
  // With a `text` the sheet holds a text field with it; `withText` then gets
  // the index and the field's text.
  void begin(GtkWindow* parent, const Alert& alert, std::function<void(int)> completion,
             std::optional<std::string> text = std::nullopt,
             std::function<void(int, std::string)> withText = nullptr);
  // Closes the sheet shown: its completion gets kAlertEndedFromCode. Also when
  // its window goes away.
  void end();

 private:
  static void onResponse(GtkDialog* dialog, int response, gpointer data);

  // Held here as well: GTK destroys the dialog with its parent, perhaps before
  // the sheet has told its completion.
  GRef<GtkWidget> dialog_;
  std::function<void(int)> completion_;
  GtkWidget* entry_ = nullptr;  // the dialog's text field, when it has one
  std::string text_;
  std::function<void(int, std::string)> withText_;
};

// The folder panel a window may show, modal for it.
class FolderChooser {
 public:
  FolderChooser() = default;
  FolderChooser(const FolderChooser&) = delete;
  FolderChooser& operator=(const FolderChooser&) = delete;
  ~FolderChooser() { cancel(); }

  bool shown() const { return static_cast<bool>(panel_); }
  void begin(GtkWindow* parent, const FolderPanel& panel, std::function<void(std::optional<std::string>)> completion);
  // Hiding the chooser emits no response: the selection is ended here, with
  // none. Also when its window goes away.
  void cancel();

 private:
  static void onResponse(GtkNativeDialog* dialog, int response, gpointer data);
  void finish(std::optional<std::string> path);
  GRef<GtkFileChooserNative> takePanel();

  GRef<GtkFileChooserNative> panel_;
  std::function<void(std::optional<std::string>)> completion_;
};

}  // namespace velmiro::platform::gtk
