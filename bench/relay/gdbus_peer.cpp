// A trivial GDBus service and its client, the measure the relay is held to.
//
//   velmiro-bench-gdbus serve          owns "org.example.VelmiroBench" on the session
//                                      bus; its object /org/example/VelmiroBench has
//                                      Ping(s text, u size) -> (s), which answers a
//                                      string of `size` bytes
//   velmiro-bench-gdbus call N [REQUEST_BYTES REPLY_BYTES]
//                                      N calls of Ping one after the other, each with
//                                      a text of REQUEST_BYTES (default 130, the road's
//                                      "status" envelope) asking for REPLY_BYTES
//                                      (default 330, the road's "status" reply with
//                                      the host's version), so that both sides move
//                                      the same bytes; prints
//                                      "calls N failed F total_us T first100_us A last100_us B
//                                      median_us M"
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/request/timings.h"

namespace {

constexpr const char* kName = "org.example.VelmiroBench";
constexpr const char* kPath = "/org/example/VelmiroBench";
constexpr const char* kInterface = "org.example.VelmiroBench";
constexpr const char* kIntrospection =
    "<node><interface name='org.example.VelmiroBench'>"
    "<method name='Ping'><arg type='s' name='text' direction='in'/><arg type='u' name='size' direction='in'/>"
    "<arg type='s' name='text' direction='out'/></method>"
    "</interface></node>";

void called(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer) {
  const gchar* text = nullptr;
  guint32 size = 0;
  g_variant_get(parameters, "(&su)", &text, &size);
  std::string reply(std::min<guint32>(size, 1u << 20), 'r');
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", reply.c_str()));
}

int serve() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {called, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); }, loop,
      nullptr);
  g_main_loop_run(loop);
  return 0;
}

int call(long count, std::size_t requestBytes, std::size_t replyBytes) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return 1;
  using Clock = std::chrono::steady_clock;
  std::vector<long> micros;
  long failed = 0;
  std::string request(requestBytes, 'q');
  for (long i = 0; i < count; ++i) {
    auto begun = Clock::now();
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kName, kPath, kInterface, "Ping", g_variant_new("(su)", request.c_str(), static_cast<guint32>(replyBytes)),
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count());
    if (reply) {
      const gchar* text = nullptr;
      g_variant_get(reply, "(&s)", &text);
      if (std::strlen(text) != replyBytes) ++failed;
      g_variant_unref(reply);
    } else {
      ++failed;
      g_clear_error(&error);
    }
  }
  velmiro::timings::printFigures("calls", count, failed, micros);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return serve();
  if ((argc == 3 || argc == 5) && std::strcmp(argv[1], "call") == 0) {
    std::size_t requestBytes = argc == 5 ? std::strtoul(argv[3], nullptr, 10) : 130;
    std::size_t replyBytes = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 330;
    return call(std::strtol(argv[2], nullptr, 10), requestBytes, replyBytes);
  }
  std::fprintf(stderr, "usage: velmiro-bench-gdbus serve | call N [REQUEST_BYTES REPLY_BYTES]\n");
  return 2;
}
