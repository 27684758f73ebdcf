// The onboarding's permission rows on GNOME (Wayland):
//
// - "accessibility" reads granted while Velmiro's companion extension is on
//   in the running shell and answers calls (it serves orvanes' folder only, so
//   to the app it answers with a refusal, which counts). Allowing it installs
//   the extension's files for this user (the installer orvanes uses) and asks
//   the shell to turn it on, the person's own choice made with that button; a
//   shell that did not know the files yet loads them at the next login.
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

constexpr const char* kLogInAgain =
    "Velmiro's GNOME Shell extension is installed and turned on. Log out and back in to finish.";
constexpr const char* kNotTurnedOn =
    "GNOME Shell did not turn on Velmiro's extension. Turn on \"Velmiro companion\" in Extensions.";
constexpr const char* kShareRefused = "Screen sharing was not allowed. Choose Allow to be asked again.";
constexpr const char* kNoDialog = "GNOME did not ask to share the screen. Try again.";

Task<std::optional<std::string>> turnOnCompanion(GCancellable* cancellable) {
  // Each co_await gives a local first: GCC 12 mishandles one in a condition.
  gnome::CompanionState state = co_await gnome::companionStateAsync(cancellable);
  if (state != gnome::CompanionState::absent || g_cancellable_is_cancelled(cancellable)) co_return std::nullopt;
  if (!gnome::installCompanion(std::nullopt)) co_return kNotTurnedOn;
  bool enabled = co_await gnome::enableCompanionAsync(cancellable);
  if (!enabled) co_return kNotTurnedOn;
  for (auto waited = std::chrono::milliseconds(0); waited < kLoadWait; waited += kLoadPoll) {
    state = co_await gnome::companionStateAsync(cancellable);
    if (state != gnome::CompanionState::absent) co_return std::nullopt;
    gnome::Waited paused = co_await gnome::pauseFor(kLoadPoll, cancellable);
    if (paused == gnome::Waited::cancelled) co_return std::nullopt;
  }
  co_return kLogInAgain;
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

  std::optional<std::string> value(const std::string& id) override {
    if (id == "accessibility") {
      return std::string(gnome::companionState() == gnome::CompanionState::absent ? "unknown" : "granted");
    }
    if (id == "screen_recording") return std::string(gnome::readScreenCastToken() ? "granted" : "unknown");
    return std::nullopt;
  }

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

  GRef<GCancellable> stop_;
};

}  // namespace

std::shared_ptr<DesktopPermissions> makeGnomePermissions() { return std::make_shared<GnomePermissions>(); }

std::shared_ptr<DesktopPermissions> makeDesktopPermissions() {
  if (chooseDisplayServer(SessionEnvironment::fromProcess()) == DisplayServer::gnome) return makeGnomePermissions();
  return nullptr;
}

}  // namespace velmiro::platform::session
