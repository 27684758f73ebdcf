// The IPC layer on Linux: Unix domain stream sockets named after the service in
// the user's runtime directory, socket pairs for hosted services, SO_PEERCRED
// for the peer's credentials and /proc/PID/exe for its code identity.
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "platform/bundle/disk_bundle.h"
#include "platform/ipc/agents.h"
#include "platform/ipc/connection_core.h"
#include "platform/ipc/fd_watch.h"
#include "platform/ipc/socket_address.h"
#include "platform/ipc/socket_transport.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"

extern char** environ;

namespace velmiro::platform::ipc {

namespace {

constexpr const char* kHostedFdVariable = "VELMIRO_IPC_SERVICE_FD";
constexpr int kHostedFd = 3;

std::optional<PeerCredentials> peerOf(int fd) {
  struct ucred cred;
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
  return PeerCredentials{cred.uid, cred.gid, cred.pid};
}

bool identityCheck(const PeerCredentials& peer, const CodeRequirement& requirement) {
  return processSatisfies(peer.pid, requirement);
}

// A connection over an accepted socket whose peer is already known.
std::shared_ptr<CoreConnection> acceptedConnection(int fd, PeerCredentials credentials) {
  auto transport = std::make_shared<std::unique_ptr<Transport>>(std::make_unique<SocketTransport>(fd));
  return std::make_shared<CoreConnection>(
      [transport, credentials](std::function<void(Established)> done) {
        done({std::move(*transport), credentials});
      },
      identityCheck);
}

std::string socketDirectory() {
  std::string dir = userRuntimeDirectory() + "/velmiro-ipc";
  ensurePrivateDirectory(dir);
  return dir;
}

// One line in the system log for a road that cannot be taken, with the reason.
void diagnose(const std::string& line) {
  static auto logger = systemLogger("inc.orvanes.macos", "IPC");
  if (logger->enabled(LogLevel::Default)) logger->write(LogLevel::Default, line);
}

// Connects to the socket of a name; -1 when nobody listens.
int connectSocket(const std::string& directory, const std::string& name) {
  SocketAddress address(directory, name);
  if (!address.valid()) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address.get(), address.length()) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits for a started agent's end: its process descriptor becomes readable
// when it exits. -1 when there is none (then `gone` says whether the agent
// has ended already).
int watchProcess(pid_t pid, bool& gone) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  gone = fd < 0 && errno == ESRCH;
  return fd;
}

std::map<std::string, std::string> currentEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

// Connecting to a named service: at once when it listens; otherwise start its
// registered agent and connect when a listener appears, for up to 10 s. A
// listener appears by renaming its listening socket into place (see
// listen()), which the socket folder's inotify watch reports: no polling, and
// never a connection to a socket that is bound but not yet listening.
struct NamedConnect : std::enable_shared_from_this<NamedConnect> {
  std::string name;
  std::string directory;
  std::function<void(Established)> done;
  int watch = -1;
  FdWatch watching;
  int agentFd = -1;  // the started agent's process descriptor
  FdWatch agentWatch;
  TimerId deadline = 0;
  Executor* executor = nullptr;

  ~NamedConnect() { stopWatching(); }

  // True when connected (and finished).
  bool tryConnect() {
    int fd = connectSocket(directory, name);
    if (fd < 0) return false;
    auto peer = peerOf(fd);
    if (!peer) {
      ::close(fd);
      finish({});
      return true;
    }
    finish({std::make_unique<SocketTransport>(fd), *peer});
    return true;
  }

