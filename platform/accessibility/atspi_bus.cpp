// The pipelined D-Bus client of the accessibility bus: the calls in flight,
// the answers read ahead and shared within a request, the reading clock.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>

#include "platform/accessibility/accessibility_bus.h"
#include "platform/accessibility/atspi_internal.h"
#include "platform/dbus/call_deadline.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

// At most this many nodes are read ahead in one run.
constexpr int kAheadBudget = 6000;
// An answer taken within a request serves again this long after it arrived
// (the app's list keeps the same rule).
constexpr auto kSharedFresh = kItemsFresh;
constexpr guint kPumpMs = 2;
// Calls read ahead that are in flight at once: enough to keep an app busy, few
// enough that an app answering in about 1 ms reaches the last of them well
// within the call's time-out.
int aheadWindow(float timeout) { return std::clamp(static_cast<int>(timeout * 500), 16, 512); }

bool timedOut(const GError* error) {
  return error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                   g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                   g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
                   g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY));
}

// The reads whose taken answer serves other reads of the same object within
// a request: what it is, where and in what state, and what lies below it.
bool sharesAnswer(Use use) {
  Use call = callOf(use);
  return describesElement(call) || call == Use::roleParentRole || call == Use::children;
}

bool stillServes(const Reply& reply) { return !reply.done || pausedNow() - reply.arrived < kSharedFresh; }

// The GTK apps keep the list: GTK 4 itself, GTK 3 through its accessibility
// bridge. Others are not asked (Qt ends on calls it does not expect).
// The time spent reading elements, which the pause clock leaves out.
struct ReadingTime {
  std::mutex lock;
  int open = 0;  // readings under way
  std::chrono::steady_clock::time_point since{};
  std::chrono::steady_clock::duration spent{};
};

ReadingTime& readingTime() {
  static ReadingTime time;
  return time;
}

bool keepsItems(const App& app) { return app.gtk4 || g_ascii_strcasecmp(app.toolkit.name.c_str(), "GTK") == 0; }

}  // namespace

std::chrono::steady_clock::time_point pausedNow() {
  ReadingTime& time = readingTime();
  std::lock_guard<std::mutex> held(time.lock);
  auto now = std::chrono::steady_clock::now();
  auto spent = time.spent;
  if (time.open > 0) spent += now - time.since;
  return now - spent;
}

Reading::Reading() {
  ReadingTime& time = readingTime();
  std::lock_guard<std::mutex> held(time.lock);
  if (time.open++ == 0) time.since = std::chrono::steady_clock::now();
}

Reading::~Reading() {
  ReadingTime& time = readingTime();
  std::lock_guard<std::mutex> held(time.lock);
  if (--time.open == 0) time.spent += std::chrono::steady_clock::now() - time.since;
}

// ---- The client ----

struct Backend::InFlight {
  Backend* backend;
  ReplyRef reply;
  std::string bus;
  bool ahead;
  // A call sent over a direct connection, to send again over the bus should
  // that connection close.
  std::optional<Queued> again;
};

Backend::Backend(std::shared_ptr<WindowSystem> windows)
    : windows_(std::move(windows)),
      context_(g_main_context_new()),
      cancel_(GRef<GCancellable>::adopt(g_cancellable_new())) {
  connect();
}

Backend::~Backend() {
  // For measurements: the calls of this backend's life, one line appended to
  // the file VELMIRO_AX_CALLS_FILE names.
  if (const char* file = std::getenv("VELMIRO_AX_CALLS_FILE"); file && *file) {
    if (FILE* out = std::fopen(file, "a")) {
      std::fprintf(out, "%llu\n", static_cast<unsigned long long>(calls_));
      std::fclose(out);
    }
  }
  // Calls still in flight end now, so none completes into freed memory, and
  // no answer's callback runs any more.
  lifetime_.invalidate();
  if (pump_) {
    g_source_destroy(pump_);
    g_source_unref(pump_);
    pump_ = nullptr;
  }
  g_cancellable_cancel(cancel_.get());
  queued_.clear();
  while (outstanding_ > 0) g_main_context_iteration(context_.get(), TRUE);
  pending_.clear();
}

ReplyRef Backend::send(const std::string& bus, const std::string& path, Call call, float timeout,
                       std::function<void(Reply&)> then) {
  auto reply = std::make_shared<Reply>();
  reply->then = std::move(then);
  dispatch(bus, path, std::move(call), timeout, reply, false);
  return reply;
}

