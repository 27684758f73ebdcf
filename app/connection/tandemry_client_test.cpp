#include "app/connection/tandemry_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <deque>
#include <functional>

#include <velmiro/build_settings.h>

#include "app/connection/tandemry_diagnostics.h"
#include "app/connection/tandemry_error.h"
#include "app/connection/testing/client_access.h"
#include "platform/bundle/testing/fake_bundle.h"
#include "platform/ipc/testing/fake_ipc.h"
#include "platform/log/log.h"
#include "platform/log/testing/fake_logger.h"
#include "platform/process/testing/fake_process.h"
#include "platform/user/testing/fake_user_services.h"

using namespace velmiro;
using namespace velmiro::platform;
using namespace velmiro::platform::ipc;
using namespace std::chrono_literals;

namespace {

const std::string kApp = "/Apps/Velmiro.app";
const std::string kService = std::string(build_settings::kAppIdentifier) + ".computer-agent";
const std::string kToken = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// A scripted login-item host on the fake IPC system.
struct FakeHost {
  std::shared_ptr<Listener> listener;
  std::shared_ptr<Connection> client;
  Json version = {{"version", "1.4"}, {"build", "140"}};
  // Version reported after the next shutdown (a fresh host); none: unchanged.
  std::optional<Json> versionAfterRestart;
  std::vector<Json> performs;  // every envelope received
  std::vector<std::string> calls;  // every selector received
  bool answerShutdown = true;
  bool answerDetach = true;
  // Answers to envelopes of operations other than "status", in order; when
  // empty, {"ok": true} is the result. An answer of null holds the reply.
  std::deque<std::function<std::string(const Json&)>> answers;
  std::vector<std::pair<Json, Reply>> held;

  static std::string result(const Json& request, Json result, const Json& version) {
    Json reply = {{"version", 1}, {"id", request["id"]}, {"result", std::move(result)}};
    if (!version.is_null()) reply["hostVersion"] = version;
    return reply.dump();
  }

  void listen(FakeIpcSystem& ipc) {
    listener = ipc.listen(kService);
    listener->setAcceptHandler([this](const std::shared_ptr<Connection>& c) {
      client = c;
      c->setExportedHandler([this](const std::string& selector, std::string payload, Reply reply) {
        calls.push_back(selector);
        if (selector == "shutdownWithReply:") {
          if (versionAfterRestart) version = *versionAfterRestart;
          if (answerShutdown) reply("");
          else held.emplace_back(Json(), reply);
          return;
        }
        if (selector == "detachWithReply:") {
          if (answerDetach) reply("");
          else held.emplace_back(Json(), reply);
          return;
        }
        Json request = Json::parse(payload);
        performs.push_back(request);
        if (request["operation"] == "status" || answers.empty()) {
          reply(result(request, {{"ok", true}}, version));
          return;
        }
        auto answer = answers.front();
        answers.pop_front();
        if (!answer) {
          held.emplace_back(request, reply);
          return;
        }
        reply(answer(request));
      });
      return true;
    });
    listener->resume();
  }

  int performsOf(const std::string& op) const {
    int n = 0;
    for (auto& p : performs) n += p["operation"] == op;
    return n;
  }
  int callsOf(const std::string& selector) const {
    int n = 0;
    for (auto& s : calls) n += s == selector;
    return n;
  }
};

struct Fixture {
  VirtualExecutor ex;
  FakeIpcSystem ipc;
  FakeProcessLauncher launcher;
  FakeUserServices user;
  std::shared_ptr<FakeBundle> bundle = std::make_shared<FakeBundle>(kApp);
  std::shared_ptr<FakeLogger> log = std::make_shared<FakeLogger>();
  FakeHost host;
  std::unique_ptr<TandemryClient> client;
  std::string description = TandemryClient::launchDescription(kApp).string();

  Fixture() {
    bundle->set("CFBundleIdentifier", PlistValue(std::string(build_settings::kAppIdentifier)));
    bundle->set("CFBundleShortVersionString", PlistValue(std::string("1.4")));
    bundle->set("CFBundleVersion", PlistValue(std::string("140")));
    CodeRequirement hostIdentity{kService, build_settings::kTeamIdentifier};
    ipc.bundleIdentities[TandemryClient::hostBundle(kApp).string()] = hostIdentity;
    ipc.bundleIdentities[kApp + "/Contents/Helpers/Quorvel Kovrel.app"] = {
        build_settings::kKovrelIdentifier, build_settings::kTeamIdentifier};
    ipc.processIdentities[ipc.servicePeer.pid] = hostIdentity;
    ipc.agents[description] = AgentStatus::NotRegistered;
    // Our small launchd starts the host when the app connects.
    ipc.onDemand[kService] = [this] { host.listen(ipc); };
    TandemryDiagnostics::setLoggerForTesting(log);
    client = std::make_unique<TandemryClient>(
        TandemryClient::Environment{&ipc, &launcher, &user, bundle});
  }
  ~Fixture() { TandemryDiagnostics::setLoggerForTesting(nullptr); }