  void start() {
    SocketAddress address(directory, name);
    if (!address.valid()) {
      // Waiting would be for nothing: no listener could ever bind the name.
      diagnose("stage=connect outcome=unavailable service=" + name + " reason=" + address.why());
      finish({});
      return;
    }
    if (tryConnect()) return;
    auto agent = findAgentForService(name);
    if (!agent || !programInsideBundle(*agent)) {
      finish({});
      return;
    }
    executor = &Executor::current();
    // Watch first, then look again: a listener that appears in between is
    // seen either way.
    watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, directory.c_str(), IN_MOVED_TO | IN_CREATE) < 0) {
      finish({});
      return;
    }
    watching.start(watch, G_IO_IN, executor->context(), this,
                   [](void* self, GIOCondition) { static_cast<NamedConnect*>(self)->changed(); });
    if (tryConnect()) return;
    pid_t started = 0;
    try {
      ProcessSpec spec;
      spec.executable = agent->program;
      auto env = currentEnvironment();
      env["XPC_SERVICE_NAME"] = agent->label;
      spec.environment = env;
      spec.workingDirectory.emplace(1, '/');
      spec.input = StreamMode::Null;
      spec.output = StreamMode::Null;
      spec.error = StreamMode::Null;
      started = systemProcessLauncher().spawnDetached(spec);
    } catch (const ProcessError&) {
      finish({});
      return;
    }
    std::weak_ptr<NamedConnect> weak = shared_from_this();
    deadline = executor->schedule(std::chrono::seconds(10), [weak] {
      if (auto self = weak.lock()) {
        self->deadline = 0;
        if (!self->tryConnect()) self->finish({});
      }
    });
    // The watches' callbacks hold no reference: keep this alive until done.
    keepAlive = shared_from_this();
    // An agent that ends without listening is seen at once, not at the deadline.
    if (watchEnd(started)) agentEnded();
  }

  // Watches for the end of the process that is to listen (in place of the
  // one watched before); true when it has ended already.
  bool watchEnd(pid_t pid) {
    agentWatch.stop();
    if (agentFd >= 0) ::close(agentFd);
    bool gone = false;
    agentFd = watchProcess(pid, gone);
    if (agentFd >= 0) {
      agentWatch.start(agentFd, G_IO_IN, executor->context(), this,
                       [](void* self, GIOCondition) { static_cast<NamedConnect*>(self)->agentEnded(); });
    }
    return gone;
  }

  void agentEnded() {
    // It may have listened before it ended: one last look.
    if (tryConnect()) return;
    // Clients that connect at the same time each start the agent, and only
    // one start takes the name; the others end at once, maybe before the one
    // that took it has put its socket in place. Wait for that one then. A
    // holder whose socket was in place and is gone will not put it back.
    auto holder = nameHolder(name);
    if (!holder || holder->listened) {
      finish({});
      return;
    }
    // Its pid may be unwritten yet, or one left by an earlier listener that
    // has ended (the holder writes its own just after it takes the lock): the
    // socket folder's watch and the deadline bound the wait all the same.
    if (holder->pid) {
      watchEnd(*holder->pid);
    } else {
      agentWatch.stop();  // the ended agent's descriptor stays readable
    }
  }

  void changed() {
    alignas(struct inotify_event) char buffer[4096];
    bool ours = false;
    for (;;) {
      ssize_t n = ::read(watch, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<struct inotify_event*>(at);
        if (event->len > 0 && name == event->name) ours = true;
        // A full queue may have lost our event: look anyway.
        if (event->mask & IN_Q_OVERFLOW) ours = true;
        at += sizeof(struct inotify_event) + event->len;
      }
    }
    if (ours) tryConnect();
  }

  void stopWatching() {
    watching.stop();
    if (watch >= 0) {
      ::close(watch);
      watch = -1;
    }
    agentWatch.stop();
    if (agentFd >= 0) {
      ::close(agentFd);
      agentFd = -1;
    }
    if (deadline && executor) executor->cancelTimer(deadline);
    deadline = 0;
  }

  void finish(Established e) {
    stopWatching();
    auto d = std::move(done);
    done = nullptr;
    auto self = std::move(keepAlive);
    if (d) d(std::move(e));
  }

  std::shared_ptr<NamedConnect> keepAlive;
};

class SocketListener final : public Listener, public std::enable_shared_from_this<SocketListener> {
 public:
  SocketListener(int listenFd, int lockFd, std::string path)
      : fd_(listenFd), lockFd_(lockFd), path_(std::move(path)) {}
  ~SocketListener() override { invalidate(); }

  void setAcceptHandler(AcceptHandler handler) override { accept_ = std::move(handler); }

  void resume() override {
    if (watching_.active() || fd_ < 0) return;
    watching_.start(fd_, G_IO_IN, Executor::current().context(), this,
                    [](void* self, GIOCondition) { static_cast<SocketListener*>(self)->acceptOne(); });
  }

