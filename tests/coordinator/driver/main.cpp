// Drives the real coordinator through the real client, host, service and
// stand-in runtime. It must run from inside a copy of the app bundle (the host
// serves only its parent app's executables). It prints one JSON line per step
// for the test to judge; the runtime's state file is at argv[1], and argv[2]
// names the scenario: "setup" (the default: the setup, its poll and an owed
// clear) or "account" (account proofs while a clear is owed or being sent).
//
// Time is virtual (the client's and the coordinator's timers), while the pipes
// and sockets to the real processes keep working.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/connection/computer_account_verification.h"
#include "app/coordinator/tandemry_coordinator.h"
#include "base/executor.h"
#include "platform/defaults/testing/in_memory_user_defaults.h"
#include "platform/defaults/user_defaults.h"
#include "platform/session/testing/fake_accessibility_setting.h"
#include "platform/web/testing/fake_web.h"

using namespace velmiro;
using namespace std::chrono_literals;

namespace {

struct Presenter final : ComputerSetupPresenter {
  std::vector<ComputerSetup> shown;
  void showComputerSetup(const ComputerSetup& s, bool) override { shown.push_back(s); }
  void hideComputerSetup() override {}
};

Json describe(const ComputerSetup& s) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ComputerSetup::Connected>) {
          return Json{{"case", "connected"}, {"permissions", v.permissions}, {"canRequest", v.canRequest},
                      {"reconnecting", v.reconnecting}};
        } else if constexpr (std::is_same_v<T, ComputerSetup::Ready>) {
          return Json{{"case", "ready"}, {"error", v.error ? Json(*v.error) : Json()}, {"canDisconnect", v.canDisconnect}};
        } else if constexpr (std::is_same_v<T, ComputerSetup::SignedOut>) {
          return Json{{"case", "signedOut"}};
        } else {
          return Json{{"case", "other"}};
        }
      },
      s.state);
}

Json readJson(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  auto parsed = parseJson(s.str());
  return parsed ? *parsed : Json::object();
}

void writeJson(const std::filesystem::path& p, const Json& j) {
  auto temp = p.string() + ".driver";
  {
    std::ofstream out(temp);
    out << j.dump();
  }
  std::filesystem::rename(temp, p);
}

void changeState(const std::filesystem::path& p, const std::function<void(Json&)>& change) {
  Json state = readJson(p);
  change(state);
  writeJson(p, state);
}

int lines(const std::filesystem::path& log, const std::string& operation) {
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    auto j = parseJson(line);
    if (j && stringAt(*j, "operation") == operation) ++n;
  }
  return n;
}

// Lets real replies arrive, and virtual time pass in small steps, until done.
bool settle(VirtualExecutor& executor, const std::function<bool()>& done, std::chrono::milliseconds virtualLimit = 60s) {
  for (auto passed = 0ms; passed <= virtualLimit; passed += 100ms) {
    if (executor.runUntil(done, 100ms)) return true;
    executor.advance(100ms);
  }
  return done();
}

template <class T>
bool finish(VirtualExecutor& executor, TaskHandle<T>& h) {
  return settle(executor, [&] { return h.done(); });
}

void print(const Json& j) { std::cout << j.dump() << std::endl; }

// The account the runtime holds now, and the revocation the app recorded last.
Json held(const std::filesystem::path& state) { return readJson(state)["account"]; }
Json recorded(const std::filesystem::path& state) {
  Json revocation = readJson(state.parent_path() / "revocation.json");
  return revocation.contains("revocationToken") ? revocation["revocationToken"] : Json("none");
}

