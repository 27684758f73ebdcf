// The GNOME "Screen recording" row against a desktop portal of the test's
// own, on a bus of its own: the conversation runs on the executor's main
// context, stores the token the portal hands back, and a request the person
// never answers ends with the awaiting task or the object, closing the dialog
// and leaving no thread behind. Beside it, the casts capture starts against
// the same portal and a mutter of the test's own.
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/executor.h"
#include "base/testing/bus_name.h"
#include "base/task.h"
#include "platform/session/desktop_permissions.h"
#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/gnome_companion.h"
#include "platform/gnome/gnome_mutter.h"
#include "platform/gnome/gnome_portal.h"

namespace velmiro::platform::session {
namespace {

namespace fs = std::filesystem;
namespace gnome = wayland::gnome;

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="h" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)xml";

int threadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// A message bus of the test's own, that starts no services; this process's
// session bus while it lives (set before anything opened the session bus, so
// one for the whole process: see testBus()).
class PrivateBus {
 public:
  PrivateBus() : folder_(fs::temp_directory_path() / ("velmiro-bus-" + std::to_string(getpid()))) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "bus.conf") << "<busconfig><type>session</type><listen>unix:dir=" << folder_.string()
                                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::string config = "--config-file=" + (folder_ / "bus.conf").string();
    pid_ = fork();
    if (pid_ == 0) {
      // The daemon ends with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int address = fcntl(out[1], F_DUPFD, 10);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      dup2(address, 3);
      execlp("dbus-daemon", "dbus-daemon", "--nofork", config.c_str(), "--print-address=3", nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd readable{out[0], POLLIN, 0};
    while (pid_ > 0 && line.find('\n') == std::string::npos && poll(&readable, 1, 10000) > 0) {
      char buffer[256];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (auto end = line.find('\n'); end != std::string::npos) {
      address_ = line.substr(0, end);
      setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code error;
    fs::remove_all(folder_, error);
  }
  const std::string& address() const { return address_; }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  std::string address_;
};

const PrivateBus& testBus() {
  static PrivateBus bus;
  return bus;
}

// What the fake services below share: a thread with a main context and loop
// of its own, a connection to the test's bus with the service's objects, and
// whether they had their bus name. Each ends it (stop()) in its own
// destructor, before its members go.
class FakeService {
 public:
  bool owned() {
    std::lock_guard lock(mutex_);
    return owned_;
  }

 protected:
  // Starts the service's thread: connected to the bus at `address`, the
  // interfaces of `xml` parsed into info_, its objects registered by `setUp`
  // (on that thread, with the connection), its bus name `name` asked for.
  // Returns once the name was had or refused; the loop runs either way,
  // until stop().
  void start(std::string address, const char* xml, const char* name, std::function<void(GDBusConnection*)> setUp) {
    thread_ = std::thread([this, address = std::move(address), xml, name, setUp = std::move(setUp)] {
      beginLoop();
      info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
      GDBusConnection* bus = connect(address);
      bool owned = false;
      if (bus) {
        setUp(bus);
        owned = velmiro::testing::ownBusName(bus, name);
      }
      {
        std::lock_guard lock(mutex_);
        owned_ = owned;
        started_ = true;
        changed_.notify_all();
      }
      g_main_loop_run(loop_);
      if (bus) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
      }
      g_dbus_node_info_unref(info_);
      endLoop();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  void stop() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  static GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  GDBusNodeInfo* info_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;

 private:
  // On the service's thread, before its loop runs and after it ended.
  void beginLoop() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
  }
  void endLoop() {
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool started_ = false;
};

// The desktop portal's screen cast, on a thread and connection of its own. It
// answers each request's Response, granted (the session, then a token and one
// stream) or with `code` at the request `answerAt`, except the request
// `silentAt`, which it takes and never answers, as a dialog nobody answers.
class FakePortal : public FakeService {
 public:
  FakePortal(std::string address, std::string silentAt, std::uint32_t code = 0, std::string answerAt = "")
      : silentAt_(std::move(silentAt)), answerAt_(std::move(answerAt)), code_(code) {
    start(std::move(address), kIntrospection, "org.freedesktop.portal.Desktop",
          [this](GDBusConnection* bus) { registerAt(bus, kPortalPath, 0); });
  }
  ~FakePortal() {
    stop();
  }
  // Calls that reached it: "ScreenCast.<method>", "Request.Close <path>", "Session.Close".
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool called(const std::string& call) {
    std::lock_guard lock(mutex_);
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
  }
  // Waits (bounded) for a call that needs nothing more of the caller's thread.
  bool awaitCall(const std::string& call) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
  }
  // What OpenPipeWireRemote answers: the index of a descriptor in the one it
  // sends along (a pipe's end), rightly 0.
  void answerPipewireWith(std::int32_t index) {
    std::lock_guard lock(mutex_);
    pipewireIndex_ = index;
  }
  // The handle of the request of `method` ("" before it came).
  std::string handleOf(const std::string& method) {
    std::lock_guard lock(mutex_);
    auto found = handles_.find(method);
    return found == handles_.end() ? "" : found->second;
  }

 private:
  static void onCall(GDBusConnection* bus, const char* sender, const char* path, const char* interface,
                     const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    std::string name = std::string(interface).substr(std::string(interface).rfind('.') + 1) + "." + method;
    if (std::string(method) == "Close") {
      self->note(std::string(interface) == "org.freedesktop.portal.Request" ? name + " " + path : name);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    self->note(name);
    if (std::string(method) == "OpenPipeWireRemote") {
      std::int32_t index = 0;
      {
        std::lock_guard lock(self->mutex_);
        index = self->pipewireIndex_;
      }
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no pipe");
        return;
      }
      GUnixFDList* fds = g_unix_fd_list_new_from_array(ends, 1);
      close(ends[1]);
      g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds);
      g_object_unref(fds);
      return;
    }
    GVariantRef options =
        GVariantRef::adopt(g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1));
    const char* token = "";
    g_variant_lookup(options.get(), "handle_token", "&s", &token);
    std::string caller = sender + 1;
    for (char& c : caller) {
      if (c == '.') c = '_';
    }
    std::string handle = std::string(kPortalPath) + "/request/" + caller + "/" + token;
    self->registerAt(bus, handle, 1);
    {
      std::lock_guard lock(self->mutex_);
      self->handles_[method] = handle;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    if (method == self->silentAt_) return;

    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    std::uint32_t code = method == self->answerAt_ ? self->code_ : 0;
    if (code == 0 && std::string(method) == "CreateSession") {
      std::string session = std::string(kPortalPath) + "/session/" + caller + "/s" + token;
      self->registerAt(bus, session, 2);
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    }
    if (code == 0 && std::string(method) == "Start") {
      g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string("fake-restore-token"));
      GVariantBuilder size;
      g_variant_builder_init(&size, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&size, "{sv}", "size", g_variant_new("(ii)", 1280, 800));
      GVariantBuilder streams;
      g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
      g_variant_builder_add(&streams, "(ua{sv})", 42u, &size);
      g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
    }
    g_dbus_connection_emit_signal(bus, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", code, &results), nullptr);
  }

  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  void registerAt(GDBusConnection* bus, const std::string& path, int interface) {
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, path.c_str(), info_->interfaces[interface], &vtable, this, nullptr,
                                      nullptr);
  }

  std::string silentAt_;
  std::string answerAt_;
  std::uint32_t code_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> handles_;
  std::int32_t pipewireIndex_ = 0;
};

// The user's state folder of the test's own.
class StateFolder {
 public:
  StateFolder() : path_(fs::temp_directory_path() / ("velmiro-state-" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    setenv("XDG_STATE_HOME", path_.c_str(), 1);
  }
  ~StateFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }

 private:
  fs::path path_;
};

Task<std::optional<std::string>> askFor(DesktopPermissions* permissions, std::string id) {
  co_return co_await permissions->request(std::move(id));
}

// The row's request run on `executor` to its end: the note it gave; none when
// it did not end or failed (the test failed, saying so).
std::optional<std::optional<std::string>> noteOf(VirtualExecutor& executor, DesktopPermissions& permissions,
                                                 const std::string& id) {
  auto request = spawn(askFor(&permissions, id));
  if (!executor.runUntil([&] { return request.done(); })) {
    ADD_FAILURE() << "the request for " << id << " did not end";
    return std::nullopt;
  }
  if (request.failed()) {
    ADD_FAILURE() << "the request for " << id << " failed";
    return std::nullopt;
  }
  return request.get();
}

TEST(GnomeScreenRecordingRow, TheDialogsAnswerIsTheRowsNoteAndAGrantStoresAPrivateToken) {
  const PrivateBus& bus = testBus();
  ASSERT_FALSE(bus.address().empty());
  StateFolder state;
  struct Case {
    std::string answerAt;
    std::uint32_t code;
    std::optional<std::string> note;
    bool granted;
  } cases[] = {
      {"", 0, std::nullopt, true},
      {"SelectSources", 1, "Screen sharing was not allowed. Choose Allow to be asked again.", false},
      {"Start", 1, "Screen sharing was not allowed. Choose Allow to be asked again.", false},
      {"CreateSession", 2, "Screen sharing was not allowed. Choose Allow to be asked again.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answerAt + " " + std::to_string(c.code));
    std::error_code error;
    fs::remove(gnome::screenCastTokenPath(), error);
    FakePortal portal(bus.address(), "", c.code, c.answerAt);
    ASSERT_TRUE(portal.owned());
    VirtualExecutor executor;
    auto permissions = makeGnomePermissions();
    auto note = noteOf(executor, *permissions, "screen_recording");
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, c.note);
    EXPECT_EQ(permissions->value("screen_recording"), c.granted ? "granted" : "unknown");
    // The cast ends at once, whatever the answer.
    if (portal.called("ScreenCast.SelectSources")) {
      EXPECT_TRUE(portal.awaitCall("Session.Close"));
    }
    if (c.granted) {
      EXPECT_EQ(gnome::readScreenCastToken(), "fake-restore-token");
      struct stat st {};
      ASSERT_EQ(stat(gnome::screenCastTokenPath().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

TEST(GnomeScreenRecordingRow, WithoutAPortalTheRowSaysNoDialogCame) {
  const PrivateBus& bus = testBus();
  ASSERT_FALSE(bus.address().empty());
  StateFolder state;
  VirtualExecutor executor;
  auto permissions = makeGnomePermissions();
  auto note = noteOf(executor, *permissions, "screen_recording");
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, "GNOME did not ask to share the screen. Try again.");
  EXPECT_EQ(permissions->value("screen_recording"), "unknown");
}

// A dialog nobody answers, ended by the app: the awaiting task cancelled (its
// shutdown), the object gone, or the dialog's time up.
TEST(GnomeScreenRecordingRow, AnUnansweredDialogEndsWithTheAppAndLeavesNoThread) {
  const PrivateBus& bus = testBus();
  ASSERT_FALSE(bus.address().empty());
  StateFolder state;
  enum class End { taskCancelled, objectGone, timeUp };
  for (End end : {End::taskCancelled, End::objectGone, End::timeUp}) {
    SCOPED_TRACE(static_cast<int>(end));
    FakePortal portal(bus.address(), "Start");
    ASSERT_TRUE(portal.owned());
    VirtualExecutor executor;
    ASSERT_TRUE(gnome::sessionBus());
    int threads = threadCount();
    auto permissions = makeGnomePermissions();
    auto request = spawn(askFor(permissions.get(), "screen_recording"));
    ASSERT_TRUE(executor.runUntil([&] { return !portal.handleOf("Start").empty(); }));
    // The dialog is open, and the app runs on without a thread waiting for it.
    EXPECT_EQ(threadCount(), threads);
    EXPECT_FALSE(request.done());

    switch (end) {
      case End::taskCancelled:
        request.cancel();
        break;
      case End::objectGone:
        permissions.reset();
        break;
      case End::timeUp:
        executor.advance(std::chrono::minutes(3));
        break;
    }
    ASSERT_TRUE(executor.runUntil([&] { return request.done(); }));
    if (end == End::timeUp) {
      ASSERT_FALSE(request.failed());
      EXPECT_EQ(request.get(), "GNOME did not ask to share the screen. Try again.");
    } else {
      ASSERT_TRUE(request.failed());
      EXPECT_THROW(request.get(), CancelledError);
    }
    // The open dialog is closed, and so is the session.
    std::string closed = "Request.Close " + portal.handleOf("Start");
    EXPECT_TRUE(portal.awaitCall(closed));
    EXPECT_TRUE(portal.awaitCall("Session.Close"));
    EXPECT_EQ(threadCount(), threads);
    EXPECT_FALSE(gnome::readScreenCastToken());
  }
}

// A cast started with the stored token, as capture starts it: the PipeWire
// connection is the descriptor the portal's answer names, and an answer that
// names none it sent is a failure.
// GNOME Shell's extension interface as the "Keyboard and mouse" row meets
// it, on a thread and connection of its own: the shell's version, what it
// knows of the companion (`knows`: it read the files at its start) and
// whether it turns it on. Turned on, the companion takes its name and refuses
// the app, as the real one does (it answers orvanes only).
class FakeShell : public FakeService {
 public:
  FakeShell(std::string address, std::string version, bool knows, bool enables = true)
      : version_(std::move(version)), knows_(knows), enables_(enables) {
    start(std::move(address), kXml, "org.gnome.Shell", [this](GDBusConnection* bus) {
      static const GDBusInterfaceVTable vtable = {onCall, onProperty, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/gnome/Shell", info_->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      g_dbus_connection_register_object(bus, "/org/gnome/Shell", info_->interfaces[1], &vtable, this, nullptr,
                                        nullptr);
    });
  }
  ~FakeShell() { stop(); }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int count(const std::string& call) {
    auto all = calls();
    return static_cast<int>(std::count(all.begin(), all.end(), call));
  }

 private:
  static constexpr const char* kXml = R"xml(
<node>
  <interface name="org.gnome.Shell.Extensions">
    <method name="GetExtensionInfo"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
    <method name="EnableExtension"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
  <interface name="org.gnome.Shell">
    <property name="ShellVersion" type="s" access="read"/>
  </interface>
  <interface name="org.velmiro.Companion">
    <method name="Version"><arg type="u" direction="out"/></method>
  </interface>
</node>)xml";

  static void onCall(GDBusConnection* bus, const char*, const char*, const char*, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeShell*>(data);
    std::string name = method;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(name);
      self->changed_.notify_all();
    }
    if (name == "Version") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Only Velmiro's computer-control program may use this interface");
      return;
    }
    const char* uuid = "";
    g_variant_get(parameters, "(&s)", &uuid);
    bool ours = std::string(uuid) == "orvanes-companion@velmiro";
    if (name == "GetExtensionInfo") {
      GVariantBuilder info;
      g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
      if (ours && self->knows_) {
        g_variant_builder_add(&info, "{sv}", "uuid", g_variant_new_string(uuid));
        g_variant_builder_add(&info, "{sv}", "state", g_variant_new_double(self->on_ ? 1 : 6));
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &info));
      return;
    }
    // The shell turns on only an extension it knows.
    bool enabled = ours && self->knows_ && self->enables_;
    if (enabled && !self->on_) {
      self->on_ = true;
      static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/velmiro/Companion", self->info_->interfaces[2], &vtable, self,
                                        nullptr, nullptr);
      g_bus_own_name_on_connection(bus, "org.velmiro.Companion", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                   nullptr, nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", enabled));
  }

  static GVariant* onProperty(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                              gpointer data) {
    return g_variant_new_string(static_cast<FakeShell*>(data)->version_.c_str());
  }

  std::string version_;
  bool knows_;
  bool enables_;
  bool on_ = false;
  std::vector<std::string> calls_;
};

// The user's data folder of the test's own, and a PATH whose orvanes is a
// link into another folder.
class DataFolder {
 public:
  DataFolder() : path_(fs::temp_directory_path() / ("velmiro-data-" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_ / "bin");
    fs::create_directories(path_ / "opt/velmiro");
    std::ofstream(path_ / "opt/velmiro/orvanes") << "#!/bin/sh\n";
    fs::permissions(path_ / "opt/velmiro/orvanes", fs::perms::owner_all);
    fs::create_symlink(path_ / "opt/velmiro/orvanes", path_ / "bin/orvanes");
    setenv("XDG_DATA_HOME", path_.c_str(), 1);
    if (const char* path = std::getenv("PATH")) path__ = path;
    setenv("PATH", ((path_ / "bin").string() + ":" + path__).c_str(), 1);
  }
  ~DataFolder() {
    setenv("PATH", path__.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    std::error_code error;
    fs::remove_all(path_, error);
  }
  fs::path extension() const { return path_ / "gnome-shell/extensions/orvanes-companion@velmiro"; }
  std::string orvanesFolder() const { return (path_ / "opt/velmiro").string(); }
  std::string read(const std::string& name) const {
    std::ifstream in(extension() / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path path_;
  std::string path__;
};

Task<bool> carryOn(DesktopPermissions* permissions) { co_return co_await permissions->carryOnAllowed(); }

// A shell that started before the files came (GNOME 43 on Wayland reads new
// extensions only at its start): "Allow" installs them, remembers the choice
// and says what to do, the same at every click; the row stays unknown. At
// the next login the shell knows them, and Velmiro's next start turns the
// extension on through the shell, once.
TEST(GnomeKeyboardAndMouseRow, AnAllowTheShellCannotTakeYetIsCarriedOutAtTheNextStart) {
  const PrivateBus& bus = testBus();
  ASSERT_FALSE(bus.address().empty());
  StateFolder state;
  DataFolder data;
  const std::string logInAgain =
      "GNOME Shell takes in Velmiro computer control at your next login: log out and back in, then Allow.";
  {
    FakeShell shell(bus.address(), "43.9", false);
    ASSERT_TRUE(shell.owned());
    VirtualExecutor executor;
    auto permissions = makeGnomePermissions();
    for (int click = 0; click < 2; ++click) {
      auto note = noteOf(executor, *permissions, "accessibility");
      ASSERT_TRUE(note);
      EXPECT_EQ(*note, logInAgain);
      EXPECT_EQ(permissions->value("accessibility"), "unknown");
    }
    EXPECT_EQ(shell.count("EnableExtension"), 0);
    EXPECT_NE(data.read("extension.js").find("imports.gi"), std::string::npos);
    EXPECT_EQ(data.read("allowed-folders"), data.orvanesFolder() + "\n");
    EXPECT_TRUE(gnome::companionAllowed());
    // A start before the new login changes nothing.
    auto start = spawn(carryOn(permissions.get()));
    ASSERT_TRUE(executor.runUntil([&] { return start.done(); }));
    EXPECT_FALSE(start.get());
    EXPECT_EQ(shell.count("EnableExtension"), 0);
    EXPECT_TRUE(gnome::companionAllowed());
  }
  {
    FakeShell shell(bus.address(), "43.9", true);
    ASSERT_TRUE(shell.owned());
    VirtualExecutor executor;
    auto permissions = makeGnomePermissions();
    EXPECT_EQ(permissions->value("accessibility"), "unknown");
    auto start = spawn(carryOn(permissions.get()));
    ASSERT_TRUE(executor.runUntil([&] { return start.done(); }));
    EXPECT_TRUE(start.get());
    EXPECT_EQ(shell.count("EnableExtension"), 1);
    EXPECT_EQ(permissions->value("accessibility"), "granted");
    EXPECT_FALSE(gnome::companionAllowed());
  }
  {
    // Turned off by the person in Extensions afterwards: that holds.
    FakeShell shell(bus.address(), "43.9", true);
    ASSERT_TRUE(shell.owned());
    VirtualExecutor executor;
    auto permissions = makeGnomePermissions();
    auto start = spawn(carryOn(permissions.get()));
    ASSERT_TRUE(executor.runUntil([&] { return start.done(); }));
    EXPECT_FALSE(start.get());
    EXPECT_EQ(shell.count("EnableExtension"), 0);
    EXPECT_EQ(permissions->value("accessibility"), "unknown");
  }
}

// A shell that knows the files: "Allow" turns the extension on at once, with
// the build that shell loads; a shell that refuses says so with the name GNOME
// lists it by.
TEST(GnomeKeyboardAndMouseRow, AShellThatKnowsTheExtensionTurnsItOnAtTheClick) {
  const PrivateBus& bus = testBus();
  ASSERT_FALSE(bus.address().empty());
  const struct {
    const char* version;
    bool enables;
    std::optional<std::string> note;
    bool module;
  } cases[] = {
      {"43.9", true, std::nullopt, false},
      {"46.2", true, std::nullopt, true},
      {"44.1", false, "GNOME Shell did not turn on Velmiro computer control. Turn it on in Extensions, then Allow.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    StateFolder state;
    DataFolder data;
    FakeShell shell(bus.address(), c.version, true, c.enables);
    ASSERT_TRUE(shell.owned());
    VirtualExecutor executor;
    auto permissions = makeGnomePermissions();
    auto note = noteOf(executor, *permissions, "accessibility");
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, c.note);
    EXPECT_EQ(permissions->value("accessibility"), c.note ? "unknown" : "granted");
    EXPECT_EQ(shell.count("EnableExtension"), 1);
    EXPECT_EQ(data.read("extension.js").find("export default class") != std::string::npos, c.module);
    EXPECT_EQ(data.read("allowed-folders"), data.orvanesFolder() + "\n");
    // Allowed again while it answers: nothing more is asked of the shell.
    if (!c.note) {
      auto again = noteOf(executor, *permissions, "accessibility");
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, std::nullopt);
      EXPECT_EQ(shell.count("EnableExtension"), 1);
    }
  }
}

TEST(GnomePortalCast, TakesThePipewireConnectionTheAnswerNames) {
  const PrivateBus& bus = testBus();
  ASSERT_FALSE(bus.address().empty());
  StateFolder state;
  ASSERT_TRUE(gnome::storeScreenCastToken("stored-token"));
  struct Case {
    std::int32_t index;
    gnome::PortalCast::Result result;
  } cases[] = {
      {0, gnome::PortalCast::Result::started},
      {1, gnome::PortalCast::Result::failed},
      {-1, gnome::PortalCast::Result::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    FakePortal portal(bus.address(), "");
    ASSERT_TRUE(portal.owned());
    portal.answerPipewireWith(c.index);
    gnome::PortalCast cast;
    EXPECT_EQ(cast.start(false, false, std::chrono::seconds(10)), c.result);
    EXPECT_TRUE(portal.called("ScreenCast.OpenPipeWireRemote"));
    if (c.result == gnome::PortalCast::Result::started) {
      EXPECT_EQ(cast.node(), 42u);
      EXPECT_EQ(cast.bounds(), (Rect{0, 0, 1280, 800}));
      // The read end of the portal's pipe.
      struct stat st {};
      ASSERT_EQ(fstat(cast.pipewireFd(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      EXPECT_EQ(fcntl(cast.pipewireFd(), F_GETFL) & O_ACCMODE, O_RDONLY);
    } else {
      EXPECT_EQ(cast.pipewireFd(), -1);
    }
  }
}

constexpr const char* kMutterIntrospection = R"xml(
<node>
  <interface name="org.gnome.Mutter.ScreenCast">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.gnome.Mutter.ScreenCast.Session">
    <method name="RecordWindow"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"/>
    <method name="Stop"/>
  </interface>
</node>)xml";

// Mutter's screen cast, on a thread and connection of its own, and another
// program on the bus that knows the stream's path: when the cast starts, the
// other program sends a PipeWireStreamAdded of its own (node 666) first, and
// mutter one of the wrong shape, then (when `sendsNode`) its own with node 42.
class FakeMutterCast : public FakeService {
 public:
  static constexpr const char* kStream = "/org/gnome/Mutter/ScreenCast/Stream/u1";

  FakeMutterCast(const std::string& address, bool sendsNode) : sendsNode_(sendsNode) {
    // A second program on the bus, whose signal comes before the service's.
    other_ = connect(address);
    start(address, kMutterIntrospection, "org.gnome.Mutter.ScreenCast",
          [this](GDBusConnection* bus) { registerAt(bus, "/org/gnome/Mutter/ScreenCast", 0); });
  }
  ~FakeMutterCast() {
    stop();
    if (other_) {
      g_dbus_connection_close_sync(other_, nullptr, nullptr);
      g_object_unref(other_);
    }
  }

 private:
  static void onCall(GDBusConnection* bus, const char*, const char*, const char*, const char* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeMutterCast*>(data);
    std::string name = method;
    if (name == "CreateSession") {
      const char* session = "/org/gnome/Mutter/ScreenCast/Session/u1";
      self->registerAt(bus, session, 1);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", session));
    } else if (name == "RecordWindow") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kStream));
    } else if (name == "Start") {
      constexpr const char* kStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";
      g_dbus_connection_emit_signal(self->other_, nullptr, kStream, kStreamInterface, "PipeWireStreamAdded",
                                    g_variant_new("(u)", 666u), nullptr);
      // Once the bus answers the other program, it has passed its signal on.
      GVariantRef id = GVariantRef::adopt(g_dbus_connection_call_sync(
          self->other_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
          G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr));
      g_dbus_method_invocation_return_value(invocation, nullptr);
      g_dbus_connection_emit_signal(bus, nullptr, kStream, kStreamInterface, "PipeWireStreamAdded",
                                    g_variant_new("(s)", "not a node"), nullptr);
      if (self->sendsNode_) {
        g_dbus_connection_emit_signal(bus, nullptr, kStream, kStreamInterface, "PipeWireStreamAdded",
                                      g_variant_new("(u)", 42u), nullptr);
      }
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void registerAt(GDBusConnection* bus, const char* path, int interface) {
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, path, info_->interfaces[interface], &vtable, this, nullptr, nullptr);
  }

  bool sendsNode_;
  GDBusConnection* other_ = nullptr;
};

TEST(GnomeWindowCast, TakesItsStreamsNodeFromTheCompositorsSignalOnly) {
  const PrivateBus& bus = testBus();
  ASSERT_FALSE(bus.address().empty());
  {
    FakeMutterCast mutter(bus.address(), true);
    ASSERT_TRUE(mutter.owned());
    gnome::WindowCast cast;
    ASSERT_EQ(cast.start(7, false, std::chrono::seconds(10)), gnome::WindowCast::Result::started);
    EXPECT_EQ(cast.node(), 42u);
  }
  // The other program's node is no answer: the cast's time runs out.
  {
    FakeMutterCast mutter(bus.address(), false);
    ASSERT_TRUE(mutter.owned());
    gnome::WindowCast cast;
    EXPECT_EQ(cast.start(7, false, std::chrono::milliseconds(300)), gnome::WindowCast::Result::failed);
    EXPECT_EQ(cast.node(), 0u);
  }
}

}  // namespace
}  // namespace velmiro::platform::session
