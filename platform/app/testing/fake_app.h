// In-memory application and windows for tests: they record what the app asks
// of them, and a test answers alerts and sheets by hand.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/app.h"

namespace velmiro::platform {

class FakeWindow final : public Window {
 public:
  FakeWindow(Size contentSize, WindowStyle style, std::map<std::string, Size>* savedFrames,
             std::vector<std::string>* journal);
  // A window that goes away ends its sheet and its folder panel.
  ~FakeWindow() override;

  void setTitle(const std::string& title) override { title_ = title; }
  std::string title() const override { return title_; }
  void setMinSize(Size size) override { minSize_ = size; }
  Size minSize() const override { return minSize_; }
  void setContentSize(Size size) override;
  Size contentSize() const override { return contentSize_; }
  void setContentView(View& view) override { contentView = &view; }
  void makeFirstResponder(View& view) override { firstResponder = &view; }
  bool setFrameUsingName(const std::string& name) override;
  void setFrameAutosaveName(const std::string& name) override { autosaveName = name; }
  void center() override { centered = true; }
  void show() override;
  void makeKeyAndOrderFront() override;
  bool isVisible() const override { return visible_; }
  void close() override;
  void setDelegate(WindowDelegate* delegate) override { delegate_ = delegate; }
  bool hasAttachedSheet() const override { return sheet.has_value() || folderPanel.has_value(); }
  void beginSheet(const Alert& alert, std::function<void(int)> completion) override;
  View* content() const override { return contentView; }
  void endSheet() override;
  bool beginFolderPanel(const FolderPanel& panel, std::function<void(std::optional<std::string>)> completion) override;
  void cancelFolderPanel() override { answerFolderPanel(std::nullopt); }
  // Answers the folder panel shown.
  void answerFolderPanel(std::optional<std::string> path);

  bool isOcclusionVisible() const override { return visible_ && !occluded_; }
  // The window is minimised or hidden (true) or seen again (false); the
  // delegate hears of it.
  void setOccluded(bool occluded);
  // Answers the attached sheet with `response`; closing the window ends it with
  // kAlertEndedFromCode (and the folder panel with none).
  void answerSheet(int response);
  // The user presses Escape on the attached sheet (or closes it): its cancel button.
  void pressEscape() {
    if (sheet) answerSheet(cancelButtonOf(*sheet));
  }
  // The user clicks the close button.
  void userClose();

  WindowStyle style;
  View* contentView = nullptr;
  View* firstResponder = nullptr;
  std::string autosaveName;
  bool centered = false;
  bool isKey = false;
  bool closed = false;
  std::optional<Alert> sheet;
  std::vector<Alert> sheetsShown;
  std::optional<FolderPanel> folderPanel;
  std::vector<FolderPanel> folderPanelsShown;

 private:
  std::string title_;
  Size minSize_;
  Size contentSize_;
  bool visible_ = false;
  bool occluded_ = false;
  WindowDelegate* delegate_ = nullptr;
  std::function<void(int)> sheetCompletion_;
  std::function<void(std::optional<std::string>)> folderCompletion_;
  std::map<std::string, Size>* savedFrames_;
  std::vector<std::string>* journal_;
};

class FakeApplication final : public Application {
 public:
  void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
  ApplicationDelegate* delegate() const { return delegate_; }
  void setActivationPolicyRegular() override { journal.push_back("activationPolicy:regular"); }
  // Runs the launch: calls the delegate's applicationDidFinishLaunching.
  int run(int argc, char** argv) override;
  void terminate() override;
  // Asks the delegate; journals "terminationRequest", then "reply:true" or
  // "reply:false" when the delegate answers later.
  void requestTermination() override;
  void replyToApplicationShouldTerminate(bool shouldTerminate) override;
  int terminationRequests = 0;
  bool willTerminateSent = false;
  void activate(bool ignoringOtherApps) override;
  void useActivationToken(const std::string& token) override { journal.push_back("token:" + token); }
  void runInBackground(const std::string& reason) override { journal.push_back("background:" + reason); }
  bool isActive() const override { return active; }
  ObserverToken addDidBecomeActiveObserver(std::function<void()> observer) override;
  // The test moves the focus: becoming active runs the observers.
  void setActive(bool isActive);
  bool active = false;
  std::vector<std::function<void()>> becameActiveObservers;
  // Counts the registrations; the test answers them through the delegate.
  void registerForRemoteNotifications() override { ++remoteNotificationRegistrations; }
  bool setApplicationIconImage(const std::string& path) override;
  int runModal(const Alert& alert) override;
  std::unique_ptr<Window> makeWindow(Size contentSize, WindowStyle style) override;

  void addAction(const std::string& name, std::function<void()> activate) override;
  void setActionEnabled(const std::string& name, bool enabled) override;
  void addMenuOpenAction(const std::string& name, std::function<void()> opened) override;
  void setMenuBar(const MenuBar& bar) override { menuBar = bar; }
  void setMenuItemHidden(const std::string& action, bool hidden) override;
  void performStandardCommand(StandardCommand command) override { standardCommands.push_back(command); }
  void showAboutPanel(const std::string& name, const std::optional<std::string>& version) override;
  Window* activeWindow() const override { return keyWindow; }

  struct Action {
    std::function<void()> activate;
    bool enabled = true;
  };
  // The user chooses the item (or presses the key) of `action`: false when the
  // action does not exist or is disabled, as the menu would show it.
  bool trigger(const std::string& action);
  // The user opens the menu at `index` of the menu bar.
  void openMenu(std::size_t index);
  bool isEnabled(const std::string& action) const;
  // The menu at `index` as shown: titles, with "-" for each separator.
  std::vector<std::string> shownEntries(std::size_t index) const;
  std::map<std::string, Action> actions;
  std::map<std::string, std::function<void()>> menuOpenActions;
  MenuBar menuBar;
  std::vector<StandardCommand> standardCommands;
  std::vector<std::string> aboutPanels;  // "name version"
  // The window a test puts in front.
  Window* keyWindow = nullptr;

  // What happened, in order ("alert:<text>", "terminate", "activate", "window:show", ...).
  std::vector<std::string> journal;
  std::vector<Alert> modalAlerts;
  // Responses handed out by runModal, first to last; 0 when none is left.
  std::deque<int> modalResponses;
  // Files that load as images.
  std::vector<std::string> loadableImages;
  std::string iconImage;
  bool terminated = false;
  int remoteNotificationRegistrations = 0;
  // Sizes saved under autosave names, shared by every window of this fake.
  std::map<std::string, Size> savedFrames;
  std::vector<FakeWindow*> windows;

 private:
  ApplicationDelegate* delegate_ = nullptr;
};

}  // namespace velmiro::platform
