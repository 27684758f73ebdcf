#include "platform/gnome/gnome_bus.h"

#include "platform/dbus/dbus_call.h"

#include <cstdlib>
#include <memory>
#include <mutex>

namespace velmiro::platform::wayland::gnome {

SignalWait::SignalWait() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }

SignalWait::~SignalWait() {
  subscriptions_.clear();
  // Pending dispatches of the subscriptions run (and do nothing) before the
  // handlers go.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void SignalWait::subscribe(GDBusConnection* bus, const char* sender, const char* interface, const char* member,
                           const char* path, std::function<void(GVariant*)> handler) {
  handlers_.push_back(std::make_unique<std::function<void(GVariant*)>>(std::move(handler)));
  auto* slot = handlers_.back().get();
  subscriptions_.emplace_back(
      bus, sender, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) { (*static_cast<std::function<void(GVariant*)>*>(data))(parameters); },
      slot, nullptr);
}

bool SignalWait::until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A source that wakes the loop at the deadline at the latest.
    GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
    g_source_set_callback(timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context_);
    g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  return true;
}

Task<CallReply> callAsync(GDBusConnection* bus, std::string name, std::string path, std::string interface,
                          std::string method, GVariant* parameters, const GVariantType* reply, GDBusCallFlags flags,
                          std::chrono::milliseconds timeout, GCancellable* cancellable) {
  // Cut to the request's time left, as a blocking call is (none left: it
  // fails at once, as a time-out).
  auto timeoutMs = dbus::timeoutMs(timeout);
  if (!bus || !timeoutMs) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    co_return CallReply{};
  }
  // Named, not a temporary of the co_await expression (GCC 12).
  auto start = [&](Resumer<CallReply> resume) {
    g_dbus_connection_call(
        bus, name.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, reply, flags, *timeoutMs,
        cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Resumer<CallReply>> resume(static_cast<Resumer<CallReply>*>(data));
          GErrorSlot error;
          CallReply answer;
          answer.value =
              GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          if (!answer.value) answer.error = remoteErrorName(error.get());
          resume->resume(std::move(answer));
        },
        new Resumer<CallReply>(resume));
  };
  co_return co_await withContinuation<CallReply>(start);
}

void Wakeup::wake() {
  woken_ = true;
  waiter_.resume(Waited::woken);
}

Task<Waited> waitFor(Duration limit, GCancellable* cancellable, std::shared_ptr<Wakeup> wakeup) {
  if (wakeup && wakeup->woken()) co_return Waited::woken;
  if (cancellable && g_cancellable_is_cancelled(cancellable)) co_return Waited::cancelled;
  Executor& executor = Executor::current();
  TimerId timer = 0;
  gulong cancelled = 0;
  auto start = [&](Resumer<Waited> resume) {
    if (wakeup) wakeup->waiter_ = resume;
    timer = executor.schedule(limit, [resume] { resume.resume(Waited::timedOut); });
    if (cancellable) {
      cancelled = g_cancellable_connect(
          cancellable,
          G_CALLBACK(+[](GCancellable*, gpointer data) {
            static_cast<Resumer<Waited>*>(data)->resume(Waited::cancelled);
          }),
          new Resumer<Waited>(resume), [](gpointer data) { delete static_cast<Resumer<Waited>*>(data); });
    }
  };
  Waited waited = co_await withContinuation<Waited>(start);
  // The resumption was posted: none of these is running now.
  executor.cancelTimer(timer);
  if (cancellable && cancelled) g_cancellable_disconnect(cancellable, cancelled);
  if (wakeup) wakeup->waiter_ = {};
  co_return waited;
}

std::string remoteErrorName(const GError* error) {
  if (!error || !g_dbus_error_is_remote_error(error)) return "";
  GCharPtr name(g_dbus_error_get_remote_error(error));
  return name ? name.get() : "";
}

}  // namespace velmiro::platform::wayland::gnome
