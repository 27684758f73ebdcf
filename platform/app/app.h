// The application object, its windows and its alerts.
//
// The desktop app talks to one Application (the process's single instance, its
// main loop, activation and quitting) and to the Windows it makes. Each window
// holds one content View (a web view, for example). Alerts are modal: run on
// their own, or attached to a window as a sheet.
//
// Implementations: FakeApplication / FakeWindow (platform/app/fake_app.h) record
// what the app asks of them; the GTK one (platform/app/gtk_app.h) is the real
// thing on Linux.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/menu.h"
#include "platform/geometry/rect.h"

namespace velmiro::platform {

// Something a window can show as its content. The GTK implementation hands out
// its widget; code outside platform/ never looks at it.
class View {
 public:
  virtual ~View() = default;
  virtual void* nativeWidget() = 0;
};

// A modal alert. With no buttons the alert has the platform's one default button
// ("OK"). Responses are button indexes in the order the buttons were given.
// Return chooses the first button.
struct Alert {
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;
  // The alert's cancel button, which Escape and closing the alert choose;
  // -1: the button titled "Cancel", else the last button.
  int escapeButton = -1;
  bool operator==(const Alert&) const = default;
};

// The index that Escape and closing give for `alert` (see Alert::escapeButton).
inline int cancelButtonOf(const Alert& alert) {
  if (alert.escapeButton >= 0) return alert.escapeButton;
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    if (alert.buttons[i] == "Cancel") return static_cast<int>(i);
  }
  return alert.buttons.empty() ? 0 : static_cast<int>(alert.buttons.size()) - 1;
}

// The response of a sheet that ended without an answer of the user: the app
// ended it (Window::endSheet), its window went away, or it could not be shown.
// No button's index; every caller takes it as its cancel.
inline constexpr int kAlertEndedFromCode = -1;

// A folder chooser shown modal for a window: one folder, creating folders allowed.
struct FolderPanel {
  std::string title;
  std::string acceptLabel;
  bool operator==(const FolderPanel&) const = default;
};

class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  // Asked when the user closes the window; false keeps it open.
  virtual bool windowShouldClose() { return true; }
  // The window is closing (by the user or by close()).
  virtual void windowWillClose() {}
  // Window::isOcclusionVisible changed.
  virtual void windowDidChangeOcclusionState() {}
};

// Window styles the app uses: titled, closable, miniaturizable and resizable.
struct WindowStyle {
  bool titled = true;
  bool closable = true;
  bool miniaturizable = true;
  bool resizable = true;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual void setTitle(const std::string& title) = 0;
  virtual std::string title() const = 0;
  virtual void setMinSize(Size size) = 0;
  virtual Size minSize() const = 0;
  virtual void setContentSize(Size size) = 0;
  virtual Size contentSize() const = 0;
  virtual void setContentView(View& view) = 0;

  // Restores the size saved under `name`; false when none was saved (or it was
  // unreadable), leaving the window as it is.
  virtual bool setFrameUsingName(const std::string& name) = 0;
  // From now on every change of size is saved under `name`.
  virtual void setFrameAutosaveName(const std::string& name) = 0;
  virtual void center() = 0;

  // Shows the window (without raising it over others).
  virtual void show() = 0;
  // Shows the window, raises it and gives it the keyboard focus.
  virtual void makeKeyAndOrderFront() = 0;
  virtual bool isVisible() const = 0;
  // Whether any of the window can be seen. On X11 the toolkit tells when a
  // window is minimised but not when others cover it: visible means mapped
  // and not minimised.
  virtual bool isOcclusionVisible() const { return isVisible(); }
  // Closes the window for good; the delegate's windowWillClose runs.
  virtual void close() = 0;

  virtual void setDelegate(WindowDelegate* delegate) = 0;

  // A sheet is an alert (or the folder panel) attached to this window; only one
  // at a time. Every sheet and panel ends exactly once: a window that closes or
  // goes away ends its sheet with kAlertEndedFromCode and its panel with none.
  virtual bool hasAttachedSheet() const = 0;
  // Shows `alert` as a sheet; `completion` (may be empty) gets the response.
  // On a closed window, or while another sheet is attached, nothing is shown
  // and `completion` gets kAlertEndedFromCode at once.
  virtual void beginSheet(const Alert& alert, std::function<void(int response)> completion) = 0;
  // The same with a one-line text field under the message, filled with `text`
  // and focused; `completion` gets the response and the field's text then.
  // By default a sheet without the field whose text stays as given.
  virtual void beginTextSheet(const Alert& alert, const std::string& text,
                              std::function<void(int response, std::string text)> completion) {
    beginSheet(alert, [text, completion](int response) {
      if (completion) completion(response, text);
    });
  }
  // Ends the alert sheet shown, if any: its completion gets kAlertEndedFromCode.
  virtual void endSheet() {}
  // Shows the folder panel modal for this window; `completion` gets the chosen
  // folder's path as the panel gives it (symbolic links kept), or none when the
  // panel was cancelled or its window went away. False (and no completion) when
  // a sheet is attached or the window is closed.
  virtual bool beginFolderPanel(const FolderPanel& panel,
                                std::function<void(std::optional<std::string> path)> completion) {
    (void)panel;
    (void)completion;
    return false;
  }
  // Closes the folder panel, if shown: its completion gets none.
  virtual void cancelFolderPanel() {}

  // The view set with setContentView; none before.
  virtual View* content() const { return nullptr; }
  // Gives `view` (the content or a view inside it) the window's keyboard focus.
  virtual void makeFirstResponder(View& view) { (void)view; }
};