ReplyRef Backend::sendAhead(const std::string& bus, const std::string& path, Call call, float timeout,
                            std::function<void(Reply&)> then) {
  auto reply = std::make_shared<Reply>();
  reply->then = std::move(then);
  if (aheadInFlight_ < aheadWindow(timeout) && queued_.empty()) {
    dispatch(bus, path, std::move(call), timeout, reply, true);
  } else {
    queued_.push_back({bus, path, std::move(call), timeout, reply});
  }
  return reply;
}

void Backend::wait(Reply& reply) {
  while (!reply.done) g_main_context_iteration(context_.get(), TRUE);
}

void Backend::file(const Node& node, Use use, ReplyRef reply) {
  auto& line = pending_[key(node, use)];
  // One call filed for two uses of the same call answers them once.
  if (!line.empty() && line.back() == reply) return;
  line.push_back(std::move(reply));
}

void Backend::forgetAhead() {
  pending_.clear();
  taken_.clear();
  items_.clear();
  waitingAhead_.clear();
  aheadOpen_ = 0;
  ++generation_;
}

ReplyRef Backend::take(const Node& node, Use use) {
  Key k = key(node, use);
  auto it = pending_.find(k);
  if (it == pending_.end()) {
    auto shared = taken_.find(k);
    if (shared == taken_.end()) return nullptr;
    if (stillServes(*shared->second)) return shared->second;
    taken_.erase(shared);
    return nullptr;
  }
  ReplyRef reply = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty()) pending_.erase(it);
  // Outside a request every read is a call of its own.
  if (deadline_ && sharesAnswer(use)) taken_[k] = reply;
  return reply;
}

bool Backend::hasPending(const Node& node, Use use) const {
  Key k = key(node, use);
  if (pending_.count(k) > 0) return true;
  auto shared = taken_.find(k);
  return shared != taken_.end() && stillServes(*shared->second);
}

ReplyRef Backend::fetch(const Node& node, Use use, Call call, float timeout) {
  // A call answered ahead is not sent; its parameters go with it.
  ReplyRef reply = take(node, use);
  if (!reply) reply = send(node.app->bus, node.path, std::move(call), timeout);
  wait(*reply);
  return reply;
}

ReplyRef Backend::sendChildren(const Node& node, std::optional<int> count, float timeout, bool ahead,
                               std::function<void(Reply&)> then) {
  const std::string& bus = node.app->bus;
  const std::string& path = node.path;
  auto call = [this, bus, path, timeout, ahead](Call c, std::function<void(Reply&)> done) {
    return ahead ? sendAhead(bus, path, std::move(c), timeout, std::move(done))
                 : send(bus, path, std::move(c), timeout, std::move(done));
  };
  // Other toolkits keep no list: their whole list is asked for. So is GTK 3's
  // where its list does not tell the count: a call more for every such node
  // (gtk3-widget-factory 368 to 398, Mousepad 95 to 115) bought nothing there.
  if (!keepsItems(*node.app) || (!count && !node.app->gtk4)) return call(getChildren(), std::move(then));
  auto list = std::make_shared<Reply>();
  list->then = std::move(then);
  auto token = lifetime_.token();
  auto pass = [this, token, list](Reply& r) {
    if (!token.alive()) return;
    list->value = std::move(r.value);
    *list->error.out() = r.error.release();
    finish(*list);
  };
  auto byCount = [this, token, list, call, pass](int total) {
    if (total <= kBoundedChildren) {
      call(getChildren(), pass);
      return;
    }
    // The first children one by one; the list is answered once all of them
    // are (one more count than calls: one that fails at once answers before
    // the others are sent).
    auto parts = std::make_shared<std::vector<ReplyRef>>(kBoundedChildren);
    auto left = std::make_shared<int>(kBoundedChildren + 1);
    auto one = [this, token, list, parts, left, total] {
      if (!token.alive() || --*left > 0) return;
      GVariantBuilder refs;
      g_variant_builder_init(&refs, G_VARIANT_TYPE("a(so)"));
      for (const auto& part : *parts) {
        auto ref = referenceOf(*part);
        if (!ref) {
          g_variant_builder_clear(&refs);
          if (part->error) {
            *list->error.out() = part->error.release();
          } else {
            g_set_error_literal(list->error.out(), G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "not a child");
          }
          finish(*list);
          return;
        }
        g_variant_builder_add(&refs, "(so)", ref->first.c_str(), ref->second.c_str());
      }
      list->value = GVariantRef::adopt(g_variant_new("(a(so))", &refs));
      list->childCount = total;
      finish(*list);
    };
    for (int i = 0; i < kBoundedChildren; ++i) {
      (*parts)[static_cast<std::size_t>(i)] = std::make_shared<Reply>();
      call(getChildAtIndex(i), [parts, i, one](Reply& r) {
        Reply& part = *(*parts)[static_cast<std::size_t>(i)];
        part.value = r.value;
        *part.error.out() = r.error.release();
        one();
      });
    }
    one();
  };
  if (count) {
    byCount(*count);
  } else {
    call(getProperty(kAccessible, "ChildCount"), [token, byCount](Reply& r) {
      if (!token.alive()) return;
      // An object that tells no count is asked for its whole list.
      byCount(intProperty(r).value_or(0));
    });
  }
  return list;
}

