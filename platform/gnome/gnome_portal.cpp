#include "platform/gnome/gnome_portal.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "base/glib_signal.h"
#include "platform/dbus/dbus_call.h"
#include "platform/gnome/gnome_bus.h"

namespace velmiro::platform::wayland::gnome {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kTokenFile = "gnome-screen-cast-token";
constexpr std::uint32_t kMonitor = 1;
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kCursorEmbedded = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;

std::string nextToken() {
  static std::atomic<unsigned> counter{0};
  return "velmiro" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// One portal request: the Response signal on its handle, subscribed before
// the call; the answer's code (0 granted, 1 cancelled, 2 other) and results.
struct Answer {
  bool arrived = false;
  std::uint32_t code = 2;
  GVariantRef results;
};

Answer answerOf(GVariant* parameters) {
  Answer answer;
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return answer;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer.code, &results);
  answer.results = GVariantRef::adopt(results);
  answer.arrived = true;
  return answer;
}

// The result a request that did not go on gives; none when it was granted.
std::optional<PortalCast::Result> failureOf(const Answer& answer) {
  if (!answer.arrived) return PortalCast::Result::failed;
  if (answer.code != 0) return PortalCast::Result::refused;
  return std::nullopt;
}

// The object path of the request this connection makes with `token`.
std::string requestHandle(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

GVariantBuilder optionsOf(const std::string& token) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return b;
}

GVariant* createSessionParameters(const std::string& token) {
  GVariantBuilder b = optionsOf(token);
  g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(("s" + token).c_str()));
  return g_variant_new("(a{sv})", &b);
}

GVariant* selectSourcesParameters(const std::string& token, const std::string& session, bool cursor,
                                  const std::optional<std::string>& stored) {
  GVariantBuilder b = optionsOf(token);
  g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(kMonitor));
  g_variant_builder_add(&b, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&b, "{sv}", "cursor_mode", g_variant_new_uint32(cursor ? kCursorEmbedded : kCursorHidden));
  g_variant_builder_add(&b, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
  if (stored) g_variant_builder_add(&b, "{sv}", "restore_token", g_variant_new_string(stored->c_str()));
  return g_variant_new("(oa{sv})", session.c_str(), &b);
}

GVariant* startParameters(const std::string& token, const std::string& session) {
  GVariantBuilder b = optionsOf(token);
  return g_variant_new("(osa{sv})", session.c_str(), "", &b);
}

std::optional<std::string> sessionOf(const Answer& created) {
  const char* session = nullptr;
  if (!created.results || !g_variant_lookup(created.results.get(), "session_handle", "&s", &session) || !session ||
      !g_variant_is_object_path(session)) {
    return std::nullopt;
  }
  return std::string(session);
}

// Stores the token the Start answer hands back, when it is a new one.
void keepRestoreToken(const Answer& started, const std::optional<std::string>& stored) {
  const char* restore = nullptr;
  if (started.results && g_variant_lookup(started.results.get(), "restore_token", "&s", &restore) && restore) {
    if (!stored || *stored != restore) storeScreenCastToken(restore);
  }
}