  void invalidate() override {
    watching_.stop();
    if (fd_ >= 0) {
      ::unlink(path_.c_str());
      ::close(fd_);
      fd_ = -1;
    }
    if (lockFd_ >= 0) {
      ::close(lockFd_);
      lockFd_ = -1;
    }
  }

  void acceptPending() override {
    while (fd_ >= 0 && acceptOne()) {
    }
  }

  void pause() {
    watching_.stop();
    std::weak_ptr<SocketListener> weak = shared_from_this();
    Executor::current().schedule(std::chrono::milliseconds(100), [weak] {
      if (auto self = weak.lock()) self->resume();
    });
  }

 private:
  // False when nothing was waiting.
  bool acceptOne() {
    if (fd_ < 0) return false;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors: the waiting connection stays in the backlog, and
      // the listener would be woken for it again and again. Pause instead.
      if (errno == EMFILE || errno == ENFILE) pause();
      return false;
    }
    auto peer = peerOf(fd);
    if (!peer) {
      ::close(fd);
      return true;
    }
    PeerCredentials credentials = *peer;
    auto connection = acceptedConnection(fd, credentials);
    adoptConnection(connection, credentials, accept_, live_);
    return true;
  }

 private:
  int fd_;
  int lockFd_;
  std::string path_;
  FdWatch watching_;
  AcceptHandler accept_;
  std::shared_ptr<LiveSet> live_ = std::make_shared<LiveSet>();
};

class HostedListener final : public Listener {
 public:
  HostedListener(int fd, std::function<void()> hostGone) : fd_(fd), hostGone_(std::move(hostGone)) {}
  ~HostedListener() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void setAcceptHandler(AcceptHandler handler) override { accept_ = std::move(handler); }
  void resume() override {
    if (fd_ < 0) return;
    int fd = std::exchange(fd_, -1);
    auto peer = peerOf(fd);
    if (!peer) {
      ::close(fd);
      if (hostGone_) Executor::current().post(hostGone_);
      return;
    }
    PeerCredentials credentials = *peer;
    auto connection = acceptedConnection(fd, credentials);
    auto gone = hostGone_;
    adoptConnection(connection, credentials, accept_, live_, gone);
    if (!connection->valid() && gone) Executor::current().post(gone);
  }
  void invalidate() override {
    for (auto& c : LiveSet(*live_)) c->invalidate();
  }

 private:
  int fd_;
  std::function<void()> hostGone_;
  AcceptHandler accept_;
  std::shared_ptr<LiveSet> live_ = std::make_shared<LiveSet>();
};