bool Backend::aheadAllowed() const { return ahead_ < kAheadBudget && aheadOpen_ < kAheadElements; }

void Backend::startAhead(const Node& node, bool extentsOnly) {
  if (!aheadAllowed()) {
    if (ahead_ < kAheadBudget) waitingAhead_.emplace_back(node, extentsOnly);
    return;
  }
  ++ahead_;
  ++aheadOpen_;
  if (extentsOnly) {
    readExtentsAhead(*this, node);
  } else {
    readNodeAhead(*this, node);
  }
}

void Backend::notAnElement() {
  if (aheadOpen_ > 0) --aheadOpen_;
  while (aheadAllowed() && !waitingAhead_.empty()) {
    auto [next, extentsOnly] = std::move(waitingAhead_.front());
    waitingAhead_.pop_front();
    if (hasPending(next, extentsOnly ? Use::position : Use::role)) continue;
    startAhead(next, extentsOnly);
  }
}

std::shared_ptr<const Items> Backend::items(const App& app) {
  if (!keepsItems(app)) return nullptr;
  if (auto it = items_.find(app.bus); it != items_.end() && it->second->generation == generation_ &&
                                      pausedNow() - it->second->read < kItemsFresh) {
    return it->second;
  }
  auto reply = send(app.bus, "/org/a11y/atspi/cache",
                    {"org.a11y.atspi.Cache", "GetItems", nullptr, "(a((so)(so)(so)iiassusau))"},
                    app.timeout > 0 ? app.timeout : kDefaultTimeout);
  wait(*reply);
  std::shared_ptr<Items> list = itemsOf(*reply);
  if (!list) {
    items_.erase(app.bus);
    return nullptr;
  }
  list->generation = generation_;
  // The app wrote its list as it answered: the list's age runs from the
  // answer, not from the asking (a large app takes a few hundred ms to answer).
  list->read = pausedNow();
  items_[app.bus] = list;
  return list;
}

void Backend::restartAhead() {
  waitingAhead_.clear();
  aheadOpen_ = 0;
}

