#include "kovrel/controls/controls.h"

namespace velmiro::kovrel {

RuntimeLocation runtimeLocationIn(const std::string& bundleRoot) {
  return {bundleRoot + "/Contents/MacOS/Quorvel Kovrel Runtime",
          bundleRoot + "/Contents/Resources/runtime/bin/desktop.js"};
}

KovrelControls::KovrelControls(platform::ui::Ui& ui, platform::ProcessLauncher& launcher,
                               RuntimeLocation runtime, std::string productionHost)
    : ui_(ui),
      launcher_(launcher),
      runtime_(std::move(runtime)),
      productionHost_(std::move(productionHost)),
      executor_(Executor::current()) {}

KovrelControls::~KovrelControls() {
  guard_.invalidate();
  stopTimer();
  if (killTimer_) executor_.cancelTimer(*killTimer_);
}

void KovrelControls::applicationDidFinishLaunching() {
  using platform::ui::LabelStyle;
  window_ = ui_.createWindow({.title = "Quorvel",
                              .width = 480,
                              .height = 310,
                              .resizable = false,
                              .margin = 24,
                              .spacing = 16});
  heading_ = &window_->addLabel("Computer connection", LabelStyle{.pointSize = 22, .semibold = true});
  detail_ = &window_->addLabel("Checking connection…", LabelStyle{.wraps = true});
  approval_ = &window_->addButton("Approve in Quorvel");
  auto row = window_->addButtonRow({"Connect", text::kDisconnect});
  connect_ = row[0];
  pause_ = row[1];
  permissions_ = &window_->addButton("Computer permissions…");

  connect_->setAction([this] { connectComputer(); });
  pause_->setAction([this] { pauseComputer(); });
  permissions_->setAction([this] { requestPermissions(); });
  approval_->setAction([this] { openApproval(); });
  // Closing the one window quits the app.
  window_->setCloseHandler([this] {
    applicationWillTerminate([this] {
      if (quit_) quit_();
    });
  });

  approval_->setHidden(true);
  connect_->setEnabled(false);
  pause_->setEnabled(false);
  permissions_->setEnabled(false);

  window_->present();
  startController();
}

void KovrelControls::applicationShouldHandleReopen() {
  if (window_) window_->present();
}

void KovrelControls::startController() {
  platform::ProcessSpec spec;
  spec.executable = runtime_.executable;
  spec.arguments = {runtime_.script};
  spec.input = platform::StreamMode::Pipe;
  spec.output = platform::StreamMode::Pipe;
  spec.error = platform::StreamMode::Null;
  try {
    process_ = launcher_.spawn(spec);
  } catch (const platform::ProcessError&) {
    detail_->setText("The built-in computer connection is unavailable. Reinstall Quorvel.");
    return;
  }
  process_->onOutput(guard_.wrap([this](std::string chunk) {
    if (!chunk.empty()) consume(chunk);  // empty: end of output
  }));
  process_->onExit(guard_.wrap([this](platform::ExitStatus) { runtimeExited(); }));
  scheduleStatus();
}

void KovrelControls::scheduleStatus() {
  timer_ = executor_.schedule(kStatusInterval, guard_.wrap([this] {
    timer_.reset();
    scheduleStatus();  // repeats every 2 s from the previous firing
    send("status");
  }));
}

void KovrelControls::stopTimer() {
  if (timer_) executor_.cancelTimer(*timer_);
  timer_.reset();
}

void KovrelControls::runtimeExited() {
  stopTimer();
  if (terminating_) return;
  detail_->setText(
      "The computer connection controller stopped. Close this window and open Computer connection again.");
  connect_->setEnabled(false);
  pause_->setEnabled(false);
  permissions_->setEnabled(false);
}

void KovrelControls::consume(const std::string& bytes) {
  for (const std::string& line : pendingData_.consume(bytes)) {
    if (auto status = parseStatusLine(line)) renderStatus(*status);
  }
}

void KovrelControls::send(const std::string& word) {
  if (!process_ || !process_->running()) return;
  if (!process_->write(word + "\n")) {
    detail_->setText("The connection controller is unavailable. Close this window and try again.");
  }
}

void KovrelControls::renderStatus(const StatusObject& status) {
  Rendering r = render(status);
  approvalUrl_ = r.approvalUrl;
  approval_->setHidden(!approvalUrl_);
  connect_->setEnabled(r.connectEnabled);
  pause_->setEnabled(r.pauseEnabled);
  pause_->setTitle(r.pauseTitle);
  permissions_->setEnabled(r.permissionsEnabled);
  detail_->setText(r.detail);
}

void KovrelControls::openApproval() {
  if (!approvalUrl_) return;
  if (!mayOpenApproval(*approvalUrl_, productionHost_)) return;
  ui_.openUrl(*approvalUrl_);
}

void KovrelControls::applicationWillTerminate(std::function<void()> finished) {
  if (terminating_) return;
  terminating_ = true;
  stopTimer();
  if (!process_) {
    finished();
    return;
  }
  process_->closeInput();
  if (!process_->running()) {
    finished();
    return;
  }
  process_->terminate();
  killTimer_ = executor_.schedule(kKillDelay, guard_.wrap([this] {
    killTimer_.reset();
    if (process_->running()) process_->kill();
  }));
  process_->onExit(guard_.wrap([this, finished = std::move(finished)](platform::ExitStatus) {
    if (killTimer_) executor_.cancelTimer(*killTimer_);
    killTimer_.reset();
    finished();
  }));
}

}  // namespace velmiro::kovrel