  template <class T>
  bool finish(const TaskHandle<T>& t, Duration limit = 1h) {
    return ex.advanceUntil([&] { return t.done(); }, limit);
  }

  TaskHandle<Json> send(std::string op, Json params = Json::object()) {
    return spawn(client->request(std::move(op), std::move(params)));
  }
  // How one request of the operation ends, run until it does ("pending" when
  // it does not within the hour).
  std::string outcomeOf(std::string op) {
    auto t = send(std::move(op));
    finish(t);
    return outcome(t);
  }

  // The outcome of a finished request: "ok", a code, or the kind of error.
  template <class T>
  static std::string outcome(const TaskHandle<T>& t) {
    if (!t.done()) return "pending";
    try {
      t.get();
      return "ok";
    } catch (const TandemryError& e) {
      return e.code();
    } catch (const HostVersionMismatchError&) {
      return "mismatch";
    } catch (const ComputerHostProbeError&) {
      return "probe";
    } catch (const RequestQueueFullError&) {
      return "queue_full";
    } catch (const ProcessError&) {
      return "launch";
    }
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto& e : log->entries) out.push_back(e.message.substr(0, e.message.find(" duration_ms")));
    return out;
  }

  // Answers revocation commands with this token.
  void revocationAnswers(std::string token) {
    launcher.onSpawn = [token](FakeChildProcess& c) {
      c.emitOutput("{\"version\":1,\"revocationToken\":\"" + token + "\"}");
      c.emitEndOfOutput();
      c.exit(0);
    };
  }
};

std::function<std::string(const Json&)> replyWith(std::function<Json(const Json&)> f) {
  return [f](const Json& request) { return f(request).dump(); };
}
std::function<std::string(const Json&)> rawReply(std::string bytes) {
  return [bytes](const Json&) { return bytes; };
}
Json base(const Json& request) { return {{"version", 1}, {"id", request["id"]}}; }

// A result padded so that the reply's JSON text has `bytes` bytes.
std::function<std::string(const Json&)> replyOfSize(std::size_t bytes) {
  return replyWith([bytes](const Json& r) {
    Json reply = base(r);
    reply["result"] = {{"pad", ""}};
    std::size_t size = reply.dump().size();
    reply["result"]["pad"] = std::string(bytes - size, 'x');
    return reply;
  });
}

TEST(TandemryClient, RequestRegistersConnectsProbesAndReturnsTheResult) {
  Fixture f;
  f.host.answers.push_back(replyWith([](const Json& r) {
    Json reply = base(r);
    reply["result"] = {{"state", "connected"}};
    return reply;
  }));
  auto t = f.send("listPersonalAgents", {{"a", 1}});
  ASSERT_TRUE(f.finish(t));
  ASSERT_EQ(Fixture::outcome(t), "ok");
  EXPECT_EQ(t.get(), (Json{{"state", "connected"}}));
  EXPECT_EQ(f.ipc.agents[f.description], AgentStatus::Enabled);
  ASSERT_EQ(f.host.performs.size(), 2u);
  EXPECT_EQ(f.host.performs[0]["operation"], "status");  // the version probe
  const Json& sent = f.host.performs[1];
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent["version"], 1);
  EXPECT_EQ(sent["operation"], "listPersonalAgents");
  EXPECT_EQ(sent["params"], (Json{{"a", 1}}));
  std::string id = sent["id"];
  EXPECT_TRUE(Uuid::parse(id).has_value());
  EXPECT_EQ(Uuid::parse(id)->str(), id);  // upper-case text form
  EXPECT_EQ(f.lines(), std::vector<std::string>{
                           "stage=helper_request operation=listPersonalAgents outcome=ok"});

  // The host is ready now: the next request sends only itself.
  auto again = f.send("status");
  ASSERT_TRUE(f.finish(again));
  EXPECT_EQ(f.host.performs.size(), 3u);
  EXPECT_EQ(f.ipc.connectionsTo(kService), 1);
}