void Backend::dispatch(const std::string& bus, const std::string& path, Call call, float timeout,
                       const ReplyRef& reply, bool ahead) {
  if (!connection_ || dead_.count(bus)) {
    g_set_error_literal(reply->error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "not answering");
    finish(*reply);
    return;
  }
  std::optional<int> ms = callTimeoutMs(timeout, deadline_);
  if (!ms) {
    g_set_error_literal(reply->error.out(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "out of time");
    finish(*reply);
    return;
  }
  ++outstanding_;
  ++calls_;
  if (ahead) ++aheadInFlight_;
  // While the program waits for something else (a capture), answers read ahead
  // are taken in on its main loop, so that the reads after it find them there.
  // That is the loop of the thread that reads: a loop another thread runs
  // would take this context from under it, and the calls this thread makes
  // then would answer on that other thread.
  if (ahead && !pump_) {
    pump_ = g_timeout_source_new(kPumpMs);
    g_source_set_callback(pump_, &Backend::pump, this, nullptr);
    g_source_attach(pump_, g_main_context_get_thread_default());
  }
  GDBusConnection* via = connection_.get();
  const char* destination = bus.c_str();
  auto* inFlight = new InFlight{this, reply, bus, ahead, std::nullopt};
  if (auto direct = direct_.find(bus); direct != direct_.end()) {
    if (g_dbus_connection_is_closed(direct->second.get())) {
      direct_.erase(direct);
    } else {
      via = direct->second.get();
      destination = nullptr;  // a peer connection names no one
      inFlight->again = Queued{bus, path, call, timeout, reply};
    }
  }
  g_main_context_push_thread_default(context_.get());
  g_dbus_connection_call(via, destination, path.c_str(), call.interface, call.method, call.parameters.get(),
                         G_VARIANT_TYPE(call.replyType), G_DBUS_CALL_FLAGS_NONE, *ms, cancel_.get(),
                         &Backend::answered, inFlight);
  g_main_context_pop_thread_default(context_.get());
}

void Backend::finish(Reply& reply) {
  reply.done = true;
  reply.arrived = pausedNow();
  if (reply.then && !g_cancellable_is_cancelled(cancel_.get())) {
    auto then = std::move(reply.then);
    reply.then = nullptr;
    then(reply);
  }
}

gboolean Backend::pump(gpointer data) {
  auto* self = static_cast<Backend*>(data);
  while (g_main_context_iteration(self->context_.get(), FALSE)) {
  }
  if (self->outstanding_ > 0) return G_SOURCE_CONTINUE;
  g_source_unref(self->pump_);
  self->pump_ = nullptr;
  return G_SOURCE_REMOVE;
}

void Backend::answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<InFlight> call(static_cast<InFlight*>(data));
  Backend* self = call->backend;
  --self->outstanding_;
  if (call->ahead) --self->aheadInFlight_;
  Reply& reply = *call->reply;
  reply.value =
      bounded(GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, reply.error.out())));
  if (call->again && !reply.value && g_error_matches(reply.error.get(), G_IO_ERROR, G_IO_ERROR_CLOSED) &&
      !g_cancellable_is_cancelled(self->cancel_.get())) {
    // The direct connection closed under the call: the bus answers it, as it
    // answers the calls after it (for an app that is gone, with its error).
    self->direct_.erase(call->bus);
    reply.error.clear();
    Queued again = std::move(*call->again);
    self->dispatch(again.bus, again.path, std::move(again.call), again.timeout, again.reply, call->ahead);
    return;
  }
  // One time-out and the app counts as not answering: later calls fail at once.
  if (timedOut(reply.error.get())) self->dead_.insert(call->bus);
  if (g_cancellable_is_cancelled(self->cancel_.get())) {
    reply.done = true;
    return;
  }
  self->finish(reply);
  while (!self->queued_.empty() && self->aheadInFlight_ < aheadWindow(self->queued_.front().timeout)) {
    Queued next = std::move(self->queued_.front());
    self->queued_.pop_front();
    self->dispatch(next.bus, next.path, std::move(next.call), next.timeout, next.reply, true);
  }
}

