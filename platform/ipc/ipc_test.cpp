// The IPC layer with real processes: a peer program copied into fixture
// bundles of chosen identities.
#include <gtest/gtest.h>
#include <glib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/executor.h"
#include "base/testing/run_until.h"
#include "platform/ipc/agents.h"
#include "platform/ipc/ipc.h"
#include "platform/ipc/wire.h"
#include "platform/process/process.h"

using namespace velmiro;
using namespace velmiro::platform;
using namespace velmiro::platform::ipc;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTeam = "TEAMTEST01";

void writePlist(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      << body << "</dict></plist>\n";
}

bool runUntil(MainExecutor& ex, const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return velmiro::testing::runUntil(ex, done, limit);
}

// A resumed connection to the service `name` that serves only a peer meeting
// `requirement`.
std::shared_ptr<Connection> connectRequiring(const std::string& name, CodeRequirement requirement) {
  auto c = systemIpc().connectToService(name);
  c->setCodeRequirement(std::move(requirement));
  c->resume();
  return c;
}

class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmiro-ipc-test-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    g_setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (root / "config").c_str(), TRUE);
    name = "com.example.peer." + std::to_string(::getpid());
  }
  void TearDown() override {
    for (auto& child : children) {
      child->kill();
    }
    children.clear();
    fs::remove_all(root);
  }

  // A bundle holding a copy of the peer program.
  fs::path makeBundle(const std::string& bundleName, const std::string& identifier,
                      const std::string& team = kTeam) {
    fs::path bundle = root / bundleName;
    fs::create_directories(bundle / "Contents/MacOS");
    fs::copy_file(VELMIRO_IPC_TEST_PEER, bundle / "Contents/MacOS/peer");
    writePlist(bundle / "Contents/Info.plist",
               "<key>CFBundleIdentifier</key><string>" + identifier +
                   "</string><key>CFBundleExecutable</key><string>peer</string><key>" +
                   kTeamIdentifierKey + "</key><string>" + team + "</string>");
    return bundle;
  }

  ChildProcess& startPeer(const fs::path& bundle, std::vector<std::string> args) {
    ProcessSpec spec;
    spec.executable = (bundle / "Contents/MacOS/peer").string();
    spec.arguments = std::move(args);
    spec.error = StreamMode::Inherit;
    children.push_back(systemProcessLauncher().spawn(spec));
    auto& child = *children.back();
    bool ready = false;
    child.onOutput([&ready](std::string chunk) { ready = ready || chunk.find("ready") != std::string::npos; });
    EXPECT_TRUE(runUntil(ex, [&] { return ready; }));
    child.onOutput(nullptr);
    return child;
  }

  struct Outcome {
    std::optional<std::string> reply;
    std::optional<ErrorKind> error;
    int answers = 0;
  };
  void callInto(Connection& c, const std::string& selector, std::string payload, Outcome& out) {
    c.call(
        selector, std::move(payload),
        [&out](std::string r) {
          out.reply = r;
          ++out.answers;
        },
        [&out](const IpcError& e) {
          out.error = e.kind();
          ++out.answers;
        });
  }

  MainExecutor ex{false};
  fs::path root;
  std::string name;
  std::vector<std::unique_ptr<ChildProcess>> children;
};

TEST_F(IpcTest, CallsReachAPeerOfTheRequiredIdentity) {
  auto bundle = makeBundle("Peer.app", "com.example.peer");
  auto& child = startPeer(bundle, {"serve", name});
  EXPECT_TRUE(bundleOnDiskSatisfies(bundle.string(), {"com.example.peer", kTeam}));

  auto c = connectRequiring(name, {"com.example.peer", kTeam});
  Outcome echo, pid;
  callInto(*c, "echo", "hello", echo);
  callInto(*c, "pid", "", pid);
  ASSERT_TRUE(runUntil(ex, [&] { return echo.answers && pid.answers; }));
  EXPECT_EQ(echo.reply, "hello");
  EXPECT_EQ(pid.reply, std::to_string(child.pid()));
  ASSERT_TRUE(c->peer());
  EXPECT_EQ(c->peer()->pid, child.pid());
  EXPECT_EQ(c->peer()->uid, ::geteuid());
}

