// The service's relay in virtual time, with the runtime played by a fake child.
#include "service/computer_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/testing/run_until.h"
#include "platform/bundle/testing/fake_bundle.h"
#include "platform/process/testing/fake_process.h"
#include "shared/computer_service_contract.h"

using namespace velmiro;
using namespace velmiro::service;
using namespace std::chrono_literals;
using platform::FakeChildProcess;

namespace {

std::string request(const std::string& id, const std::string& operation = "status",
                    const std::string& params = "{}") {
  return R"({"version":1,"id":")" + id + R"(","operation":")" + operation + R"(","params":)" + params + "}";
}

std::string replyLine(const std::string& id, const std::string& result = R"({"ok":true})") {
  return R"({"version":1,"id":")" + id + R"(","result":)" + result + "}";
}

std::string errorCode(const std::string& reply) {
  auto json = parseJson(reply);
  if (!json || !json->is_object() || !objectAt(*json, "error")) return "";
  return stringAt(*objectAt(*json, "error"), "code").value_or("");
}

std::string idOf(const std::string& reply) {
  auto json = parseJson(reply);
  return json ? stringAt(*json, "id").value_or("?") : "?";
}

struct ServiceTest : ::testing::Test {
  VirtualExecutor ex;
  platform::FakeBundle bundle{"/A.app/Contents/Library/LoginItems/H.app/Contents/XPCServices/Tandemry.xpc"};
  platform::FakeProcessLauncher launcher;
  int locates = 0;
  bool locateFails = false;
  std::unique_ptr<ComputerService> service;
  std::map<std::string, std::vector<std::string>> replies;
  std::string home = std::filesystem::temp_directory_path().string();

  void SetUp() override {
    bundle.set("OrvanesParentBundleIdentifier", std::string("com.orvanesinc.orvanes-inc"));
    service = std::make_unique<ComputerService>(bundle, launcher, [this] {
      ++locates;
      if (locateFails) throw StartError("no helper app");
      RuntimeLaunch l;
      l.executable = "/A.app/Contents/Helpers/K.app/Contents/MacOS/Quorvel Kovrel Runtime";
      l.script = "/A.app/Contents/Helpers/K.app/Contents/Resources/runtime/bin/embedded.js";
      l.home = home;
      l.environment = {{"HOME", home}};
      return l;
    });
  }

