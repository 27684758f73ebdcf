// A trivial GDBus service and its client, the measure the relay is held to.
//
//   velmiro-bench-gdbus serve          owns "org.example.VelmiroBench" on the session
//                                      bus; its object /org/example/VelmiroBench has
//                                      Ping(s) -> (s), which returns its argument
//   velmiro-bench-gdbus call N         N calls of Ping one after the other; prints
//                                      "calls N failed F total_us T first100_us A last100_us B
//                                      median_us M"
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kName = "org.example.VelmiroBench";
constexpr const char* kPath = "/org/example/VelmiroBench";
constexpr const char* kInterface = "org.example.VelmiroBench";
constexpr const char* kIntrospection =
    "<node><interface name='org.example.VelmiroBench'>"
    "<method name='Ping'><arg type='s' name='text' direction='in'/><arg type='s' name='text' direction='out'/></method>"
    "</interface></node>";

// The middle one of the timings (the lower of the two middle ones); 0 for none.
long median(std::vector<long> micros) {
  if (micros.empty()) return 0;
  auto middle = micros.begin() + static_cast<long>((micros.size() - 1) / 2);
  std::nth_element(micros.begin(), middle, micros.end());
  return *middle;
}

void called(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer) {
  const gchar* text = nullptr;
  g_variant_get(parameters, "(&s)", &text);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text));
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

int call(long count) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return 1;
  using Clock = std::chrono::steady_clock;
  std::vector<long> micros;
  long failed = 0;
  for (long i = 0; i < count; ++i) {
    auto begun = Clock::now();
    GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, kInterface, "Ping", g_variant_new("(s)", "status"),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count());
    if (reply) {
      g_variant_unref(reply);
    } else {
      ++failed;
      g_clear_error(&error);
    }
  }
  long total = 0, first = 0, last = 0;
  for (std::size_t i = 0; i < micros.size(); ++i) {
    total += micros[i];
    if (i < 100) first += micros[i];
    if (i + 100 >= micros.size()) last += micros[i];
  }
  std::printf("calls %ld failed %ld total_us %ld first100_us %ld last100_us %ld median_us %ld\n", count, failed,
              total, first, last, median(micros));
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return serve();
  if (argc == 3 && std::strcmp(argv[1], "call") == 0) return call(std::strtol(argv[2], nullptr, 10));
  std::fprintf(stderr, "usage: velmiro-bench-gdbus serve | call N\n");
  return 2;
}
