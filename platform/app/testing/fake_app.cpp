#include "platform/app/testing/fake_app.h"

#include <algorithm>

namespace velmiro::platform {

FakeWindow::FakeWindow(Size contentSize, WindowStyle style, std::map<std::string, Size>* savedFrames,
                       std::vector<std::string>* journal)
    : style(style), contentSize_(contentSize), savedFrames_(savedFrames), journal_(journal) {}

FakeWindow::~FakeWindow() {
  endSheet();
  answerFolderPanel(std::nullopt);
}

void FakeWindow::setContentSize(Size size) {
  contentSize_ = {std::max(size.width, minSize_.width), std::max(size.height, minSize_.height)};
  if (!autosaveName.empty()) (*savedFrames_)[autosaveName] = contentSize_;
}

bool FakeWindow::setFrameUsingName(const std::string& name) {
  auto it = savedFrames_->find(name);
  if (it == savedFrames_->end()) return false;
  contentSize_ = it->second;
  return true;
}

void FakeWindow::show() {
  visible_ = true;
  journal_->push_back("window:show");
}

void FakeWindow::makeKeyAndOrderFront() {
  visible_ = true;
  isKey = true;
  journal_->push_back("window:front");
}

void FakeWindow::close() {
  if (closed) return;
  closed = true;
  visible_ = false;
  if (delegate_) delegate_->windowWillClose();
  endSheet();
  answerFolderPanel(std::nullopt);
}

void FakeWindow::userClose() {
  if (delegate_ && !delegate_->windowShouldClose()) return;
  close();
}

void FakeWindow::beginSheet(const Alert& alert, std::function<void(int)> completion) {
  if (closed || hasAttachedSheet()) {
    if (completion) completion(kAlertEndedFromCode);
    return;
  }
  sheet = alert;
  sheetsShown.push_back(alert);
  sheetCompletion_ = std::move(completion);
}

void FakeWindow::answerSheet(int response) {
  sheet.reset();
  auto done = std::move(sheetCompletion_);
  sheetCompletion_ = nullptr;
  if (done) done(response);
}

void FakeWindow::endSheet() {
  if (sheet) answerSheet(kAlertEndedFromCode);
}

bool FakeWindow::beginFolderPanel(const FolderPanel& panel, std::function<void(std::optional<std::string>)> completion) {
  if (closed || hasAttachedSheet()) return false;
  folderPanel = panel;
  folderPanelsShown.push_back(panel);
  folderCompletion_ = std::move(completion);
  return true;
}

void FakeWindow::answerFolderPanel(std::optional<std::string> path) {
  if (!folderPanel) return;
  folderPanel.reset();
  auto done = std::move(folderCompletion_);
  folderCompletion_ = nullptr;
  if (done) done(std::move(path));
}

void FakeWindow::setOccluded(bool occluded) {
  occluded_ = occluded;
  if (delegate_) delegate_->windowDidChangeOcclusionState();
}

int FakeApplication::run(int, char**) {
  journal.push_back("run");
  if (delegate_) delegate_->applicationDidFinishLaunching();
  return 0;
}

void FakeApplication::terminate() {
  terminated = true;
  journal.push_back("terminate");
  if (delegate_ && !willTerminateSent) {
    willTerminateSent = true;
    delegate_->applicationWillTerminate();
  }
}

void FakeApplication::requestTermination() {
  ++terminationRequests;
  journal.push_back("terminationRequest");
  if (!delegate_ || delegate_->applicationShouldTerminate() == TerminateReply::terminateNow) terminate();
}

void FakeApplication::replyToApplicationShouldTerminate(bool shouldTerminate) {
  journal.push_back(shouldTerminate ? "reply:true" : "reply:false");
  if (shouldTerminate) terminate();
}

ObserverToken FakeApplication::addDidBecomeActiveObserver(std::function<void()> observer) {
  becameActiveObservers.push_back(std::move(observer));
  return becameActiveObservers.size();
}

void FakeApplication::setActive(bool isActive) {
  bool became = isActive && !active;
  active = isActive;
  if (!became) return;
  auto observers = becameActiveObservers;
  for (auto& o : observers) o();
}

void FakeApplication::activate(bool ignoringOtherApps) {
  journal.push_back(ignoringOtherApps ? "activate:ignoringOtherApps" : "activate");
}

bool FakeApplication::setApplicationIconImage(const std::string& path) {
  if (std::find(loadableImages.begin(), loadableImages.end(), path) == loadableImages.end()) {
    return false;
  }
  iconImage = path;
  journal.push_back("icon");
  return true;
}

int FakeApplication::runModal(const Alert& alert) {
  modalAlerts.push_back(alert);
  journal.push_back("alert:" + alert.messageText);
  if (modalResponses.empty()) return 0;
  int r = modalResponses.front();
  modalResponses.pop_front();
  return r;
}

std::unique_ptr<Window> FakeApplication::makeWindow(Size contentSize, WindowStyle style) {
  auto w = std::make_unique<FakeWindow>(contentSize, style, &savedFrames, &journal);
  windows.push_back(w.get());
  journal.push_back("window:make");
  return w;
}

void FakeApplication::addAction(const std::string& name, std::function<void()> activate) {
  actions[name] = Action{std::move(activate), true};
}

void FakeApplication::setActionEnabled(const std::string& name, bool enabled) {
  auto it = actions.find(name);
  if (it != actions.end()) it->second.enabled = enabled;
}

void FakeApplication::addMenuOpenAction(const std::string& name, std::function<void()> opened) {
  menuOpenActions[name] = std::move(opened);
}

void FakeApplication::setMenuItemHidden(const std::string& action, bool hidden) {
  for (auto& menu : menuBar.menus) {
    for (auto& section : menu.sections) {
      for (auto& item : section.items) {
        if (item.action == action) item.hidden = hidden;
      }
    }
  }
}

void FakeApplication::showAboutPanel(const std::string& name, const std::optional<std::string>& version) {
  aboutPanels.push_back(name + " " + version.value_or(""));
}

bool FakeApplication::isEnabled(const std::string& action) const {
  auto it = actions.find(action);
  return it != actions.end() && it->second.enabled;
}

bool FakeApplication::trigger(const std::string& action) {
  if (!isEnabled(action)) return false;
  auto activate = actions[action].activate;
  if (activate) activate();
  return true;
}

void FakeApplication::openMenu(std::size_t index) {
  if (index >= menuBar.menus.size()) return;
  auto it = menuOpenActions.find(menuBar.menus[index].openAction);
  if (it != menuOpenActions.end() && it->second) it->second();
}

std::vector<std::string> FakeApplication::shownEntries(std::size_t index) const {
  std::vector<std::string> entries;
  if (index >= menuBar.menus.size()) return entries;
  for (const auto& section : menuBar.menus[index].sections) {
    std::vector<std::string> shown;
    for (const auto& item : section.items) {
      if (!item.hidden) shown.push_back(item.title);
    }
    if (shown.empty()) continue;
    if (!entries.empty()) entries.push_back("-");
    entries.insert(entries.end(), shown.begin(), shown.end());
  }
  return entries;
}

}  // namespace velmiro::platform