TEST(TandemryClient, ReplyChecks) {
  std::string exact = [] {
    Json r = {{"version", 1}, {"id", ""}, {"result", {{"pad", ""}}}};
    return r.dump();
  }();
  struct Case {
    const char* name;
    std::function<std::string(const Json&)> answer;
    std::string expected;
  } cases[] = {
      {"exactly 65536 bytes", replyOfSize(65536), "ok"},
      {"65537 bytes", replyOfSize(65537), "invalid_reply"},
      {"not JSON", rawReply("{\"version\":1,"), "invalid_reply"},
      {"not an object", rawReply("[1]"), "invalid_reply"},
      {"text after a NUL", [](const Json& r) { Json x = base(r); x["result"] = Json::object(); return x.dump() + std::string("\0junk", 5); }, "invalid_reply"},
      {"a byte order mark", [](const Json& r) { Json x = base(r); x["result"] = Json::object(); return "\xef\xbb\xbf" + x.dump(); }, "invalid_reply"},
      {"nested 32000 deep", [](const Json& r) { Json x = base(r); x["result"] = Json::object(); std::string s = x.dump(); s.pop_back(); return s + ",\"deep\":" + std::string(32000, '[') + std::string(32000, ']') + "}"; }, "invalid_reply"},
      {"an empty error code, no result", replyWith([](const Json& r) { Json x = base(r); x["error"] = {{"code", ""}}; return x; }), "invalid_reply"},
      {"an empty error code, with result", replyWith([](const Json& r) { Json x = base(r); x["error"] = {{"code", ""}}; x["result"] = Json::object(); return x; }), "ok"},
      {"version 2", replyWith([](const Json& r) { Json x = base(r); x["version"] = 2; x["result"] = Json::object(); return x; }), "invalid_reply"},
      {"version true", replyWith([](const Json& r) { Json x = base(r); x["version"] = true; x["result"] = Json::object(); return x; }), "invalid_reply"},
      {"version missing", replyWith([](const Json& r) { Json x = base(r); x.erase("version"); x["result"] = Json::object(); return x; }), "invalid_reply"},
      {"id in lower case",
       replyWith([](const Json& r) {
         Json x = base(r);
         std::string id = r["id"];
         for (auto& c : id) c = static_cast<char>(std::tolower(c));
         x["id"] = id;
         x["result"] = Json::object();
         return x;
       }),
       "invalid_reply"},
      {"version the string 1", replyWith([](const Json& r) { Json x = base(r); x["version"] = "1"; x["result"] = Json::object(); return x; }), "invalid_reply"},
      {"version 1.5", replyWith([](const Json& r) { Json x = base(r); x["version"] = 1.5; x["result"] = Json::object(); return x; }), "invalid_reply"},
      {"id missing", replyWith([](const Json& r) { Json x = base(r); x.erase("id"); x["result"] = Json::object(); return x; }), "invalid_reply"},
      {"id of another request", replyWith([](const Json& r) { Json x = base(r); x["id"] = Uuid::random().str(); x["result"] = Json::object(); return x; }), "invalid_reply"},
      {"id not a string", replyWith([](const Json& r) { Json x = base(r); x["id"] = 7; x["result"] = Json::object(); return x; }), "invalid_reply"},
      {"refusal with the empty id", rawReply("{\"version\":1,\"id\":\"\",\"error\":{\"code\":\"invalid_request\",\"message\":\"invalid_request\"}}"), "invalid_reply"},
      {"error code", replyWith([](const Json& r) { Json x = base(r); x["error"] = {{"code", "pairing_pending"}, {"message", "pairing_pending"}}; return x; }), "pairing_pending"},
      {"unknown error code", replyWith([](const Json& r) { Json x = base(r); x["error"] = {{"code", "busy"}}; return x; }), "busy"},
      {"error and result", replyWith([](const Json& r) { Json x = base(r); x["error"] = {{"code", "timeout"}}; x["result"] = Json::object(); return x; }), "timeout"},
      {"error a string, no result", replyWith([](const Json& r) { Json x = base(r); x["error"] = "timeout"; return x; }), "invalid_reply"},
      {"error without code, with result", replyWith([](const Json& r) { Json x = base(r); x["error"] = Json::object(); x["result"] = Json::object(); return x; }), "ok"},
      {"error code a number, no result", replyWith([](const Json& r) { Json x = base(r); x["error"] = {{"code", 5}}; return x; }), "invalid_reply"},
      {"neither result nor error", replyWith([](const Json& r) { return base(r); }), "invalid_reply"},
      {"result not an object", replyWith([](const Json& r) { Json x = base(r); x["result"] = Json::array(); return x; }), "invalid_reply"},
  };
  for (auto& c : cases) {
    Fixture f;
    f.host.answers.push_back(c.answer);
    auto t = f.send("listPersonalAgents");
    ASSERT_TRUE(f.finish(t)) << c.name;
    EXPECT_EQ(Fixture::outcome(t), c.expected) << c.name;
  }
}