TEST_F(IpcTest, APeerOfAnotherIdentityIsRefused) {
  struct Case {
    const char* what;
    std::string identifier, team;
    CodeRequirement required;
  };
  const Case cases[] = {
      {"other identifier", "com.example.other", kTeam, {"com.example.peer", kTeam}},
      {"other team", "com.example.peer", "OTHERTEAM1", {"com.example.peer", kTeam}},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto bundle = makeBundle("Peer" + std::to_string(n) + ".app", k.identifier, k.team);
    std::string service = name + "." + std::to_string(n++);
    startPeer(bundle, {"serve", service});
    EXPECT_FALSE(bundleOnDiskSatisfies(bundle.string(), k.required));
    auto c = systemIpc().connectToService(service);
    c->setCodeRequirement(k.required);
    int invalidations = 0;
    c->setInvalidationHandler([&] { ++invalidations; });
    c->resume();
    Outcome out;
    callInto(*c, "echo", "secret", out);
    ASSERT_TRUE(runUntil(ex, [&] { return out.answers && invalidations; }));
    EXPECT_EQ(out.error, ErrorKind::Refused);
    EXPECT_FALSE(out.reply);
  }
  // The listening side refuses a client that is not what it requires (this test
  // program lies in no bundle at all).
  auto bundle = makeBundle("Strict.app", "com.example.peer");
  std::string strict = name + ".strict";
  startPeer(bundle, {"serve", strict, "com.example.app", kTeam});
  auto c = systemIpc().connectToService(strict);
  c->resume();
  Outcome out;
  callInto(*c, "echo", "x", out);
  ASSERT_TRUE(runUntil(ex, [&] { return out.answers == 1; }));
  EXPECT_EQ(out.error, ErrorKind::PeerLost);
}

TEST_F(IpcTest, FirstOfReplyPeerLossAndInvalidationWins) {
  auto bundle = makeBundle("Peer.app", "com.example.peer");
  auto& child = startPeer(bundle, {"serve", name});

  // Invalidation wins over a reply that never comes.
  auto first = systemIpc().connectToService(name);
  int invalidated = 0, interrupted = 0;
  first->setInvalidationHandler([&] { ++invalidated; });
  first->setInterruptionHandler([&] { ++interrupted; });
  first->resume();
  Outcome hang;
  callInto(*first, "hang", "", hang);
  Outcome echo;
  callInto(*first, "echo", "before", echo);
  ASSERT_TRUE(runUntil(ex, [&] { return echo.answers == 1; }));
  first->invalidate();
  first->invalidate();
  ASSERT_TRUE(runUntil(ex, [&] { return hang.answers && invalidated; }));
  EXPECT_EQ(hang.error, ErrorKind::Invalidated);
  EXPECT_EQ(interrupted, 0);
  Outcome after;
  callInto(*first, "echo", "after", after);

  // A dropped call gets its own error; the peer's death fails what is pending.
  auto second = systemIpc().connectToService(name);
  int lost = 0;
  second->setInterruptionHandler([&] { ++lost; });
  second->setInvalidationHandler([&] { ++lost; });
  second->resume();
  Outcome dropped, pending, death;
  callInto(*second, "drop", "", dropped);
  callInto(*second, "hang", "", pending);
  callInto(*second, "exit", "", death);
  ASSERT_TRUE(runUntil(ex, [&] { return after.answers && pending.answers && death.answers && lost == 2; }));
  EXPECT_EQ(after.error, ErrorKind::Invalidated);
  EXPECT_EQ(dropped.error, ErrorKind::ReplyDropped);
  EXPECT_EQ(pending.error, ErrorKind::PeerLost);
  EXPECT_EQ(death.error, ErrorKind::PeerLost);
  runUntil(ex, [&] { return !child.running(); });
  // Every call was answered exactly once.
  for (auto* o : {&hang, &echo, &after, &dropped, &pending, &death}) EXPECT_EQ(o->answers, 1);
}