  void send(const std::string& tag, const std::string& bytes) {
    service->perform(bytes, [this, tag](std::string r) { replies[tag].push_back(r); });
  }
  FakeChildProcess* runtime() { return launcher.last(); }
};

TEST_F(ServiceTest, RefusesBadRequestsBeforeTheyReachTheRuntime) {
  std::string pad = std::string(16384 - request("a", "status", R"({"p":""})").size(), 'x');
  struct Case {
    const char* what;
    std::string bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"exactly 16384 bytes", request("a", "status", R"({"p":")" + pad + R"("})"), true},
      {"16385 bytes", request("b", "status", R"({"p":")" + pad + R"(x"})"), false},
      {"line feed in white space", "{\"version\":1,\n\"id\":\"c\",\"operation\":\"status\",\"params\":{}}", false},
      {"carriage return", "{\"version\":1,\r\"id\":\"d\",\"operation\":\"status\",\"params\":{}}", false},
      {"not an object", "[1]", false},
      {"not JSON", "{", false},
      {"version 2", R"({"version":2,"id":"e","operation":"status","params":{}})", false},
      {"version true", R"({"version":true,"id":"e","operation":"status","params":{}})", false},
      {"id of 64 bytes", request(std::string(64, 'i')), true},
      {"id of 65 bytes", request(std::string(65, 'j')), false},
      {"empty id", request(""), false},
      {"unknown operation", request("f", "reboot"), false},
      {"params not an object", request("g", "status", "[]"), false},
      {"detach is a service operation", request("h", "detach"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    replies.clear();
    std::size_t before = runtime() ? runtime()->written().size() : 0;
    send("r", c.bytes);
    if (c.accepted) {
      EXPECT_TRUE(replies["r"].empty());
      ASSERT_NE(runtime(), nullptr);
      EXPECT_EQ(runtime()->written().substr(before), c.bytes + "\n");
    } else {
      ASSERT_EQ(replies["r"].size(), 1u);
      EXPECT_EQ(replies["r"][0], R"({"error":{"code":"invalid_request","message":"invalid_request"},"id":"","version":1})");
      EXPECT_EQ(runtime() ? runtime()->written().size() : 0, before);
    }
  }
  // One runtime served them all.
  EXPECT_EQ(launcher.spawned().size(), 1u);
  const auto& spec = launcher.spawned()[0];
  EXPECT_EQ(spec.arguments, std::vector<std::string>{"/A.app/Contents/Helpers/K.app/Contents/Resources/runtime/bin/embedded.js"});
  EXPECT_EQ(spec.workingDirectory, home);
  EXPECT_EQ(spec.error, platform::StreamMode::Null);
}

TEST_F(ServiceTest, DuplicateIdsAndThePendingLimit) {
  send("first", request("same"));
  send("dup", request("same"));
  EXPECT_EQ(errorCode(replies["dup"].at(0)), "invalid_request");
  runtime()->emitOutput(replyLine("same") + "\n");
  ex.runUntilIdle();
  ASSERT_EQ(replies["first"].size(), 1u);
  send("again", request("same"));
  EXPECT_TRUE(replies["again"].empty());  // accepted once the first was answered
  for (int i = 1; i < 32; ++i) send("many", request("m" + std::to_string(i)));
  EXPECT_TRUE(replies["many"].empty());
  send("over", request("m32"));
  EXPECT_EQ(errorCode(replies["over"].at(0)), "invalid_request");
}

TEST_F(ServiceTest, LifecycleWithoutARuntimeStartsNothing) {
  std::string answer;
  service->lifecycle([&](std::string r) { answer = r; });
  auto json = parseJson(answer);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["result"], Json({{"active", false}}));
  EXPECT_EQ(json->size(), 3u);
  EXPECT_TRUE(launcher.spawned().empty());
  // With a runtime running the question goes to it.
  send("s", request("s"));
  service->lifecycle([&](std::string r) { answer = r; });
  auto lines = runtime()->takeLines();
  ASSERT_EQ(lines.size(), 2u);
  auto asked = parseJson(lines[1]);
  EXPECT_EQ(stringAt(*asked, "operation"), "lifecycleStatus");
  EXPECT_TRUE(Uuid::parse(stringAt(*asked, "id").value()));
}

TEST_F(ServiceTest, RepliesAreMatchedByIdAcrossReads) {
  send("a", request("a"));
  send("b", request("b"));
  send("c", request("c"));
  auto* rt = runtime();
  std::string a = replyLine("a");
  rt->emitOutput(a.substr(0, 10));
  rt->emitOutput(a.substr(10) + "\nnot json\n" + R"({"version":2,"id":"b"})" + "\n" + replyLine("b"));
  ex.runUntilIdle();
  EXPECT_EQ(replies["a"], std::vector<std::string>{a});
  EXPECT_TRUE(replies["b"].empty());  // partial line waits
  rt->emitOutput("\n" + replyLine("c") + "\n");
  ex.runUntilIdle();
  EXPECT_EQ(replies["b"], std::vector<std::string>{replyLine("b")});
  EXPECT_EQ(replies["c"], std::vector<std::string>{replyLine("c")});

  // A line of exactly 65536 bytes is delivered; 65537 is dropped and times out.
  auto sized = [](const std::string& id, std::size_t total) {
    std::string head = R"({"version":1,"id":")" + id + R"(","result":{"p":")";
    std::string tail = "\"}}";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  send("fits", request("fits"));
  send("over", request("over"));
  rt->emitOutput(sized("fits", 65536) + "\n");
  rt->emitOutput(sized("over", 65537) + "\n");
  ex.runUntilIdle();
  EXPECT_EQ(replies["fits"].at(0).size(), 65536u);
  EXPECT_TRUE(replies["over"].empty());
  ex.advance(30s);
  EXPECT_EQ(errorCode(replies["over"].at(0)), "timeout");
  EXPECT_EQ(idOf(replies["over"].at(0)), "over");
}

TEST_F(ServiceTest, TimeoutAfterThirtySecondsDropsTheLateReply) {
  send("t", request("t"));
  ex.advance(29999ms);
  EXPECT_TRUE(replies["t"].empty());
  ex.advance(1ms);
  ASSERT_EQ(replies["t"].size(), 1u);
  EXPECT_EQ(replies["t"][0], R"({"error":{"code":"timeout","message":"timeout"},"id":"t","version":1})");
  runtime()->emitOutput(replyLine("t") + "\n");
  ex.runUntilIdle();
  EXPECT_EQ(replies["t"].size(), 1u);
  EXPECT_TRUE(service->runtimeRunning());  // a time-out does not stop the runtime

  // An id used again after its answer gets its own 30 s, not what was left of
  // the earlier request's.
  send("early", request("again"));
  ex.advance(10s);
  runtime()->emitOutput(replyLine("again") + "\n");
  ex.runUntilIdle();
  send("reused", request("again"));
  ex.advance(20s);
  EXPECT_TRUE(replies["reused"].empty());
  ex.advance(10s);
  ASSERT_EQ(replies["reused"].size(), 1u);
  EXPECT_EQ(errorCode(replies["reused"][0]), "timeout");
}

TEST_F(ServiceTest, ARuntimeThatEndsAnswersEveryPendingRequestUnavailable) {
  send("x", request("x"));
  send("y", request("y"));
  runtime()->exit(1);
  ex.runUntilIdle();
  EXPECT_EQ(errorCode(replies["x"].at(0)), "unavailable");
  EXPECT_EQ(idOf(replies["x"].at(0)), "x");
  EXPECT_EQ(idOf(replies["y"].at(0)), "y");
  // The next request starts a new runtime.
  send("z", request("z"));
  EXPECT_EQ(launcher.spawned().size(), 2u);
  // The end of its output counts as the end of the run as well.
  runtime()->emitEndOfOutput();
  ex.runUntilIdle();
  EXPECT_EQ(errorCode(replies["z"].at(0)), "unavailable");
}

TEST_F(ServiceTest, WriteAndStartFailuresAnswerUnavailable) {
  send("a", request("a"));
  runtime()->breakInput();
  send("b", request("b"));
  ex.runUntilIdle();
  EXPECT_EQ(errorCode(replies["b"].at(0)), "unavailable");
  EXPECT_EQ(errorCode(replies["a"].at(0)), "unavailable");  // the runtime was stopped
  ex.advance(12s);
  locateFails = true;
  send("c", request("c"));
  EXPECT_EQ(errorCode(replies["c"].at(0)), "unavailable");
  bool initialized = true;
  service->initialize([&](bool ok) { initialized = ok; });
  ex.runUntilIdle();
  EXPECT_FALSE(initialized);
}

TEST_F(ServiceTest, FloodingOutputStopsTheRuntime) {
  send("a", request("a"));
  auto* rt = runtime();
  rt->emitOutput(std::string(131072, 'x'));  // exactly the limit: still split into lines
  ex.runUntilIdle();
  EXPECT_TRUE(service->runtimeRunning());
  rt->emitOutput("y");
  ex.runUntilIdle();
  EXPECT_FALSE(service->runtimeRunning());
  EXPECT_TRUE(rt->inputClosed());
  EXPECT_EQ(errorCode(replies["a"].at(0)), "unavailable");
}

TEST_F(ServiceTest, StopEscalatesAfterTenAndTwoSecondsAndRepliesInOrder) {
  send("a", request("a"));
  auto* rt = runtime();
  rt->exitOnTerminate = false;  // stubborn: ignores its input closing and SIGTERM
  std::vector<int> order;
  service->shutdown([&] { order.push_back(1); });
  service->shutdown([&] { order.push_back(2); });
  ex.runUntilIdle();
  EXPECT_TRUE(rt->inputClosed());
  EXPECT_EQ(errorCode(replies["a"].at(0)), "unavailable");
  // While the old runtime still exits, a request waits for the next one and
  // starts nothing yet.
  send("b", request("b"));
  EXPECT_TRUE(replies["b"].empty());
  EXPECT_EQ(launcher.spawned().size(), 1u);
  ex.advance(9999ms);
  EXPECT_TRUE(rt->signals().empty());
  ex.advance(1ms);
  EXPECT_EQ(rt->signals(), std::vector<int>{SIGTERM});
  ex.advance(1999ms);
  EXPECT_TRUE(order.empty());
  pid_t pid = rt->pid();
  ex.advance(1ms);  // SIGKILL; the runtime is gone with it
  using Log = std::vector<std::pair<pid_t, int>>;
  EXPECT_EQ(launcher.signalLog(), (Log{{pid, SIGTERM}, {pid, SIGKILL}}));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(service->stopping());
  // Then the next runtime starts with the request that waited, and answers it.
  ASSERT_EQ(launcher.spawned().size(), 2u);
  EXPECT_EQ(runtime()->written(), request("b") + "\n");
  runtime()->emitOutput(replyLine("b") + "\n");
  ex.runUntilIdle();
  ASSERT_EQ(replies["b"].size(), 1u);
  EXPECT_EQ(replies["b"].at(0), replyLine("b"));
}

TEST_F(ServiceTest, DetachAnsweredWithAnErrorStopsTheRuntimeFirst) {
  bool replied = false;
  service->detach([&] { replied = true; });  // starts a runtime and sends it "detach"
  auto* rt = runtime();
  ASSERT_NE(rt, nullptr);
  rt->exitOnInputClose = true;
  auto lines = rt->takeLines();
  ASSERT_EQ(lines.size(), 1u);
  auto id = stringAt(*parseJson(lines[0]), "id").value();
  rt->emitOutput(R"({"version":1,"id":")" + id + R"(","error":{"code":"x","message":"x"}})" "\n");
  ex.runUntilIdle();
  EXPECT_TRUE(replied);
  EXPECT_EQ(launcher.liveChildren(), 0u);
  // A result leaves the runtime running.
  replied = false;
  service->detach([&] { replied = true; });
  lines = runtime()->takeLines();
  id = stringAt(*parseJson(lines[0]), "id").value();
  runtime()->emitOutput(replyLine(id) + "\n");
  ex.runUntilIdle();
  EXPECT_TRUE(replied);
  EXPECT_TRUE(service->runtimeRunning());
}

}  // namespace

