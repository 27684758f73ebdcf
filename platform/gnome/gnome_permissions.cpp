// The onboarding's permission rows on GNOME (Wayland):
//
// - "accessibility" reads granted while Velmiro's companion extension is on
//   in the running shell and answers calls (it serves orvanes' folder only, so
//   to the app it answers with a refusal, which counts). Allowing it installs
//   the extension's files for this user (the build the running shell loads,
//   for the folder of the orvanes on PATH), the only place they are written,
//   and asks the shell to turn it on. A shell that started before the files
//   came does not know them until the next login: the row then says so, the
//   choice is remembered, and at the next start Velmiro asks the shell itself.
// - "screen_recording" reads granted while a restore token of the portal's
//   screen cast is stored. Allowing it starts the portal's cast with its
//   dialog ("Screen Share"); the token the portal hands back is stored, and
//   the cast ends at once.
//
// Both ask on the main thread's executor without blocking it: the portal's
// conversation and the shell's calls are asynchronous D-Bus calls, so nothing
// of a request outlives the app. A request ends when the task awaiting it is
// cancelled or the object goes (the app's shutdown): the portal's dialog is
// closed and the awaiter gets CancelledError.
#include <gio/gio.h>

#include "base/executor.h"
#include "base/glib_ptr.h"
#include "platform/session/desktop_permissions.h"
#include "platform/session/display_server.h"
#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/gnome_companion.h"
#include "platform/gnome/gnome_portal.h"

namespace velmiro::platform::session {
namespace {

namespace gnome = wayland::gnome;

constexpr auto kDialogLimit = std::chrono::minutes(3);
constexpr auto kLoadWait = std::chrono::seconds(3);
constexpr auto kLoadPoll = std::chrono::milliseconds(100);

// The extension's own messages name it as GNOME's Extensions list does.
constexpr const char* kLogInAgain =
    "GNOME Shell takes in Velmiro computer control at your next login: log out and back in, then Allow.";
constexpr const char* kNotTurnedOn =
    "GNOME Shell did not turn on Velmiro computer control. Turn it on in Extensions, then Allow.";
constexpr const char* kNotLoaded =
    "GNOME Shell could not start Velmiro computer control. Log out and back in, then Allow.";
constexpr const char* kNotInstalled = "Velmiro computer control could not be installed in your home folder.";
constexpr const char* kShareRefused = "Screen sharing was not allowed. Choose Allow to be asked again.";
constexpr const char* kNoDialog = "GNOME did not ask to share the screen. Try again.";

// The extension's files in place, the build the running shell loads, for the
// folder of the orvanes this user runs.
Task<bool> installForShell(GCancellable* cancellable) {
  std::string version = co_await gnome::shellVersionAsync(cancellable);
  co_return gnome::installCompanion(gnome::orvanesFolder(), gnome::companionBuildFor(version));
}

// Waits a moment for the extension the shell turned on to answer.
Task<bool> answersSoon(GCancellable* cancellable) {
  for (auto waited = std::chrono::milliseconds(0); waited < kLoadWait; waited += kLoadPoll) {
    gnome::CompanionState state = co_await gnome::companionStateAsync(cancellable);
    if (state != gnome::CompanionState::absent) co_return true;
    gnome::Waited paused = co_await gnome::pauseFor(kLoadPoll, cancellable);
    if (paused == gnome::Waited::cancelled) co_return false;
  }
  co_return false;
}

// The extension the shell knows turned on through it, the choice then spent,
// and a moment given for it to answer: what stood in the way, or none.
Task<std::optional<std::string>> enableKnown(GCancellable* cancellable) {
  std::optional<gnome::ShellExtension> known = co_await gnome::shellExtensionAsync(cancellable);
  if (!known || !known->known) co_return kLogInAgain;
  if (!known->on()) {
    bool enabled = co_await gnome::enableCompanionAsync(cancellable);
    if (!enabled) co_return kNotTurnedOn;
  }
  gnome::forgetCompanionAllowed();
  bool answers = co_await answersSoon(cancellable);
  co_return answers ? std::nullopt : std::optional<std::string>(kNotLoaded);
}

// The person's "Allow": the files installed and the choice remembered; the
// shell asked to turn the extension on when it knows it. A shell that read
// the extension folder before the files came does not know them until the
// next login, when Velmiro asks again by itself at its start (turnOnAllowed).
Task<std::optional<std::string>> turnOnCompanion(GCancellable* cancellable) {
  // Each co_await gives a local first: GCC 12 mishandles one in a condition.
  gnome::CompanionState state = co_await gnome::companionStateAsync(cancellable);
  if (state != gnome::CompanionState::absent || g_cancellable_is_cancelled(cancellable)) co_return std::nullopt;
  bool installed = co_await installForShell(cancellable);
  if (!installed || !gnome::rememberCompanionAllowed()) co_return kNotInstalled;
  co_return co_await enableKnown(cancellable);
}

Task<std::optional<std::string>> shareScreen(GCancellable* cancellable) {
  if (gnome::readScreenCastToken()) co_return std::nullopt;
  gnome::PortalCast::Result result = co_await gnome::askForScreenCast(kDialogLimit, cancellable);
  switch (result) {
    case gnome::PortalCast::Result::started:
      co_return std::nullopt;
    case gnome::PortalCast::Result::refused:
      co_return kShareRefused;
    case gnome::PortalCast::Result::failed:
      co_return kNoDialog;
  }
  co_return kNoDialog;
}

// One request's cancellable, cancelled with the object's (`stop`) and with the
// task that awaits the request.
class RequestCancellable {
 public:
  RequestCancellable(GCancellable* stop, std::shared_ptr<CancellationState> task)
      : own_(GRef<GCancellable>::adopt(g_cancellable_new())), stop_(GRef<GCancellable>::share(stop)),
        task_(std::move(task)) {
    linked_ = g_cancellable_connect(
        stop_.get(), G_CALLBACK(+[](GCancellable*, gpointer own) { g_cancellable_cancel(G_CANCELLABLE(own)); }),
        own_.get(), nullptr);
    if (task_) {
      GRef<GCancellable> own = own_;
      taskHandler_ = task_->onCancel([own] { g_cancellable_cancel(own.get()); });
    }
  }
  ~RequestCancellable() {
    if (linked_) g_cancellable_disconnect(stop_.get(), linked_);
    if (task_ && taskHandler_) task_->remove(taskHandler_);
  }
  RequestCancellable(const RequestCancellable&) = delete;
  RequestCancellable& operator=(const RequestCancellable&) = delete;