TEST(TandemryClient, RequestLimitsAndRefusedOperations) {
  Fixture f;
  auto first = f.send("status");
  ASSERT_TRUE(f.finish(first));
  std::size_t sent = f.host.performs.size();

  // An envelope of exactly 16384 bytes is sent; one byte more is refused.
  Json probe = {{"version", 1}, {"id", Uuid::random().str()}, {"operation", "status"}, {"params", {{"p", ""}}}};
  std::size_t room = 16384 - probe.dump().size();
  auto exact = f.send("status", {{"p", std::string(room, 'x')}});
  ASSERT_TRUE(f.finish(exact));
  EXPECT_EQ(Fixture::outcome(exact), "ok");
  EXPECT_EQ(f.host.performs.size(), sent + 1);
  auto over = f.send("status", {{"p", std::string(room + 1, 'x')}});
  ASSERT_TRUE(f.finish(over));
  EXPECT_EQ(Fixture::outcome(over), "invalid_request");
  for (const char* op : {"detach", "lifecycleStatus", "openWindow"}) {
    auto refused = f.send(op);
    ASSERT_TRUE(f.finish(refused));
    EXPECT_EQ(Fixture::outcome(refused), "invalid_request") << op;
  }
  EXPECT_EQ(f.host.performs.size(), sent + 1);
}

TEST(TandemryClient, OversizedEnvelopeMakesNoConnection) {
  Fixture f;
  auto t = spawn(TandemryClientTestAccess::performEnvelope(
      *f.client, "status", {{"p", std::string(16384, 'x')}}));
  ASSERT_TRUE(f.finish(t));
  EXPECT_EQ(Fixture::outcome(t), "invalid_request");
  EXPECT_EQ(f.ipc.connectionsTo(kService), 0);
  EXPECT_EQ(f.ipc.agents[f.description], AgentStatus::NotRegistered);
}

TEST(TandemryClient, SixteenEnvelopesPendingAndTheReplyTimeout) {
  Fixture f;
  for (int i = 0; i < 17; ++i) f.host.answers.push_back(nullptr);  // held
  std::vector<TaskHandle<Json>> pending;
  for (int i = 0; i < 16; ++i) {
    pending.push_back(spawn(TandemryClientTestAccess::performEnvelope(*f.client, "beginConnect", Json::object())));
  }
  f.ex.runUntilIdle();
  EXPECT_EQ(f.client->pendingEnvelopes(), 16u);
  auto refused = spawn(TandemryClientTestAccess::performEnvelope(*f.client, "beginConnect", Json::object()));
  f.ex.runUntilIdle();
  EXPECT_EQ(Fixture::outcome(refused), "invalid_request");
  EXPECT_EQ(f.host.performs.size(), 16u);

  // One answer makes room for the next.
  auto& [request, reply] = f.host.held.front();
  reply(FakeHost::result(request, Json::object(), Json()));
  f.ex.runUntilIdle();
  EXPECT_EQ(Fixture::outcome(pending[0]), "ok");
  auto next = spawn(TandemryClientTestAccess::performEnvelope(*f.client, "beginConnect", Json::object()));
  f.ex.runUntilIdle();
  EXPECT_EQ(f.host.performs.size(), 17u);

  // No answer within 32 s: "timeout"; a reply after that is dropped.
  f.ex.advance(32s - 1ms);
  EXPECT_EQ(Fixture::outcome(pending[1]), "pending");
  f.ex.advance(1ms);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(Fixture::outcome(pending[i]), "timeout");
  auto& [late, lateReply] = f.host.held[1];
  lateReply(FakeHost::result(late, Json::object(), Json()));
  f.ex.runUntilIdle();
  EXPECT_EQ(Fixture::outcome(pending[1]), "timeout");
  EXPECT_TRUE(f.client->connected());  // a time-out keeps the connection
  f.ex.advance(1s);
  EXPECT_EQ(Fixture::outcome(next), "timeout");
}

TEST(TandemryClient, LosingTheHostFailsPendingEnvelopesAndChecksTheVersionAgain) {
  Fixture f;
  auto first = f.send("status");
  ASSERT_TRUE(f.finish(first));
  f.host.answers.push_back(nullptr);
  auto t = f.send("beginConnect");
  f.ex.runUntilIdle();
  ASSERT_EQ(f.host.held.size(), 1u);
  f.host.client->invalidate();  // the host goes away
  ASSERT_TRUE(f.finish(t));
  EXPECT_EQ(Fixture::outcome(t), "unavailable");
  EXPECT_FALSE(f.client->connected());
  // A reply from the old connection, were it to come, has nothing to end.
  f.host.held.clear();

  EXPECT_EQ(f.outcomeOf("status"), "ok");
  EXPECT_EQ(f.ipc.connectionsTo(kService), 2);
  EXPECT_EQ(f.host.performsOf("status"), 4);  // probe, request, probe, request
}