// The Start answer's streams; none when it names none.
GVariantRef streamsOf(const Answer& started) {
  if (!started.results) return {};
  GVariantRef streams =
      GVariantRef::adopt(g_variant_lookup_value(started.results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!streams || g_variant_n_children(streams.get()) == 0) return {};
  return streams;
}

// Calls a method of the portal and forgets it: nothing waits for the reply,
// so the request's deadline does not cut it.
void tell(GDBusConnection* bus, const std::string& path, const char* interface, const char* method) {
  g_dbus_connection_call(bus, kPortal, path.c_str(), interface, method, nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(dbus::kPortalCallTimeout.count()),
                         nullptr, nullptr, nullptr);
}

// One request of the conversation on the executor: the Response is watched
// from before the call; a cancellation closes the request (its dialog).
Task<Answer> requestAsync(GDBusConnection* bus, std::string method, std::string token, GVariant* parameters,
                          TimePoint deadline, GCancellable* cancellable) {
  struct Pending {
    Answer answer;
    std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
  };
  auto pending = std::make_shared<Pending>();
  std::string handle = requestHandle(bus, token);
  ScopedSubscription subscription(
      bus, kPortal, kRequest, "Response", handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        auto& pending = *static_cast<std::shared_ptr<Pending>*>(data);
        if (pending->answer.arrived) return;
        pending->answer = answerOf(parameters);
        if (pending->answer.arrived) pending->wakeup->wake();
      },
      new std::shared_ptr<Pending>(pending),
      [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
  CallReply reply = co_await callAsync(bus, kPortal, kPortalPath, kScreenCast, method, parameters,
                                       G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, dbus::kPortalCallTimeout,
                                       cancellable);
  Waited waited = Waited::cancelled;
  if (reply.value) {
    waited = co_await waitFor(std::max(Duration(0), deadline - Executor::current().now()), cancellable,
                              pending->wakeup);
  }
  subscription.reset();
  // A request the portal may have taken and not answered (the call's reply
  // may still be on its way): its dialog goes.
  if (waited != Waited::woken && reply.error.empty()) tell(bus, handle, kRequest, "Close");
  co_return waited == Waited::woken ? std::move(pending->answer) : Answer{};
}

}  // namespace

std::string screenCastTokenPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  fs::path folder;
  if (state && *state == '/') {
    folder = state;
  } else if (home && *home == '/') {
    folder = fs::path(home) / ".local/state";
  } else {
    return "";
  }
  return (folder / "velmiro" / kTokenFile).string();
}

bool validScreenCastToken(const std::string& token) {
  if (token.empty() || token.size() > 512) return false;
  for (char c : token) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

std::optional<std::string> readScreenCastToken() {
  std::string path = screenCastTokenPath();
  if (path.empty()) return std::nullopt;
  // Never waits: a FIFO or a device in the token's place is no token.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string token;
  // The longest token, with the line break it is stored with.
  constexpr std::size_t kLongest = 512 + 1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
      st.st_size <= static_cast<off_t>(kLongest)) {
    char buffer[kLongest];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) token.assign(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (!validScreenCastToken(token)) return std::nullopt;
  return token;
}

void forgetScreenCastToken(const std::string& token) {
  // Only the token that was turned down: one stored meanwhile stays.
  if (readScreenCastToken() == token) unlink(screenCastTokenPath().c_str());
}

bool storeScreenCastToken(const std::string& token) {
  if (!validScreenCastToken(token)) return false;
  std::string path = screenCastTokenPath();
  if (path.empty()) return false;
  fs::path folder = fs::path(path).parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return false;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
  std::string temporary = path + ".new";
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text = token + "\n";
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

PortalCast::~PortalCast() {
  if (fd_ >= 0) close(fd_);
  if (bus_ && !session_.empty()) {
    // Out of time, the session still ends with this object's own connection.
    auto closed = dbus::call(bus_.get(), kPortal, session_.c_str(), kSession, "Close", nullptr, nullptr,
                             dbus::kCompositorCallTimeout, G_DBUS_CALL_FLAGS_NONE);
  }
}

PortalCast::Result PortalCast::start(bool cursor, bool ask, std::chrono::milliseconds limit) {
  auto stored = readScreenCastToken();
  if (!stored && !ask) return Result::refused;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The portal starts on demand: it need not own its name yet.
  bus_ = openSessionBus();
  if (!bus_) return Result::failed;
  SignalWait wait;
  // Calls `method` as a portal request and waits for its Response.
  auto request = [&](const char* method, auto&& parameters) -> Answer {
    std::string token = nextToken();
    auto answer = std::make_shared<Answer>();
    wait.subscribe(bus_.get(), kPortal, kRequest, "Response", requestHandle(bus_.get(), token).c_str(),
                   [answer](GVariant* p) { *answer = answerOf(p); });
    GVariant* args = parameters(token);
    auto reply = dbus::call(bus_.get(), kPortal, kPortalPath, kScreenCast, method, args, G_VARIANT_TYPE("(o)"),
                            dbus::kPortalCallTimeout, G_DBUS_CALL_FLAGS_NONE);
    if (!reply) return Answer{};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    wait.until([&] { return answer->arrived; }, std::max(left, std::chrono::milliseconds(0)));
    return std::move(*answer);
  };

  Answer created = request("CreateSession", createSessionParameters);
  if (auto failure = failureOf(created)) return *failure;
  auto session = sessionOf(created);
  if (!session) return Result::failed;
  session_ = *session;

  Answer selected = request("SelectSources", [&](const std::string& token) {
    return selectSourcesParameters(token, session_, cursor, stored);
  });
  if (auto failure = failureOf(selected)) return *failure;

  Answer started = request("Start", [&](const std::string& token) { return startParameters(token, session_); });
  if (auto failure = failureOf(started)) {
    // The portal turned the stored token down: it grants nothing any more.
    if (*failure == Result::refused && stored && !ask) forgetScreenCastToken(*stored);
    return *failure;
  }
  keepRestoreToken(started, stored);
  GVariantRef streams = streamsOf(started);
  if (!streams) return Result::failed;
  GVariant* properties = nullptr;
  g_variant_get_child(streams.get(), 0, "(u@a{sv})", &node_, &properties);
  auto props = GVariantRef::adopt(properties);
  gint32 x = 0, y = 0, w = 0, h = 0;
  if (g_variant_lookup(props.get(), "size", "(ii)", &w, &h)) {
    g_variant_lookup(props.get(), "position", "(ii)", &x, &y);
    bounds_ = Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h)};
  }

  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* fds = nullptr;
  auto openMs = dbus::timeoutMs(dbus::kPortalCallTimeout);
  if (!openMs) {
    g_variant_builder_clear(&none);
    return Result::failed;
  }
  auto reply = GVariantRef::adopt(g_dbus_connection_call_with_unix_fd_list_sync(
      bus_.get(), kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", session_.c_str(), &none), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, *openMs,
      nullptr, &fds, nullptr, nullptr));
  if (!reply || !fds) {
    if (fds) g_object_unref(fds);
    return Result::failed;
  }
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  // The index is the portal's word: only one of the descriptors it sent.
  if (index >= 0 && index < g_unix_fd_list_get_length(fds)) fd_ = g_unix_fd_list_get(fds, index, nullptr);
  g_object_unref(fds);
  return fd_ >= 0 ? Result::started : Result::failed;
}