  GCancellable* get() const { return own_.get(); }
  bool cancelled() const { return g_cancellable_is_cancelled(own_.get()); }

 private:
  GRef<GCancellable> own_;
  GRef<GCancellable> stop_;
  std::shared_ptr<CancellationState> task_;
  gulong linked_ = 0;
  CancellationState::HandlerId taskHandler_ = 0;
};

class GnomePermissions final : public DesktopPermissions {
 public:
  GnomePermissions() : stop_(GRef<GCancellable>::adopt(g_cancellable_new())) {}
  ~GnomePermissions() override { g_cancellable_cancel(stop_.get()); }

  // "accessibility" is granted only while the extension answers on the bus
  // (its refusal of the app, which is not orvanes, is an answer): files on
  // disk or a name in enabled-extensions are not enough.
  std::optional<std::string> value(const std::string& id) override {
    if (id == "accessibility") {
      return std::string(gnome::companionState() == gnome::CompanionState::absent ? "unknown" : "granted");
    }
    if (id == "screen_recording") return std::string(gnome::readScreenCastToken() ? "granted" : "unknown");
    return std::nullopt;
  }

  Task<bool> carryOnAllowed() override { return turnOnAllowed(stop_); }

  Task<std::optional<std::string>> request(std::string id) override { return ask(std::move(id), stop_); }

 private:
  // Not a member's coroutine: it runs on after the object is gone, holding
  // nothing of it but `stop`.
  static Task<std::optional<std::string>> ask(std::string id, GRef<GCancellable> stop) {
    if (id != "accessibility" && id != "screen_recording") co_return std::nullopt;
    RequestCancellable cancellable(stop.get(), co_await currentCancellation());
    std::optional<std::string> note;
    if (id == "accessibility") {
      note = co_await turnOnCompanion(cancellable.get());
    } else {
      note = co_await shareScreen(cancellable.get());
    }
    if (cancellable.cancelled()) throw CancelledError();
    co_return note;
  }

  // At Velmiro's start: an "Allow" the shell could not act on when it was
  // given (the files came after the shell had started) is carried out now
  // that the shell has read them, once: the files brought up to date and the
  // extension turned on through the shell, which keeps it enabled. The choice
  // is then spent, so that the person turning it off later in Extensions is
  // what holds.
  static Task<bool> turnOnAllowed(GRef<GCancellable> stop) {
    if (!gnome::companionAllowed()) co_return false;
    GCancellable* cancellable = stop.get();
    gnome::CompanionState state = co_await gnome::companionStateAsync(cancellable);
    if (state != gnome::CompanionState::absent) {
      gnome::forgetCompanionAllowed();
      co_return false;
    }
    bool installed = co_await installForShell(cancellable);
    if (!installed) co_return false;
    std::optional<std::string> inTheWay = co_await enableKnown(cancellable);
    co_return !inTheWay;
  }

  GRef<GCancellable> stop_;
};

}  // namespace

std::shared_ptr<DesktopPermissions> makeGnomePermissions() { return std::make_shared<GnomePermissions>(); }

std::shared_ptr<DesktopPermissions> makeDesktopPermissions() {
  if (chooseDisplayServer(SessionEnvironment::fromProcess()) == DisplayServer::gnome) return makeGnomePermissions();
  return nullptr;
}

}  // namespace velmiro::platform::session