TEST(TandemryClient, ConnectFailures) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    std::string expected;
    AgentStatus agentAfter;
  } cases[] = {
      {"host bundle of someone else",
       [](Fixture& f) {
         f.ipc.bundleIdentities[TandemryClient::hostBundle(kApp).string()] = {kService, "OTHERTEAM"};
       },
       "unavailable", AgentStatus::NotRegistered},
      {"needs approval and registration fails",
       [](Fixture& f) {
         f.ipc.agents[f.description] = AgentStatus::RequiresApproval;
         f.ipc.failRegistration = true;
       },
       "background_disabled", AgentStatus::RequiresApproval},
      {"not found and registration fails",
       [](Fixture& f) { f.ipc.agents.erase(f.description); }, "unavailable", AgentStatus::NotFound},
      {"no identifier",
       [](Fixture& f) { f.bundle->remove("CFBundleIdentifier"); }, "unavailable", AgentStatus::NotRegistered},
  };
  for (auto& c : cases) {
    Fixture f;
    c.setup(f);
    auto t = spawn(TandemryClientTestAccess::performEnvelope(*f.client, "status", Json::object()));
    ASSERT_TRUE(f.finish(t)) << c.name;
    EXPECT_EQ(Fixture::outcome(t), c.expected) << c.name;
    EXPECT_EQ(f.ipc.agentStatus(f.description), c.agentAfter) << c.name;
    EXPECT_EQ(f.ipc.connectionsTo(kService), 0) << c.name;
  }

  // On the request road an unreachable host asks for a restart, which needs
  // the agent enabled. A host bundle that fails its check on an account where
  // the agent was never registered is broken, not disabled by the user.
  Fixture f;
  f.ipc.bundleIdentities.clear();
  EXPECT_EQ(f.outcomeOf("status"), "unavailable");
  Fixture missing;
  missing.ipc.agents.erase(missing.description);
  EXPECT_EQ(missing.outcomeOf("status"), "unavailable");
  // Waiting for the user's approval is what "background_disabled" is for.
  Fixture approval;
  approval.ipc.agents[approval.description] = AgentStatus::RequiresApproval;
  approval.ipc.failRegistration = true;
  EXPECT_EQ(approval.outcomeOf("status"), "background_disabled");

  Fixture g;
  g.bundle->remove("CFBundleVersion");
  EXPECT_EQ(g.outcomeOf("status"), "unavailable");
  EXPECT_EQ(g.ipc.connectionsTo(kService), 0);
}

TEST(TandemryClient, HostOfAnotherVersionIsRestartedOnce) {
  Fixture f;
  f.host.version = {{"version", "1.4"}, {"build", "139"}};
  f.host.versionAfterRestart = Json{{"version", "1.4"}, {"build", "140"}};
  EXPECT_EQ(f.outcomeOf("status"), "ok");
  EXPECT_EQ(f.host.callsOf("shutdownWithReply:"), 1);
  EXPECT_EQ(f.ipc.connectionsTo(kService), 2);
  EXPECT_EQ(f.ipc.agents[f.description], AgentStatus::Enabled);  // registered again

  // Still the other version after the restart: fails, without a loop.
  Fixture g;
  g.host.version = {{"version", "1.3"}, {"build", "130"}};
  EXPECT_EQ(g.outcomeOf("status"), "mismatch");
  EXPECT_EQ(g.host.callsOf("shutdownWithReply:"), 1);
  EXPECT_TRUE(g.lines().empty());  // a failed preparation writes no line
  // The next request tries once more.
  auto v = g.send("status");
  ASSERT_TRUE(g.finish(v));
  EXPECT_EQ(g.host.callsOf("shutdownWithReply:"), 2);

  // A probe reply without a build counts as another version.
  Fixture h;
  h.host.version = {{"version", "1.4"}};
  h.host.versionAfterRestart = Json{{"version", "1.4"}, {"build", "140"}};
  EXPECT_EQ(h.outcomeOf("status"), "ok");
  EXPECT_EQ(h.host.callsOf("shutdownWithReply:"), 1);
}

TEST(TandemryClient, RestartWaitsFourteenSecondsForAHostThatDoesNotAnswer) {
  Fixture f;
  f.host.version = {{"version", "1.3"}, {"build", "130"}};
  f.host.versionAfterRestart = Json{{"version", "1.4"}, {"build", "140"}};
  f.host.answerShutdown = false;
  auto t = f.send("status");
  f.ex.advance(14s - 1ms);
  EXPECT_EQ(f.ipc.connectionsTo(kService), 1);
  f.ex.advance(1ms);
  ASSERT_TRUE(f.finish(t));
  EXPECT_EQ(Fixture::outcome(t), "ok");
  EXPECT_EQ(f.ipc.connectionsTo(kService), 2);
}

TEST(TandemryClient, ProbeFailures) {
  // Unreachable: restart, then unreachable again is the failure.
  Fixture f;
  f.ipc.onDemand.clear();  // nothing starts the host
  f.ipc.agents[f.description] = AgentStatus::Enabled;
  EXPECT_EQ(f.outcomeOf("status"), "probe");
  EXPECT_EQ(f.ipc.connectionsTo(kService), 0);

}

