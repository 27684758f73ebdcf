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
#include <glib.h>

#include <functional>
#include <thread>

#include "base/executor.h"
#include "platform/session/desktop_permissions.h"
#include "platform/session/display_server.h"
#include "platform/wayland/gnome_companion.h"
#include "platform/wayland/gnome_portal.h"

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

std::optional<std::string> turnOnCompanion() {
  if (gnome::companionState() != gnome::CompanionState::absent) return std::nullopt;
  if (!gnome::installCompanion(std::nullopt) || !gnome::enableCompanion()) return kNotTurnedOn;
  for (auto waited = std::chrono::milliseconds(0); waited < kLoadWait; waited += kLoadPoll) {
    if (gnome::companionState() != gnome::CompanionState::absent) return std::nullopt;
    std::this_thread::sleep_for(kLoadPoll);
  }
  return kLogInAgain;
}

std::optional<std::string> shareScreen() {
  if (gnome::readScreenCastToken()) return std::nullopt;
  gnome::PortalCast cast;
  switch (cast.start(false, true, kDialogLimit)) {
    case gnome::PortalCast::Result::started:
      return std::nullopt;
    case gnome::PortalCast::Result::refused:
      return kShareRefused;
    case gnome::PortalCast::Result::failed:
      return kNoDialog;
  }
  return kNoDialog;
}

class GnomePermissions final : public DesktopPermissions {
 public:
  std::optional<std::string> value(const std::string& id) override {
    if (id == "accessibility") {
      return std::string(gnome::companionState() == gnome::CompanionState::absent ? "unknown" : "granted");
    }
    if (id == "screen_recording") return std::string(gnome::readScreenCastToken() ? "granted" : "unknown");
    return std::nullopt;
  }

  Task<std::optional<std::string>> request(std::string id) override {
    std::optional<std::string> (*ask)() = nullptr;
    if (id == "accessibility") ask = turnOnCompanion;
    if (id == "screen_recording") ask = shareScreen;
    if (!ask) co_return std::nullopt;
    // The dialog waits for the person on a thread of its own; the answer comes
    // back on this executor's main context, which the thread holds a
    // reference to (a context nobody runs any more drops the answer).
    co_return co_await withContinuation<std::optional<std::string>>(
        [ask](Resumer<std::optional<std::string>> resume) {
          GMainContext* context = g_main_context_ref(Executor::current().context());
          std::thread([ask, resume, context] {
            using Done = std::function<void()>;
            auto* done = new Done([resume, note = ask()] { resume.resume(note); });
            g_main_context_invoke_full(
                context, G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                  (*static_cast<Done*>(data))();
                  return G_SOURCE_REMOVE;
                },
                done, [](gpointer data) { delete static_cast<Done*>(data); });
            g_main_context_unref(context);
          }).detach();
        });
  }
};

}  // namespace

std::shared_ptr<DesktopPermissions> makeGnomePermissions() { return std::make_shared<GnomePermissions>(); }

std::shared_ptr<DesktopPermissions> makeDesktopPermissions() {
  if (chooseDisplayServer(SessionEnvironment::fromProcess()) == DisplayServer::gnome) return makeGnomePermissions();
  return nullptr;
}

}  // namespace velmiro::platform::session