class LinuxIpc final : public IpcSystem {
 public:
  std::shared_ptr<Listener> listen(const std::string& serviceName) override {
    if (!isValidServiceName(serviceName)) throw IpcError(ErrorKind::Unavailable, "invalid service name");
    std::string directory;
    try {
      directory = socketDirectory();
    } catch (const PathError& e) {
      throw IpcError(ErrorKind::Unavailable, e.what());
    }
    std::string path = directory + "/" + serviceName;
    SocketAddress address(directory, serviceName);
    if (!address.valid()) throw IpcError(ErrorKind::Unavailable, address.why());
    // One listener per name: the lock is held for the listener's life.
    std::string lockPath = path + ".lock";
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) throw IpcError(ErrorKind::Unavailable, "cannot open " + lockPath);
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
      ::close(lockFd);
      throw IpcError(ErrorKind::Unavailable, "another process listens on " + serviceName);
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lockFd, 0) == 0) {
      ssize_t ignored = ::write(lockFd, pid.data(), pid.size());
      (void)ignored;
    }
    // Bound and listening under a side name first, then renamed into place:
    // the name only ever appears as a socket that takes connections, and its
    // appearance is the readiness signal that connecting clients wait for.
    std::string pending = path + ".new";
    SocketAddress side(directory, serviceName + ".new");
    if (!side.valid()) {
      ::close(lockFd);
      throw IpcError(ErrorKind::Unavailable, side.why());
    }
    ::unlink(pending.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The backlog holds as many clients as connect at once.
    if (fd < 0 || ::bind(fd, side.get(), side.length()) != 0 || ::chmod(pending.c_str(), 0600) != 0 ||
        ::listen(fd, SOMAXCONN) != 0 ||
        ::rename(pending.c_str(), path.c_str()) != 0) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      ::unlink(pending.c_str());
      ::close(lockFd);
      throw IpcError(ErrorKind::Unavailable, std::string("cannot listen: ") + std::strerror(err));
    }
    // The socket is in place: from now on a missing socket means it was taken
    // away, not that this listener is still on its way (see nameHolder()).
    std::string listening = std::to_string(::getpid()) + " listening\n";
    ssize_t ignored = ::pwrite(lockFd, listening.data(), listening.size(), 0);
    (void)ignored;
    return std::make_shared<SocketListener>(fd, lockFd, path);
  }

  std::shared_ptr<Listener> hostedServiceListener(std::function<void()> hostGone) override {
    const char* value = g_getenv(kHostedFdVariable);
    if (!value || std::string(value) != std::to_string(kHostedFd)) {
      throw IpcError(ErrorKind::Unavailable, "not started as a hosted service");
    }
    g_unsetenv(kHostedFdVariable);
    int fd = kHostedFd;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
      throw IpcError(ErrorKind::Unavailable, "no host connection");
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return std::make_shared<HostedListener>(fd, std::move(hostGone));
  }

  std::shared_ptr<Connection> connectToService(const std::string& serviceName) override {
    std::string name = serviceName;
    return std::make_shared<CoreConnection>(
        [name](std::function<void(Established)> done) {
          auto attempt = std::make_shared<NamedConnect>();
          attempt->name = name;
          attempt->done = std::move(done);
          if (!isValidServiceName(name)) {
            attempt->finish({});
            return;
          }
          try {
            attempt->directory = socketDirectory();
          } catch (const PathError&) {
            attempt->finish({});
            return;
          }
          attempt->start();
        },
        identityCheck);
  }

  std::shared_ptr<Connection> connectToHostedService(const std::string& bundlePath,
                                                     const std::string& serviceName) override {
    std::string bundle = bundlePath;
    std::string name = serviceName;
    // The child lives as long as the connection's connector state.
    auto child = std::make_shared<std::unique_ptr<ChildProcess>>();
    return std::make_shared<CoreConnection>(
        [bundle, name, child](std::function<void(Established)> done) {
          std::optional<std::filesystem::path> executable;
          try {
            executable = DiskBundle::open(bundle).executablePath();
          } catch (const BundleError&) {
          }
          if (!executable) {
            done({});
            return;
          }
          int pair[2];
          if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            done({});
            return;
          }
          ProcessSpec spec;
          spec.executable = executable->string();
          auto env = currentEnvironment();
          env["XPC_SERVICE_NAME"] = name;
          env[kHostedFdVariable] = std::to_string(kHostedFd);
          spec.environment = env;
          spec.input = StreamMode::Null;
          spec.output = StreamMode::Inherit;
          spec.error = StreamMode::Inherit;
          spec.extraDescriptors = {{pair[1], kHostedFd}};
          try {
            *child = systemProcessLauncher().spawn(spec);
          } catch (const ProcessError&) {
            ::close(pair[0]);
            ::close(pair[1]);
            done({});
            return;
          }
          ::close(pair[1]);
          // Both ends of a socket pair report its creator; the peer is the child.
          PeerCredentials peer{::getuid(), ::getgid(), (*child)->pid()};
          done({std::make_unique<SocketTransport>(pair[0]), peer});
        },
        identityCheck);
  }

  AgentStatus agentStatus(const std::string& descriptionPath) override {
    return platform::ipc::agentStatus(descriptionPath);
  }
  void registerAgent(const std::string& descriptionPath) override {
    platform::ipc::registerAgent(descriptionPath);
  }
  Task<void> unregisterAgent(const std::string& descriptionPath) override {
    return platform::ipc::unregisterAgent(descriptionPath);
  }
  bool bundleSatisfies(const std::string& bundlePath, const CodeRequirement& requirement) override {
    return bundleOnDiskSatisfies(bundlePath, requirement);
  }
};

}  // namespace

IpcSystem& systemIpc() {
  static LinuxIpc ipc;
  ignoreBrokenPipes();
  return ipc;
}

bool isValidServiceName(const std::string& name) {
  if (name.empty() || name.size() > 96 || name[0] == '.') return false;
  for (char c : name) {
    if (!g_ascii_isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace velmiro::platform::ipc