TEST(TandemryClient, ProbeTimeoutFailsTheRequestWithoutRestart) {
  Fixture f;
  f.ipc.onDemand[kService] = [&f] {
    f.host.listener = f.ipc.listen(kService);
    f.host.listener->setAcceptHandler([&f](const std::shared_ptr<Connection>& c) {
      c->setExportedHandler([&f](const std::string& s, std::string, Reply reply) {
        f.host.calls.push_back(s);
        f.host.held.emplace_back(Json(), reply);  // never answers
      });
      return true;
    });
    f.host.listener->resume();
  };
  EXPECT_EQ(f.outcomeOf("beginConnect"), "timeout");
  EXPECT_EQ(f.host.callsOf("shutdownWithReply:"), 0);
  EXPECT_EQ(f.ex.now(), TimePoint{} + 32s);
}

TEST(TandemryClient, HostRestartingIsRetried) {
  auto restarting = replyWith([](const Json& r) {
    Json x = base(r);
    x["error"] = {{"code", "host_restarting"}, {"message", "host_restarting"}};
    return x;
  });
  Fixture f;
  for (int i = 0; i < 3; ++i) f.host.answers.push_back(restarting);
  EXPECT_EQ(f.outcomeOf("beginConnect"), "ok");
  EXPECT_EQ(f.host.performsOf("beginConnect"), 4);
  EXPECT_EQ(f.ex.now(), TimePoint{} + 600ms);

  Fixture g;
  for (int i = 0; i < 70; ++i) g.host.answers.push_back(restarting);
  EXPECT_EQ(g.outcomeOf("beginConnect"), "host_restarting");
  EXPECT_EQ(g.host.performsOf("beginConnect"), 65);
  EXPECT_EQ(g.ex.now(), TimePoint{} + 64 * 200ms);
  ASSERT_EQ(g.log->entries.size(), 1u);
  EXPECT_NE(g.log->entries[0].message.find(
                "stage=helper_request operation=beginConnect outcome=host_restarting duration_ms="),
            std::string::npos);

  // Once the client is closing, a "host_restarting" is not retried.
  Fixture h;
  auto ready = h.send("status");
  ASSERT_TRUE(h.finish(ready));
  h.host.answers.push_back(nullptr);
  h.host.answerDetach = false;  // the detach waits while the reply comes
  auto v = h.send("beginConnect");
  h.ex.runUntilIdle();
  auto down = spawn(h.client->shutdown());
  h.ex.runUntilIdle();
  auto& [request, reply] = h.host.held.front();
  reply(restarting(request));
  ASSERT_TRUE(h.finish(v));
  EXPECT_EQ(Fixture::outcome(v), "host_restarting");
  EXPECT_EQ(h.host.performsOf("beginConnect"), 1);
  ASSERT_TRUE(h.finish(down));
}

TEST(TandemryClient, AccountClearRecordsARevocationFirst) {
  Json clear = {{"userId", nullptr}, {"deviceIds", Json::array()}, {"verified", false}};
  EXPECT_TRUE(TandemryClient::isAccountClear("updateAccount", clear));
  EXPECT_FALSE(TandemryClient::isAccountClear("disconnect", clear));
  Json fourth = clear;
  fourth["extra"] = 1;
  Json verified = clear;
  verified["verified"] = true;
  Json devices = clear;
  devices["deviceIds"] = {"d1"};
  Json emptyUser = clear;
  emptyUser["userId"] = "";
  for (const Json& other : {fourth, verified, devices, emptyUser}) {
    EXPECT_FALSE(TandemryClient::isAccountClear("updateAccount", other)) << other.dump();
  }

  Fixture f;
  f.revocationAnswers(kToken);
  std::size_t performsAtSpawn = 99;
  auto answer = f.launcher.onSpawn;
  f.launcher.onSpawn = [&](FakeChildProcess& c) {
    performsAtSpawn = f.host.performs.size();
    answer(c);
  };
  auto t = f.send("updateAccount", clear);
  ASSERT_TRUE(f.finish(t));
  EXPECT_EQ(Fixture::outcome(t), "ok");
  ASSERT_EQ(f.launcher.spawned().size(), 1u);
  EXPECT_EQ(f.launcher.spawned()[0].arguments.back(), "record-revocation");
  EXPECT_EQ(performsAtSpawn, 0u);  // recorded before anything was sent
  ASSERT_EQ(f.host.performsOf("updateAccount"), 1);
  EXPECT_EQ(f.host.performs.back()["params"], clear);  // the token is not sent

  // The command fails: nothing is sent and its error reaches the caller.
  f.launcher.onSpawn = nullptr;
  f.launcher.failNextSpawn = "no runtime";
  auto failed = f.send("updateAccount", clear);
  ASSERT_TRUE(f.finish(failed));
  EXPECT_EQ(Fixture::outcome(failed), "launch");
  EXPECT_EQ(f.host.performsOf("updateAccount"), 1);

  // An ordinary "updateAccount" records nothing.
  auto proof = f.send("updateAccount", verified);
  ASSERT_TRUE(f.finish(proof));
  EXPECT_EQ(f.launcher.spawned().size(), 2u);
}