// Something the user was doing that the app is asked to continue. On Linux the
// only kind is browsing the web: an http or https URL the app was opened with.
struct UserActivity {
  static constexpr const char* browsingWeb = "NSUserActivityTypeBrowsingWeb";
  std::string activityType;
  std::optional<std::string> webpageURL;
};

// The delegate's answer to a termination request: end now, or later, once it
// calls Application::replyToApplicationShouldTerminate.
enum class TerminateReply { terminateNow, terminateLater };

// What the application asks its delegate. Every call comes on the main thread.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching() {}
  // Something asked the app to quit (see Application::requestTermination).
  virtual TerminateReply applicationShouldTerminate() { return TerminateReply::terminateNow; }
  // The app ends: the last call before the main loop returns.
  virtual void applicationWillTerminate() {}
  // URLs the app was opened with, by this process or by a later start of the app
  // that handed them to the running instance; in the order given.
  // (http and https URLs come as activities instead.)
  virtual void applicationOpenURLs(const std::vector<std::string>& urls) { (void)urls; }
  // Answers whether the activity was taken on.
  virtual bool applicationContinueUserActivity(const UserActivity& activity) {
    (void)activity;
    return false;
  }
  // The user started the app again while it runs (a second launch without URLs).
  virtual void applicationReopen() {}
  // The answer to registerForRemoteNotifications: the device token, or why
  // there is none.
  virtual void applicationDidRegisterForRemoteNotifications(const std::vector<unsigned char>& deviceToken) {
    (void)deviceToken;
  }
  virtual void applicationDidFailToRegisterForRemoteNotifications(const std::string& description) {
    (void)description;
  }
};

using ObserverToken = std::uint64_t;

class Application {
 public:
  virtual ~Application() = default;

  // The delegate is held, not owned; it must outlive the main loop.
  virtual void setDelegate(ApplicationDelegate* delegate) = 0;
  // Makes the app a regular one with a window of its own in the desktop's task
  // list (the only kind there is on Linux; kept so the entry reads as intended).
  virtual void setActivationPolicyRegular() = 0;
  // Runs the main loop until the application terminates; returns the exit status.
  virtual int run(int argc, char** argv) = 0;
  // Ends the main loop (the windows close with it).
  virtual void terminate() = 0;
  // Asks the delegate whether the app may quit, as the app's quit action, a
  // SIGTERM or SIGINT, and the session's end do: terminateNow ends the main
  // loop at once, terminateLater when the delegate replies true. The windows
  // stay as they are until the process ends. Closing the last window never
  // quits the app.
  virtual void requestTermination() { terminate(); }
  // The delegate's reply to a terminateLater; false keeps the app running.
  virtual void replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (shouldTerminate) terminate();
  }
  // Brings the app's windows to the front.
  virtual void activate(bool ignoringOtherApps) = 0;
  // The desktop's permission to take the focus (a Wayland activation token,
  // such as a notification server hands over with a click): the next window
  // brought to the front presents it, so that the compositor raises it.
  virtual void useActivationToken(const std::string& token) { (void)token; }
  // Kept in the background after its window closed, the desktop's way (on
  // GNOME, listed under Background Apps): `reason` says why. Where the desktop
  // has no such thing, nothing is done.
  virtual void runInBackground(const std::string& reason) { (void)reason; }
  // Whether one of the app's windows has the keyboard focus of the desktop.
  virtual bool isActive() const = 0;
  // `observer` runs each time the app becomes active (none of its windows had
  // the focus, now one has), on the main thread, for as long as the app lives.
  virtual ObserverToken addDidBecomeActiveObserver(std::function<void()> observer) = 0;
  // Asks for a device token for pushes; the delegate gets the answer later, on
  // the main loop. Linux has no push service: there the answer is always a failure.
  virtual void registerForRemoteNotifications() {}
  // Uses the image file as the app's icon; false when it does not load.
  virtual bool setApplicationIconImage(const std::string& path) = 0;

  // Runs an alert on its own and waits for the answer; returns the response.
  virtual int runModal(const Alert& alert) = 0;

  // A new hidden window with the given content size and style.
  virtual std::unique_ptr<Window> makeWindow(Size contentSize, WindowStyle style) = 0;

  // Menus and their actions. Actions are the application's: an item and its
  // key both run them, in every window of the app.
  virtual void addAction(const std::string& name, std::function<void()> activate) {
    (void)name;
    (void)activate;
  }
  // A disabled action's items show insensitive and its key does nothing.
  virtual void setActionEnabled(const std::string& name, bool enabled) {
    (void)name;
    (void)enabled;
  }
  // `opened` runs each time a menu naming this action as its openAction opens.
  virtual void addMenuOpenAction(const std::string& name, std::function<void()> opened) {
    (void)name;
    (void)opened;
  }
  // Shows `bar` as the app's menu bar (its keys work from then on); set once.
  virtual void setMenuBar(const MenuBar& bar) { (void)bar; }
  // Adds or removes the item of `action` in the menu bar.
  virtual void setMenuItemHidden(const std::string& action, bool hidden) {
    (void)action;
    (void)hidden;
  }
  virtual void performStandardCommand(StandardCommand command) { (void)command; }
  // The platform's about panel for the app.
  virtual void showAboutPanel(const std::string& name, const std::optional<std::string>& version) {
    (void)name;
    (void)version;
  }
  // The window in front that has the keyboard focus; for a dialog, the window
  // it belongs to. None when no window of the app is active.
  virtual Window* activeWindow() const { return nullptr; }
};

}  // namespace velmiro::platform