Task<PortalCast::Result> askForScreenCast(std::chrono::milliseconds limit, GCancellable* cancellable) {
  auto stored = readScreenCastToken();
  GDBusConnection* bus = sessionBus();
  if (!bus) co_return PortalCast::Result::failed;
  TimePoint deadline = Executor::current().now() + limit;
  std::string token = nextToken();
  Answer created = co_await requestAsync(bus, "CreateSession", token, createSessionParameters(token), deadline,
                                         cancellable);
  if (auto failure = failureOf(created)) co_return *failure;
  auto session = sessionOf(created);
  if (!session) co_return PortalCast::Result::failed;
  // The cast ends as soon as it started (or did not): the token is what counts.
  PortalCast::Result result = PortalCast::Result::failed;
  token = nextToken();
  Answer selected = co_await requestAsync(bus, "SelectSources", token,
                                          selectSourcesParameters(token, *session, false, stored), deadline,
                                          cancellable);
  if (auto failure = failureOf(selected)) {
    result = *failure;
  } else {
    token = nextToken();
    Answer started =
        co_await requestAsync(bus, "Start", token, startParameters(token, *session), deadline, cancellable);
    if (auto failure = failureOf(started)) {
      result = *failure;
    } else {
      keepRestoreToken(started, stored);
      result = streamsOf(started) ? PortalCast::Result::started : PortalCast::Result::failed;
    }
  }
  tell(bus, *session, kSession, "Close");
  if (cancellable && g_cancellable_is_cancelled(cancellable)) co_return PortalCast::Result::failed;
  co_return result;
}

}  // namespace velmiro::platform::wayland::gnome