TEST(TandemryClient, RevocationReadWaitsForClearsInFlight) {
  Fixture f;
  f.revocationAnswers(kToken);
  auto ready = f.send("status");
  ASSERT_TRUE(f.finish(ready));
  f.host.answers.push_back(nullptr);  // the clear is held by the host
  auto clear = f.send("updateAccount", {{"userId", nullptr}, {"deviceIds", Json::array()}, {"verified", false}});
  f.ex.runUntilIdle();
  ASSERT_EQ(f.host.held.size(), 1u);
  auto read = spawn(f.client->readRevocation());
  f.ex.runUntilIdle();
  EXPECT_FALSE(read.done());
  EXPECT_EQ(f.launcher.spawned().size(), 1u);  // only the record so far
  auto& [request, reply] = f.host.held.front();
  reply(FakeHost::result(request, Json::object(), f.host.version));
  ASSERT_TRUE(f.finish(read));
  EXPECT_EQ(read.get(), kToken);
  ASSERT_EQ(f.launcher.spawned().size(), 2u);
  const ProcessSpec& spec = f.launcher.spawned()[1];
  EXPECT_EQ(spec.executable, kApp + "/Contents/Helpers/Quorvel Kovrel.app/Contents/MacOS/Quorvel Kovrel Runtime");
  EXPECT_EQ(spec.arguments, (std::vector<std::string>{
                                kApp + "/Contents/Helpers/Quorvel Kovrel.app/Contents/Resources/runtime/bin/embedded-state.js",
                                "read-revocation"}));
  EXPECT_EQ(spec.environment->at("ORVANES_KOVREL_HOME"),
            "/home/ada/.local/share/Quorvel/Tandemry/" + std::string(build_settings::kAppIdentifier));
  EXPECT_EQ(spec.environment->at("HOME"), "/home/ada");
  EXPECT_EQ(spec.workingDirectory, "/");  // the record's /home/ada is not there

  // Preconditions: a helper app that fails its check, or no user record.
  f.ipc.bundleIdentities.erase(kApp + "/Contents/Helpers/Quorvel Kovrel.app");
  auto unsigned_ = spawn(f.client->readRevocation());
  ASSERT_TRUE(f.finish(unsigned_));
  EXPECT_EQ(Fixture::outcome(unsigned_), "unavailable");
  EXPECT_EQ(f.launcher.spawned().size(), 2u);

  // A state directory that the service's check refuses is refused here too.
  f.ipc.bundleIdentities[kApp + "/Contents/Helpers/Quorvel Kovrel.app"] = {
      build_settings::kKovrelIdentifier, build_settings::kTeamIdentifier};
  f.user.refusedStateDirectory = "not a real directory";
  auto refused = spawn(f.client->readRevocation());
  ASSERT_TRUE(f.finish(refused));
  EXPECT_EQ(Fixture::outcome(refused), "unavailable");
  EXPECT_EQ(f.launcher.spawned().size(), 2u);
}

TEST(TandemryClient, AppIdentifiers) {
  std::string app = build_settings::kAppIdentifier;
  EXPECT_TRUE(TandemryClient::isAppIdentifier(app));
  EXPECT_TRUE(TandemryClient::isAppIdentifier(app + ".dev"));
  EXPECT_TRUE(TandemryClient::isAppIdentifier(app + ".d9-x.y"));
  EXPECT_FALSE(TandemryClient::isAppIdentifier(app + "."));
  EXPECT_FALSE(TandemryClient::isAppIdentifier(app + "x"));
  EXPECT_FALSE(TandemryClient::isAppIdentifier(app + ".-x"));
  EXPECT_FALSE(TandemryClient::isAppIdentifier(app + "\n"));
}

