// Test support for real apps driven as an agent drives them, on the desktop of
// scripts/with-desktop.sh: a window of the person's own in front, observations
// by the real executable with the echo that input requests carry, and folders
// of the test's own.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/json.h"
#include "computer/orvanes/testing/input_desktop.h"
#include "platform/workspace/workspace.h"

namespace velmiro::computer::testing {

// A window of the person's own that holds the focus, so that the app under
// test is in the background.
struct PersonWindow {
  DesktopApp app{{"xterm", "-title", "person", "-e", "sh", "-c", "sleep 600"}};

  // Until the person's window is the active one, and in the stacking order
  // (the window manager may publish the one before the other).
  bool inFront() {
    return waitFor([&] {
      auto state = PersonState::now();
      auto active = state.activeWindow();
      if (!active || activeOwner() != app.pid() || !state.stacking) return false;
      return std::find(state.stacking->begin(), state.stacking->end(), *active) != state.stacking->end();
    });
  }
};

// An observation by the real executable, with the echo input requests carry.
struct Seen {
  Json result;
  Json expected;

  // The first element `match` accepts; null when there is none.
  const Json* element(const std::function<bool(const Json&)>& match) const {
    for (const auto& e : result["elements"]) {
      if (match(e)) return &e;
    }
    return nullptr;
  }
  // The index of the first element `match` accepts; -1 when there is none.
  int index(const std::function<bool(const Json&)>& match) const {
    const Json* e = element(match);
    return e ? (*e)["index"].get<int>() : -1;
  }
  // The index of the first element of the role (without "AX") and label.
  int index(const std::string& role, const std::optional<std::string>& label = std::nullopt) const {
    return index([&](const Json& e) {
      return e["role"] == role && (!label || e.value("label", std::string()) == *label);
    });
  }
};

// The observation a response carries, if it succeeded.
inline std::optional<Seen> seen(const Json& response) {
  if (!response.value("success", false)) return std::nullopt;
  const Json& r = response["result"];
  return Seen{r,
              {{"pid", r["app"]["pid"]},
               {"window_id", r["window_id"]},
               {"bounds", r["bounds"]},
               {"width", r["width"]},
               {"height", r["height"]},
               {"element_identities", r["element_identities"]},
               {"mode", "app"}}};
}

// Observes the app (its window `window`, when given) until `ready` accepts the
// observation or `limit` passes; the observation it accepted. With `answer`,
// the last answer is kept there (without its image) to say why none was
// accepted, and an answer that is not JSON counts as not ready; without it,
// such an answer throws.
inline std::optional<Seen> observeUntil(const std::string& app, const std::function<bool(const Seen&)>& ready,
                                        std::optional<std::uint32_t> window = std::nullopt,
                                        std::chrono::milliseconds limit = std::chrono::seconds(30),
                                        std::string* answer = nullptr) {
  std::optional<Seen> last;
  bool accepted = waitFor(
      [&] {
        Json fields{{"operation", "observe"}, {"app", app}};
        if (window) fields["window_id"] = *window;
        auto run = runOrvanes(fields.dump());
        Json response = Json::parse(run.out, nullptr, answer == nullptr);
        if (response.is_discarded()) {
          *answer = "status " + std::to_string(run.status) + ": " + run.out + run.err;
          return false;
        }
        if (answer) {
          Json shown = response;
          if (shown.contains("result")) shown["result"].erase("image_base64");
          *answer = shown.dump();
        }
        last = seen(response);
        return last && ready(*last);
      },
      limit);
  if (!accepted) return std::nullopt;
  return last;
}

// The app's window of this title, as the window manager lists it.
inline std::optional<std::uint32_t> windowTitled(pid_t pid, const std::string& title) {
  auto workspace = platform::workspace::makeX11Workspace();
  for (const auto& w : workspace->shareableWindows(true, false)) {
    if (w.ownerPid == pid && w.title == std::optional<std::string>(title)) return w.windowId;
  }
  return std::nullopt;
}

// A folder of the test's own, gone with it; `pattern` ends in XXXXXX.
struct Folder {
  std::filesystem::path path;
  explicit Folder(std::string pattern) {
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
    path = pattern;
  }
  ~Folder() { std::filesystem::remove_all(path); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // XDG folders of their own: no session or document of an earlier run comes back.
  std::map<std::string, std::string> profile() const {
    std::map<std::string, std::string> folders;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      auto place = path / name;
      std::filesystem::create_directories(place);
      folders[name] = place.string();
    }
    return folders;
  }
};

// What the tests of real apps name by their short names:
// `using namespace testing::seen_apps;` in their namespace.
namespace seen_apps {
using testing::DesktopApp;
using testing::Folder;
using testing::listedAs;
using testing::observeUntil;
using testing::PersonState;
using testing::PersonWindow;
using testing::request;
using testing::Seen;
using testing::waitFor;
}  // namespace seen_apps

}  // namespace velmiro::computer::testing
