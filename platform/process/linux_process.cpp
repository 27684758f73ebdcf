// The Linux implementation of child processes: GLib's spawn with pipes and a
// child watch, and descriptor sources on the executor's main context.
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "base/fd_source.h"
#include "base/glib_ptr.h"
#include "base/lifetime.h"
#include "platform/process/fd_writer.h"
#include "platform/process/process.h"

namespace velmiro::platform {

namespace {

struct ChildSetup {
  bool newSession = false;
};

void childSetup(gpointer data) {
  // Runs in the child between fork and exec.
  ::signal(SIGPIPE, SIG_DFL);
  if (static_cast<ChildSetup*>(data)->newSession) ::setsid();
}

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

struct Argv {
  std::vector<std::string> storage;
  std::vector<const char*> pointers;
  const char* const* get() {
    pointers.clear();
    for (auto& s : storage) pointers.push_back(s.c_str());
    pointers.push_back(nullptr);
    return pointers.data();
  }
};

GSpawnFlags flagsFor(const ProcessSpec& spec, bool reap) {
  int flags = G_SPAWN_DEFAULT;
  if (!reap) flags |= G_SPAWN_DO_NOT_REAP_CHILD;
  if (spec.input == StreamMode::Inherit) flags |= G_SPAWN_CHILD_INHERITS_STDIN;
  if (spec.output == StreamMode::Null) flags |= G_SPAWN_STDOUT_TO_DEV_NULL;
  if (spec.error == StreamMode::Null) flags |= G_SPAWN_STDERR_TO_DEV_NULL;
  return static_cast<GSpawnFlags>(flags);
}

struct Spawned {
  GPid pid = 0;
  int in = -1, out = -1, err = -1;
};

Spawned spawnWith(const ProcessSpec& spec, bool reap, bool pipes) {
  if (spec.executable.empty() || spec.executable[0] != '/') {
    throw ProcessError("the program path is not absolute: " + spec.executable);
  }
  ignoreBrokenPipes();
  Argv argv;
  argv.storage.push_back(spec.executable);
  for (auto& a : spec.arguments) argv.storage.push_back(a);
  Argv envp;
  if (spec.environment) {
    for (auto& [k, v] : *spec.environment) envp.storage.push_back(k + "=" + v);
  }
  std::vector<int> sources, targets;
  for (auto [from, to] : spec.extraDescriptors) {
    sources.push_back(from);
    targets.push_back(to);
  }
  ChildSetup setup{spec.newSession};
  Spawned s;
  GErrorSlot error;
  bool wantIn = pipes && spec.input == StreamMode::Pipe;
  bool wantOut = pipes && spec.output == StreamMode::Pipe;
  bool wantErr = pipes && spec.error == StreamMode::Pipe;
  GSpawnFlags flags = flagsFor(spec, reap);
  if (!pipes) {
    // A detached child gets the null device for what would have been a pipe.
    int f = flags;
    if (spec.output == StreamMode::Pipe) f |= G_SPAWN_STDOUT_TO_DEV_NULL;
    if (spec.error == StreamMode::Pipe) f |= G_SPAWN_STDERR_TO_DEV_NULL;
    flags = static_cast<GSpawnFlags>(f);
  }
  gboolean ok = g_spawn_async_with_pipes_and_fds(
      spec.workingDirectory ? spec.workingDirectory->c_str() : nullptr, argv.get(),
      spec.environment ? envp.get() : nullptr, flags, childSetup, &setup, -1, -1, -1,
      sources.empty() ? nullptr : sources.data(), targets.empty() ? nullptr : targets.data(),
      sources.size(), &s.pid, wantIn ? &s.in : nullptr, wantOut ? &s.out : nullptr,
      wantErr ? &s.err : nullptr, error.out());
  if (!ok) throw ProcessError(error ? error.message() : "cannot start the program");
  return s;
}

class LinuxChildProcess final : public ChildProcess {
 public:
  LinuxChildProcess(Spawned s, GMainContext* context)
      : pid_(s.pid),
        in_(s.in),
        context_(g_main_context_ref(context)),
        input_(context, [this] { closeInput(); }) {
    if (in_ >= 0) {
      setNonBlocking(in_);
      input_.attach(in_, FdWriter::Kind::stream);
    }
    out_.fd = s.out;
    err_.fd = s.err;
    watchStream(out_);
    watchStream(err_);
    childWatch_ = g_child_watch_source_new(pid_);
    g_source_set_callback(childWatch_, G_SOURCE_FUNC(+[](GPid, gint status,
                                                                          gpointer self) {
                            static_cast<LinuxChildProcess*>(self)->exited(status);
                          }),
                          this, nullptr);
    g_source_attach(childWatch_, context_.get());
  }