void Backend::connectDirect(const std::string& bus, const std::string& address, float timeout) {
  if (!address.starts_with("unix:") || direct_.count(bus)) return;
  std::optional<int> ms = callTimeoutMs(timeout, deadline_);
  if (!ms) return;
  struct Connecting {
    GDBusConnection* connection = nullptr;
    bool done = false;
  } state;
  auto cancel = GRef<GCancellable>::adopt(g_cancellable_new());
  g_main_context_push_thread_default(context_.get());
  g_dbus_connection_new_for_address(
      address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, cancel.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Connecting*>(data);
        s->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
        s->done = true;
      },
      &state);
  g_main_context_pop_thread_default(context_.get());
  // An app that does not finish the handshake in time is called over the bus.
  GSource* timer = g_timeout_source_new(static_cast<guint>(*ms));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        g_cancellable_cancel(static_cast<GCancellable*>(data));
        return G_SOURCE_REMOVE;
      },
      cancel.get(), nullptr);
  g_source_attach(timer, context_.get());
  while (!state.done) g_main_context_iteration(context_.get(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  if (state.connection) direct_[bus] = GRef<GDBusConnection>::adopt(state.connection);
}

Backend::Alone Backend::callAlone(const App& app, const std::string& path, Call call,
                                  std::chrono::milliseconds bound) {
  Alone alone;
  alone.reply = std::make_shared<Reply>();
  auto fail = [&](const char* why) {
    g_set_error_literal(alone.reply->error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, why);
    finish(*alone.reply);
    alone.answered = true;
    return alone;
  };
  if (!connection_ || dead_.count(app.bus)) return fail("not answering");
  std::optional<int> ms = callTimeoutMs(std::chrono::duration<float>(bound).count(), deadline_);
  if (!ms) return fail("out of time");
  // The app's own socket carries the call where it offers one; otherwise a
  // bus connection of its own does.
  bool own = app.directAddress.starts_with("unix:");
  std::optional<std::string> address = own ? std::optional<std::string>(app.directAddress) : accessibilityBusAddress();
  if (!address) return fail("no bus");
  auto flags = static_cast<GDBusConnectionFlags>(
      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | (own ? 0 : G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION));
  struct State {
    GDBusConnection* connection = nullptr;
    bool connected = false;
    bool timeUp = false;
  } state;
  auto cancelConnect = GRef<GCancellable>::adopt(g_cancellable_new());
  g_main_context_push_thread_default(context_.get());
  g_dbus_connection_new_for_address(
      address->c_str(), flags, nullptr, cancelConnect.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        s->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
        s->connected = true;
      },
      &state);
  g_main_context_pop_thread_default(context_.get());
  // The connection is made by the app's main loop or the bus (a dialog's loop
  // runs that too): it gets the time of any other call, the action its own
  // bound after it.
  auto timer = [&](int after) {
    GSource* source = g_timeout_source_new(static_cast<guint>(after));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          static_cast<State*>(data)->timeUp = true;
          return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    g_source_attach(source, context_.get());
    return source;
  };
  std::optional<int> connectMs = callTimeoutMs(std::max(kDefaultTimeout, std::chrono::duration<float>(bound).count()),
                                               deadline_);
  GSource* connecting = timer(connectMs.value_or(*ms));
  while (!state.connected && !state.timeUp) g_main_context_iteration(context_.get(), TRUE);
  if (!state.connected) {
    g_cancellable_cancel(cancelConnect.get());
    while (!state.connected) g_main_context_iteration(context_.get(), TRUE);
  }
  if (!state.timeUp) g_source_destroy(connecting);
  g_source_unref(connecting);
  if (!state.connection) return fail("no connection");
  state.timeUp = false;
  ms = callTimeoutMs(std::chrono::duration<float>(bound).count(), deadline_);
  if (!ms) {
    g_object_unref(state.connection);
    return fail("out of time");
  }
  GSource* waiting = timer(*ms);
  auto connection = GRef<GDBusConnection>::adopt(state.connection);
  alone_.push_back(connection);
  ++calls_;
  ++outstanding_;
  struct Call_ {
    Backend* backend;
    ReplyRef reply;
  };
  // The call waits as long as the app takes: no time-out of the bus ends it
  // while the app may still act on it. Only the wait here is bounded.
  g_main_context_push_thread_default(context_.get());
  g_dbus_connection_call(connection.get(), own ? nullptr : app.bus.c_str(), path.c_str(), call.interface,
                         call.method, call.parameters.get(), G_VARIANT_TYPE(call.replyType), G_DBUS_CALL_FLAGS_NONE,
                         G_MAXINT, cancel_.get(),
                         [](GObject* source, GAsyncResult* result, gpointer data) {
                           std::unique_ptr<Call_> c(static_cast<Call_*>(data));
                           --c->backend->outstanding_;
                           c->reply->value = GVariantRef::adopt(g_dbus_connection_call_finish(
                               G_DBUS_CONNECTION(source), result, c->reply->error.out()));
                           c->reply->done = true;
                           c->reply->arrived = pausedNow();
                         },
                         new Call_{this, alone.reply});
  g_main_context_pop_thread_default(context_.get());
  while (!alone.reply->done && !state.timeUp) g_main_context_iteration(context_.get(), TRUE);
  if (!state.timeUp) g_source_destroy(waiting);
  g_source_unref(waiting);
  alone.answered = alone.reply->done;
  GIOStream* stream = g_dbus_connection_get_stream(connection.get());
  if (G_IS_SOCKET_CONNECTION(stream)) {
    int fd = g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)));
    if (fd >= 0) alone.socket = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  }
  return alone;
}

void Backend::connect() {
  auto address = accessibilityBusAddress();
  if (!address) return;
  connection_ = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

}  // namespace velmiro::platform::accessibility::atspi