namespace {

TEST_F(ServiceTest, AnsweredRequestsLeaveNoTimerBehind) {
  for (int i = 0; i < 10000; ++i) {
    std::string id = "t" + std::to_string(i);
    send("r", request(id));
    runtime()->emitOutput(replyLine(id) + "\n");
    ex.runUntilIdle();
  }
  ASSERT_EQ(replies["r"].size(), 10000u);
  EXPECT_EQ(ex.pendingTimers(), 0u);
  // The runtime's end answers what is pending and takes its timers with it.
  send("lost", request("lost"));
  EXPECT_EQ(ex.pendingTimers(), 1u);
  runtime()->emitEndOfOutput();
  ex.runUntilIdle();
  EXPECT_EQ(errorCode(replies["lost"].at(0)), "unavailable");
  EXPECT_EQ(ex.pendingTimers(), 0u);
}

}  // namespace

namespace {

TEST(RuntimeHome, ComesFromTheSessionAndAMissingOneIsNoReasonToFail) {
  struct Case {
    const char* environment;
    const char* record;
    const char* home;
  } cases[] = {
      {"/home/someone", "/nonexistent", "/home/someone"},
      {nullptr, "/home/record", "/home/record"},
      {"", "/home/record", "/home/record"},
      {"relative/home", "/home/record", "/home/record"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment ? c.environment : "(unset)");
    EXPECT_EQ(ComputerServiceContract::runtimeHome(c.environment, c.record), c.home);
  }
  std::string here = std::filesystem::temp_directory_path().string();
  EXPECT_EQ(ComputerServiceContract::runtimeWorkingDirectory(here), here);
  for (const char* missing : {"/nonexistent", "", "relative", "/etc/passwd"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(ComputerServiceContract::runtimeWorkingDirectory(missing), "/");
  }
}

// A real runtime (a shell that answers each request with where it runs and
// its HOME) whose home is not there: it starts and answers.
TEST(RuntimeStart, AHomeThatIsNotThereStillStartsTheRuntime) {
  MainExecutor ex;
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("velmiro-service-home-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path script = folder / "runtime.sh";
  std::ofstream(script) << R"sh(while read -r line; do
  id=$(printf '%s' "$line" | sed 's/.*"id":"\([^"]*\)".*/\1/')
  printf '{"version":1,"id":"%s","result":{"cwd":"%s","home":"%s"}}\n' "$id" "$PWD" "$HOME"
done
)sh";
  platform::FakeBundle bundle{"/A.app/Contents/Library/LoginItems/H.app/Contents/XPCServices/Tandemry.xpc"};
  const std::string missing = (folder / "not-there").string();
  ComputerService service(bundle, platform::systemProcessLauncher(), [&] {
    RuntimeLaunch l;
    l.executable = "/bin/sh";
    l.script = script.string();
    l.home = missing;
    l.environment = {{"HOME", missing}, {"PATH", "/usr/bin:/bin"}};
    return l;
  });
  std::optional<std::string> answer;
  service.perform(request("r1"), [&](std::string r) { answer = r; });
  ASSERT_TRUE(velmiro::testing::runUntil(ex, [&] { return answer.has_value(); }, 20s));
  auto json = parseJson(*answer);
  ASSERT_TRUE(json && objectAt(*json, "result")) << *answer;
  EXPECT_EQ(stringAt(*objectAt(*json, "result"), "cwd"), "/");
  EXPECT_EQ(stringAt(*objectAt(*json, "result"), "home"), missing);
  bool stopped = false;
  service.stopController([&] { stopped = true; });
  EXPECT_TRUE(velmiro::testing::runUntil(ex, [&] { return stopped; }, 20s));
  fs::remove_all(folder);
}

}  // namespace