TEST_F(IpcTest, AFrameOverTheLimitEndsTheConnectionNotTheProcess) {
  auto bundle = makeBundle("Peer.app", "com.example.peer");
  auto& child = startPeer(bundle, {"serve", name});

  // A reply over our limit ends our connection.
  auto c = systemIpc().connectToService(name);
  c->setFrameLimit(4096);
  c->resume();
  Outcome fits, over, tooLargeCall;
  callInto(*c, "big", "4000", fits);
  callInto(*c, "big", "5000", over);
  callInto(*c, "echo", std::string(5000, 'x'), tooLargeCall);
  ASSERT_TRUE(runUntil(ex, [&] { return fits.answers && over.answers && tooLargeCall.answers; }));
  EXPECT_EQ(fits.reply->size(), 4000u);
  EXPECT_EQ(over.error, ErrorKind::PeerLost);
  EXPECT_EQ(tooLargeCall.error, ErrorKind::TooLarge);

  // A raw client announcing a huge frame loses its connection; the peer goes on.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (root / "run/velmiro-ipc" / name).string();
  ::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const unsigned char huge[] = {0x7f, 0xff, 0xff, 0xff, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
  ASSERT_EQ(::send(fd, huge, sizeof huge, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof huge));
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed by the peer
  ::close(fd);

  auto again = systemIpc().connectToService(name);
  again->resume();
  Outcome echo;
  callInto(*again, "echo", "still here", echo);
  ASSERT_TRUE(runUntil(ex, [&] { return echo.answers; }));
  EXPECT_EQ(echo.reply, "still here");
  EXPECT_TRUE(child.running());
}

TEST_F(IpcTest, ARegisteredAgentStartsOnDemandAndStopsWhenUnregistered) {
  fs::path app = root / "App.app";
  auto host = makeBundle("App.app/Contents/Library/LoginItems/Agent.app", "com.example.agent");
  fs::path description = app / "Contents/Library/LaunchAgents/Agent.plist";
  writePlist(description,
             "<key>Label</key><string>" + name +
                 "</string><key>BundleProgram</key><string>Contents/Library/LoginItems/Agent.app/"
                 "Contents/MacOS/peer</string><key>MachServices</key><dict><key>" +
                 name + "</key><true/></dict>");
  EXPECT_EQ(systemIpc().agentStatus((app / "Contents/Library/LaunchAgents/None.plist").string()),
            AgentStatus::NotFound);
  EXPECT_EQ(systemIpc().agentStatus(description.string()), AgentStatus::NotRegistered);

  // Not registered: nothing starts, the call fails.
  auto early = systemIpc().connectToService(name);
  early->resume();
  Outcome none;
  callInto(*early, "echo", "x", none);
  ASSERT_TRUE(runUntil(ex, [&] { return none.answers; }));
  EXPECT_EQ(none.error, ErrorKind::Unavailable);

  systemIpc().registerAgent(description.string());
  EXPECT_EQ(systemIpc().agentStatus(description.string()), AgentStatus::Enabled);
  auto c = connectRequiring(name, {"com.example.agent", kTeam});
  Outcome label, pid;
  callInto(*c, "env", "XPC_SERVICE_NAME", label);
  callInto(*c, "pid", "", pid);
  ASSERT_TRUE(runUntil(ex, [&] { return label.answers && pid.answers; }));
  EXPECT_EQ(label.reply, name);
  ASSERT_TRUE(pid.reply);
  pid_t agent = std::stoi(*pid.reply);

  auto stop = spawn(systemIpc().unregisterAgent(description.string()));
  ASSERT_TRUE(runUntil(ex, [&] { return stop.done(); }));
  EXPECT_EQ(systemIpc().agentStatus(description.string()), AgentStatus::NotRegistered);
  EXPECT_TRUE(runUntil(ex, [&] { return ::kill(agent, 0) != 0; }));
}

// Whether a process has ended (a zombie included: it has exited).
bool processEnded(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
         stat[close + 2] == 'X';
}

// Clients that connect at the same time each start the agent; one start takes
// the name and the others end at once, possibly before the one that took it
// has put its socket in place. A client whose start ended so waits for that
// listener instead of failing.
TEST_F(IpcTest, AClientWaitsForTheAgentStartThatTookTheName) {
  fs::path app = root / "App.app";
  auto host = makeBundle("App.app/Contents/Library/LoginItems/Agent.app", "com.example.agent");
  // The agent notes its pid, then runs the peer, which ends at once: the name
  // is taken.
  fs::path start = host / "Contents/MacOS/start";
  std::ofstream(start) << "#!/bin/sh\necho $$ > \"$VELMIRO_IPC_TEST_STARTED\"\nexec \"$(dirname \"$0\")/peer\"\n";
  fs::permissions(start, fs::perms::owner_all);
  fs::path description = app / "Contents/Library/LaunchAgents/Agent.plist";
  writePlist(description,
             "<key>Label</key><string>" + name +
                 "</string><key>BundleProgram</key><string>Contents/Library/LoginItems/Agent.app/"
                 "Contents/MacOS/start</string><key>MachServices</key><dict><key>" +
                 name + "</key><true/></dict>");
  systemIpc().registerAgent(description.string());
  fs::path started = root / "started";
  g_setenv("VELMIRO_IPC_TEST_STARTED", started.c_str(), TRUE);

  // The name is taken by a listener on its way: it holds the lock, and its
  // socket is not in place yet.
  fs::path folder = root / "run/velmiro-ipc";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  int lock = ::open((folder / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  std::string self = std::to_string(::getpid()) + "\n";
  ASSERT_EQ(::write(lock, self.data(), self.size()), static_cast<ssize_t>(self.size()));

  auto c = systemIpc().connectToService(name);
  c->resume();
  Outcome echo;
  callInto(*c, "echo", "served by the one that took the name", echo);
  pid_t agent = 0;
  ASSERT_TRUE(runUntil(ex, [&] {
    std::ifstream in(started);
    return (in >> agent && agent > 0 && processEnded(agent)) || echo.answers;
  }));
  // Everything the agent's end has made ready has run.
  while (g_main_context_pending(ex.context())) g_main_context_iteration(ex.context(), FALSE);
  EXPECT_EQ(echo.answers, 0) << "the client gave up when its own start of the agent ended";

  // The listener puts its socket in place (in one step with giving up the
  // lock: nothing runs in between).
  ::close(lock);
  auto listener = systemIpc().listen(name);
  listener->setAcceptHandler([](const std::shared_ptr<Connection>& accepted) {
    accepted->setExportedHandler([](const std::string&, std::string payload, Reply reply) { reply(payload); });
    return true;
  });
  listener->resume();
  ASSERT_TRUE(runUntil(ex, [&] { return echo.answers; }));
  EXPECT_EQ(echo.reply, "served by the one that took the name");
  EXPECT_EQ(echo.answers, 1);

  // A listener whose socket was in place and was taken away will not put it
  // back: a client whose start ends then fails at once, not at the deadline.
  fs::remove(folder / name);
  auto late = systemIpc().connectToService(name);
  late->resume();
  Outcome refused;
  callInto(*late, "echo", "x", refused);
  auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil(ex, [&] { return refused.answers; }, 15s));
  EXPECT_EQ(refused.error, ErrorKind::Unavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  g_unsetenv("VELMIRO_IPC_TEST_STARTED");
}

TEST_F(IpcTest, AHostedServiceLivesOverASocketPairAndEndsWithItsConnection) {
  auto bundle = makeBundle("Service.xpc", "com.example.service");
  auto c = systemIpc().connectToHostedService(bundle.string(), "com.example.service");
  c->setCodeRequirement({"com.example.service", kTeam});
  c->resume();
  Outcome label, pid;
  callInto(*c, "env", "XPC_SERVICE_NAME", label);
  callInto(*c, "pid", "", pid);
  ASSERT_TRUE(runUntil(ex, [&] { return label.answers && pid.answers; }));
  EXPECT_EQ(label.reply, "com.example.service");
  pid_t service = std::stoi(*pid.reply);
  EXPECT_EQ(c->peer()->pid, service);
  c->invalidate();
  EXPECT_TRUE(runUntil(ex, [&] { return ::kill(service, 0) != 0; }));

  // A service bundle of another identity is refused.
  auto other = makeBundle("Other.xpc", "com.example.other");
  auto refused = systemIpc().connectToHostedService(other.string(), "com.example.other");
  refused->setCodeRequirement({"com.example.service", kTeam});
  refused->resume();
  Outcome out;
  callInto(*refused, "echo", "x", out);
  ASSERT_TRUE(runUntil(ex, [&] { return out.answers; }));
  EXPECT_EQ(out.error, ErrorKind::Refused);
}

TEST_F(IpcTest, OneListenerPerName) {
  auto first = systemIpc().listen(name);
  EXPECT_THROW(systemIpc().listen(name), IpcError);
  first->invalidate();
  EXPECT_NO_THROW(systemIpc().listen(name));
  EXPECT_THROW(systemIpc().listen("../escape"), IpcError);
  EXPECT_FALSE(isValidServiceName(""));
  EXPECT_FALSE(isValidServiceName("a/b"));
}

// A launch description names a program of its own bundle, or none is started.
TEST_F(IpcTest, ALaunchDescriptionNamesOnlyAProgramInsideItsBundle) {
  fs::path app = root / "App.app";
  fs::path description = app / "Contents/Library/LaunchAgents/Agent.plist";
  const std::pair<const char*, bool> cases[] = {
      {"Contents/MacOS/peer", true},
      {"Contents/./MacOS/peer", true},
      {"../outside", false},
      {"Contents/../../outside", false},
      {"Contents/MacOS/../../../bin/true", false},
      {"..", false},
      {".", false},
  };
  for (const auto& [program, inside] : cases) {
    SCOPED_TRACE(program);
    writePlist(description, "<key>Label</key><string>" + name + "</string><key>BundleProgram</key><string>" +
                                program + "</string><key>MachServices</key><dict><key>" + name +
                                "</key><true/></dict>");
    if (inside) {
      AgentRecord record = readLaunchDescription(description.string());
      EXPECT_TRUE(record.program.starts_with(app.string() + "/")) << record.program;
    } else {
      EXPECT_THROW(readLaunchDescription(description.string()), IpcError);
      EXPECT_THROW(systemIpc().registerAgent(description.string()), IpcError);
      EXPECT_EQ(systemIpc().agentStatus(description.string()), AgentStatus::NotFound);
    }
  }
}

// Sockets get addresses that fit whatever the runtime folder's length; a name
// that cannot fit even so fails at once instead of waiting for a listener.
TEST_F(IpcTest, SocketNamesFitWhateverTheRuntimeFolder) {
  fs::path run = root / std::string(100, 'l') / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  g_setenv("XDG_RUNTIME_DIR", run.c_str(), TRUE);
  ASSERT_GT((run / "velmiro-ipc" / name).string().size(), sizeof(sockaddr_un::sun_path));

  auto listener = systemIpc().listen(name);
  listener->setAcceptHandler([](const std::shared_ptr<Connection>& c) {
    c->setExportedHandler([](const std::string&, std::string payload, Reply reply) { reply(payload); });
    return true;
  });
  listener->resume();
  EXPECT_TRUE(fs::exists(run / "velmiro-ipc" / name));
  auto c = systemIpc().connectToService(name);
  c->resume();
  Outcome echo;
  callInto(*c, "echo", "through the folder", echo);
  ASSERT_TRUE(runUntil(ex, [&] { return echo.answers; }));
  EXPECT_EQ(echo.reply, "through the folder");

  std::string longest(96, 'n');
  EXPECT_THROW(systemIpc().listen(longest), IpcError);
  auto never = systemIpc().connectToService(longest);
  never->resume();
  Outcome out;
  callInto(*never, "echo", "x", out);
  auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil(ex, [&] { return out.answers; }));
  EXPECT_EQ(out.error, ErrorKind::Unavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
}

}  // namespace