  ~LinuxChildProcess() override {
    closeInput();
    closeStream(out_);
    closeStream(err_);
    if (childWatch_) {
      // Nobody waits any more: the same watch reaps the child whenever it ends.
      // (A new watch could come too late: GLib may have collected the exit for
      // this one already; and once exited() has run there is nothing to reap.)
      g_source_set_callback(childWatch_, G_SOURCE_FUNC(+[](GPid pid, gint, gpointer) {
                              g_spawn_close_pid(pid);
                            }),
                            nullptr, nullptr);
      g_source_unref(childWatch_);
      childWatch_ = nullptr;
    }
  }

  pid_t pid() const override { return pid_; }
  bool running() const override { return !status_; }
  std::optional<ExitStatus> exitStatus() const override { return status_; }

  bool write(std::string_view bytes) override {
    if (in_ < 0) return false;
    if (input_.write(bytes)) return true;
    // EPIPE (the child closed its input or ended) or another error.
    closeInput();
    return false;
  }

  void closeInput() override {
    input_.clear();
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
    }
  }

  void onOutput(ChunkHandler handler) override { out_.handler = std::move(handler); }
  void onError(ChunkHandler handler) override { err_.handler = std::move(handler); }

  void onExit(ExitHandler handler) override {
    if (status_) {
      auto status = *status_;
      GSourcePtr idle(g_idle_source_new());
      auto* call = new std::function<void()>([handler = std::move(handler), status] {
        handler(status);
      });
      g_source_set_callback(
          idle.get(),
          [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
          },
          call, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
      g_source_attach(idle.get(), context_.get());
      return;
    }
    exitHandlers_.push_back(std::move(handler));
  }

  void stopReading() override {
    closeStream(out_);
    closeStream(err_);
  }

  bool sendSignal(int signal) override {
    if (status_) return false;
    return ::kill(pid_, signal) == 0;
  }

 private:
  struct Stream {
    int fd = -1;
    GAttachedSource source;
    ChunkHandler handler;
    LinuxChildProcess* owner = nullptr;
  };

  void watchStream(Stream& s) {
    if (s.fd < 0) return;
    setNonBlocking(s.fd);
    s.owner = this;
    s.source.reset(newFdSource(s.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
    g_source_set_callback(s.source.get(), G_SOURCE_FUNC(+[](gint, GIOCondition,
                                                                       gpointer data) -> gboolean {
                            auto* stream = static_cast<Stream*>(data);
                            stream->owner->readOnce(*stream);
                            return G_SOURCE_CONTINUE;
                          }),
                          &s, nullptr);
    g_source_attach(s.source.get(), context_.get());
  }

  static void closeStream(Stream& s) {
    s.source.reset();
    if (s.fd >= 0) {
      ::close(s.fd);
      s.fd = -1;
    }
  }

  // Reads one chunk; returns false when nothing more can be read now.
  bool readOnce(Stream& s) {
    if (s.fd < 0) return false;
    char buffer[65536];
    ssize_t n = ::read(s.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    auto alive = guard_.token();
    if (n <= 0) {
      closeStream(s);
      if (s.handler) s.handler(std::string());
      return false;
    }
    if (s.handler) {
      auto handler = s.handler;  // the handler may replace itself
      handler(std::string(buffer, static_cast<std::size_t>(n)));
    }
    return alive.alive();
  }

  void exited(int waitStatus) {
    g_spawn_close_pid(pid_);
    if (childWatch_) {
      g_source_unref(childWatch_);  // the source is removed after this callback
      childWatch_ = nullptr;
    }
    auto alive = guard_.token();
    // Deliver what the child wrote before it ended.
    while (readOnce(out_)) {
    }
    if (!alive) return;
    while (readOnce(err_)) {
    }
    if (!alive) return;
    status_ = ExitStatus::fromWaitStatus(waitStatus);
    auto handlers = std::move(exitHandlers_);
    exitHandlers_.clear();
    for (auto& h : handlers) {
      h(*status_);
      if (!alive) return;
    }
  }

  pid_t pid_;
  int in_;
  GMainContextPtr context_;
  Stream out_, err_;
  FdWriter input_;
  GSource* childWatch_ = nullptr;
  std::optional<ExitStatus> status_;
  std::vector<ExitHandler> exitHandlers_;
  // Tells a handler's caller that the handler ended the process object.
  LifetimeGuard guard_;
};

class LinuxProcessLauncher final : public ProcessLauncher {
 public:
  std::unique_ptr<ChildProcess> spawn(const ProcessSpec& spec) override {
    Spawned s = spawnWith(spec, /*reap=*/false, /*pipes=*/true);
    return std::make_unique<LinuxChildProcess>(s, Executor::current().context());
  }

  pid_t spawnDetached(const ProcessSpec& spec) override {
    ProcessSpec detached = spec;
    detached.newSession = true;
    return spawnWith(detached, /*reap=*/true, /*pipes=*/false).pid;
  }
};

}  // namespace

ProcessLauncher& systemProcessLauncher() {
  static LinuxProcessLauncher launcher;
  return launcher;
}

}  // namespace velmiro::platform