// Account proofs meeting account clears, as the page bridge sends them: the
// proof through request(), its token from readRevocation(). No setup is shown,
// so no poll settles an owed clear behind the steps' backs.
int accountScenario(const std::filesystem::path& state, VirtualExecutor& executor, TandemryCoordinator& coordinator,
                    platform::InMemoryUserDefaults& defaults) {
  for (const char* user : {"u1", "u2", "u3"}) defaults.setBool(std::string("TandemrySetup.") + user, true);
  ComputerAccountVerification::Proof first{"u1", {"dev1"}, std::nullopt, std::nullopt, "none"};
  auto update = spawn(coordinator.request("updateAccount", first.params()));
  if (!finish(executor, update) || update.failed()) {
    print(Json{{"step", "update"}, {"ok", false}});
    return 1;
  }
  coordinator.accountUpdated(first.params(), update.get(), std::string("u1"));

  // A sign-out, and at once a new account's proof: the proof goes to the
  // runtime after the clear (which records its revocation before it is
  // queued), so the runtime ends up holding the new account.
  ComputerAccountVerification::Proof second{"u2", {"dev2"}, std::nullopt, std::nullopt, "none"};
  auto revoke = spawn(coordinator.revokeAccount(coordinator.accountRevision()));
  auto proof = spawn(coordinator.request("updateAccount", second.params()));
  bool ended = finish(executor, revoke) && finish(executor, proof);
  print(Json{{"step", "race"}, {"ended", ended}, {"proofFailed", proof.failed()}, {"owed", coordinator.clearOwed()},
             {"account", held(state)}, {"expected", second.params()}});

  // A sign-out whose clear fails stays owed. The page then proves a new
  // account: the token it reads comes after the owed clear has settled, so
  // it is the revocation the runtime keeps.
  coordinator.accountUpdated(second.params(), Json::object(), std::string("u2"));
  changeState(state, [](Json& s) { s["failing"] = Json::array({"updateAccount"}); });
  auto failed = spawn(coordinator.revokeAccount(coordinator.accountRevision()));
  finish(executor, failed);
  bool owed = coordinator.clearOwed();
  changeState(state, [](Json& s) { s.erase("failing"); });
  auto read = spawn(coordinator.readRevocation());
  if (!finish(executor, read) || read.failed()) {
    print(Json{{"step", "token"}, {"owedBefore", owed}, {"read", false}});
    return 1;
  }
  ComputerAccountVerification::Proof third{"u3", {"dev3"}, std::nullopt, std::nullopt, read.get()};
  auto sent = spawn(coordinator.request("updateAccount", third.params()));
  finish(executor, sent);
  print(Json{{"step", "token"}, {"owedBefore", owed}, {"sent", !sent.failed()}, {"owed", coordinator.clearOwed()},
             {"account", held(state)}, {"recorded", recorded(state)}, {"expected", third.params()}});

  auto shutdown = spawn(coordinator.shutdown());
  print(Json{{"step", "shutdown"}, {"done", finish(executor, shutdown)}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::filesystem::path state = argv[1];
  std::string scenario = argc > 2 ? argv[2] : "setup";
  if (scenario != "setup" && scenario != "account") return 2;
  std::filesystem::path log = state.parent_path() / "requests.log";
  VirtualExecutor executor;
  platform::InMemoryUserDefaults defaults;
  Presenter presenter;
  std::vector<std::string> journal;
  auto webView = std::make_shared<platform::FakeWebView>(platform::WebViewConfiguration{}, &journal);
  auto cookies = std::make_shared<platform::FakeHttpCookieStore>();
  webView->cookies = cookies;

  TandemryCoordinator::Environment env;
  env.defaults = &defaults;
  env.openPermissionSettings = [](const std::string&) { return true; };
  // The rows as the runtime gives them: the desktop's accessibility setting,
  // shared by the whole test desktop, has no say here.
  env.accessibilitySetting = std::make_shared<platform::session::FakeAccessibilitySetting>();
  TandemryCoordinator coordinator(std::nullopt, std::nullopt, 30000, std::move(env));
  coordinator.presenter = &presenter;
  coordinator.attach(webView, nullptr);
  if (scenario == "account") return accountScenario(state, executor, coordinator, defaults);

  // A verified account applied as the page bridge applies it.
  ComputerAccountVerification::Proof proof{"u1", {"dev1"}, std::nullopt, std::nullopt, "token-1"};
  auto update = spawn(coordinator.request("updateAccount", proof.params()));
  if (!finish(executor, update) || update.failed()) {
    print(Json{{"step", "update"}, {"ok", false}});
    return 1;
  }
  coordinator.accountUpdated(proof.params(), update.get(), std::string("u1"));
  bool answered = settle(executor, [&] { return !coordinator.statusOutstanding() && coordinator.presented(); });
  print(Json{{"step", "setup"}, {"answered", answered}, {"setup", describe(presenter.shown.back())}});

  // A runtime that stops answering "status": the poll must not pile up.
  changeState(state, [](Json& s) {
    s["silent"] = Json::array({"status"});
    s["logRequests"] = true;
  });
  for (int i = 0; i < 10; ++i) {
    executor.advance(2s);
    executor.runUntil([&] { return lines(log, "status") >= 1; }, 200ms);
  }
  executor.runUntil([] { return false; }, 300ms);
  print(Json{{"step", "poll"}, {"statuses", lines(log, "status")}, {"outstanding", coordinator.statusOutstanding()}});

  // Let the unanswered status time out, then sign out with a clear that fails.
  changeState(state, [](Json& s) {
    s.erase("silent");
    s["failing"] = Json::array({"updateAccount"});
  });
  settle(executor, [&] { return !coordinator.statusOutstanding(); });
  auto revoke = spawn(coordinator.revokeAccount(coordinator.accountRevision()));
  finish(executor, revoke);
  Json afterFailure = readJson(state);
  print(Json{{"step", "revoke"}, {"owed", coordinator.clearOwed()}, {"account", afterFailure["account"]},
             {"setup", describe(presenter.shown.back())}});

  // The runtime answers again: the next tick sends the owed clear.
  changeState(state, [](Json& s) { s.erase("failing"); });
  bool settled = settle(executor, [&] { return !coordinator.clearOwed(); });
  print(Json{{"step", "owed"}, {"settled", settled}, {"account", readJson(state)["account"]}});

  auto shutdown = spawn(coordinator.shutdown());
  print(Json{{"step", "shutdown"}, {"done", finish(executor, shutdown)}});
  return 0;
}