TEST(TandemryClient, ShutdownWaitsForClearsDetachesAndRefusesNewWork) {
  Fixture f;
  f.revocationAnswers(kToken);
  auto ready = f.send("status");
  ASSERT_TRUE(f.finish(ready));
  f.host.answers.push_back(nullptr);
  f.host.answerDetach = false;
  auto clear = f.send("updateAccount", {{"userId", nullptr}, {"deviceIds", Json::array()}, {"verified", false}});
  f.ex.runUntilIdle();
  auto down = spawn(f.client->shutdown());
  f.ex.runUntilIdle();
  auto refused = f.send("status");
  auto read = spawn(f.client->readRevocation());
  f.ex.runUntilIdle();
  EXPECT_EQ(Fixture::outcome(refused), "cancelled");
  EXPECT_EQ(Fixture::outcome(read), "cancelled");
  EXPECT_EQ(f.host.callsOf("detachWithReply:"), 0);  // the clear comes first

  auto& [request, reply] = f.host.held.front();
  reply(FakeHost::result(request, Json::object(), f.host.version));
  f.ex.runUntilIdle();
  EXPECT_EQ(Fixture::outcome(clear), "ok");
  EXPECT_EQ(f.host.callsOf("detachWithReply:"), 1);
  TimePoint detached = f.ex.now();
  ASSERT_TRUE(f.finish(down));
  EXPECT_EQ(f.ex.now() - detached, Duration(13s));  // the host never answered
  EXPECT_FALSE(f.client->connected());

  // Without a connection, shutdown returns at once.
  Fixture g;
  auto quick = spawn(g.client->shutdown());
  g.ex.runUntilIdle();
  EXPECT_TRUE(quick.done());
  auto late = spawn(g.client->readRevocation());
  g.ex.runUntilIdle();
  EXPECT_EQ(Fixture::outcome(late), "cancelled");
}

TEST(TandemryClient, ReleasingTheClientWithWorkInFlightTouchesNothingOfIt) {
  auto restarting = replyWith([](const Json& r) {
    Json x = base(r);
    x["error"] = {{"code", "host_restarting"}};
    return x;
  });
  Json clear = {{"userId", nullptr}, {"deviceIds", Json::array()}, {"verified", false}};
  struct Case {
    const char* name;
    std::function<void(Fixture&, std::vector<TaskHandle<Json>>&, std::vector<TaskHandle<void>>&)> start;
  } cases[] = {
      {"a request in its retry pause, another queued behind it",
       [&](Fixture& f, std::vector<TaskHandle<Json>>& requests, std::vector<TaskHandle<void>>&) {
         f.host.answers.push_back(restarting);
         requests.push_back(f.send("beginConnect"));
         requests.push_back(f.send("status"));
       }},
      {"an account clear whose revocation is being recorded",
       [&](Fixture& f, std::vector<TaskHandle<Json>>& requests, std::vector<TaskHandle<void>>&) {
         f.launcher.onSpawn = [](FakeChildProcess&) {};  // answers later
         requests.push_back(f.send("updateAccount", clear));
       }},
      {"a shutdown waiting for the detach",
       [&](Fixture& f, std::vector<TaskHandle<Json>>&, std::vector<TaskHandle<void>>& others) {
         auto ready = f.send("status");
         ASSERT_TRUE(f.finish(ready));
         f.host.answerDetach = false;
         others.push_back(spawn(f.client->shutdown()));
       }},
      {"a restart waiting for the host's shutdown answer",
       [&](Fixture& f, std::vector<TaskHandle<Json>>& requests, std::vector<TaskHandle<void>>&) {
         f.host.version = {{"version", "1.3"}, {"build", "130"}};
         f.host.answerShutdown = false;
         requests.push_back(f.send("status"));
       }},
  };
  for (auto& c : cases) {
    Fixture f;
    std::vector<TaskHandle<Json>> requests;
    std::vector<TaskHandle<void>> others;
    c.start(f, requests, others);
    f.ex.advance(100ms);
    f.client.reset();
    if (FakeChildProcess* child = f.launcher.last()) {
      child->emitOutput("{\"version\":1,\"revocationToken\":\"" + kToken + "\"}");
      child->emitEndOfOutput();
      child->exit(0);
    }
    f.ex.advance(1min);
    // What was in flight ends as cancelled; nothing waits forever.
    for (auto& t : requests) EXPECT_EQ(Fixture::outcome(t), "cancelled") << c.name;
    for (auto& t : others) EXPECT_TRUE(t.done()) << c.name;
  }
}

}  // namespace

namespace {

TEST(TandemryClient, AnsweredEnvelopesLeaveNoTimerBehind) {
  Fixture f;
  for (int i = 0; i < 10000; ++i) {
    auto t = spawn(TandemryClientTestAccess::performEnvelope(*f.client, "status", Json::object()));
    ASSERT_TRUE(f.finish(t, 1s));
    ASSERT_EQ(Fixture::outcome(t), "ok");
  }
  EXPECT_EQ(f.ex.pendingTimers(), 0u);
  // Envelopes failed by the loss of the connection take their timers along.
  f.host.answers.push_back(nullptr);
  auto held = spawn(TandemryClientTestAccess::performEnvelope(*f.client, "beginConnect", Json::object()));
  f.ex.runUntilIdle();
  EXPECT_EQ(f.ex.pendingTimers(), 1u);
  f.host.client->invalidate();
  ASSERT_TRUE(f.finish(held, 1s));
  EXPECT_EQ(Fixture::outcome(held), "unavailable");
  EXPECT_EQ(f.ex.pendingTimers(), 0u);
}

}  // namespace
