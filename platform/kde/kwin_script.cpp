#include "platform/kde/kwin_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/glib_ptr.h"
#include "platform/dbus/dbus_call.h"
#include "platform/kde/kwin_bus.h"

namespace velmiro::platform::kde {
namespace {

constexpr char kReportPath[] = "/org/velmiro/KWinScript";
constexpr char kReportInterface[] = "org.velmiro.KWinScript";
constexpr char kReportXml[] =
    "<node><interface name='org.velmiro.KWinScript'>"
    "<method name='Report'><arg type='s' direction='in'/><arg type='b' direction='in'/>"
    "<arg type='s' direction='in'/></method></interface></node>";

struct Waiting {
  std::string token;
  bool done = false;
  ScriptResult result;
};

void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  if (g_strcmp0(method, "Report") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbs)"))) {
    const char* token = nullptr;
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, "(&sb&s)", &token, &ok, &text);
    // Only the script of this run knows its token.
    if (!waiting->done && waiting->token == token) {
      waiting->done = true;
      if (ok) {
        waiting->result.value = parseJson(text);
        if (!waiting->result.value) waiting->result.error = "the script's answer is not JSON";
      } else {
        waiting->result.error = std::string("the script failed: ") + text;
      }
    }
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// A file only this user reads, in the runtime folder (else the temporary one).
std::string writeScript(const std::string& text) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = std::string(runtime && *runtime ? runtime : g_get_tmp_dir()) + "/velmiro-kwin-XXXXXX.js";
  int fd = mkstemps(path.data(), 3);
  if (fd < 0) return "";
  fchmod(fd, 0600);
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n <= 0) {
      close(fd);
      unlink(path.c_str());
      return "";
    }
    written += static_cast<std::size_t>(n);
  }
  close(fd);
  return path;
}

}  // namespace

std::string javascriptString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          g_snprintf(escaped, sizeof escaped, "\\x%02x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

ScriptResult runKWinScript(const std::string& body, std::chrono::steady_clock::time_point deadline) {
  ScriptResult failed;
  // A context of this call's own: the report is dispatched there and nowhere
  // else, whichever thread calls.
  GMainContextPtr context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  struct PopContext {
    GMainContext* context;
    ~PopContext() { g_main_context_pop_thread_default(context); }
  } pop{context.get()};

  auto bus = openSessionBus();
  if (!bus) {
    failed.error = "no session bus";
    return failed;
  }
  Waiting waiting;
  waiting.token = takeString(g_uuid_string_random());
  for (char& c : waiting.token) {
    if (c == '-') c = '_';
  }
  GErrorSlot error;
  GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node(g_dbus_node_info_new_for_xml(kReportXml, nullptr));
  static const GDBusInterfaceVTable vtable{onCall, nullptr, nullptr, {}};
  guint registration = g_dbus_connection_register_object(bus.get(), kReportPath, node->interfaces[0], &vtable,
                                                         &waiting, nullptr, error.out());
  if (!registration) {
    failed.error = "the answer's object could not be registered: " + error.message();
    return failed;
  }
  std::string name = g_dbus_connection_get_unique_name(bus.get());
  std::string report = "callDBus(" + javascriptString(name) + ", \"" + kReportPath + "\", \"" + kReportInterface +
                       "\", \"Report\", \"" + waiting.token + "\", ";
  std::string text = "(function () {\n"
                     "function report(value) { " + report + "true, JSON.stringify(value)); }\n"
                     "try {\n" + body + "\n} catch (e) { " + report + "false, String(e)); }\n"
                     "})();\n";
  std::string path = writeScript(text);
  std::string plugin = "velmiro_" + waiting.token;
  ScriptResult result;
  if (path.empty()) {
    result.error = "the script could not be written";
  } else {
    auto loaded = dbus::call(bus.get(), kKWinName, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                             g_variant_new("(ss)", path.c_str(), plugin.c_str()), G_VARIANT_TYPE("(i)"),
                             timeLeft(deadline), G_DBUS_CALL_FLAGS_NO_AUTO_START, error.out());
    gint32 id = -1;
    if (loaded) g_variant_get(loaded.get(), "(i)", &id);
    if (id < 0) {
      result.error = loaded ? "KWin did not load the script" : "KWin did not answer: " + error.message();
    } else {
      auto started = dbus::call(bus.get(), kKWinName, "/Scripting", "org.kde.kwin.Scripting", "start", nullptr,
                                nullptr, timeLeft(deadline), G_DBUS_CALL_FLAGS_NO_AUTO_START, error.out());
      if (!started) {
        result.error = "KWin did not start the script: " + error.message();
      } else {
        while (!waiting.done && std::chrono::steady_clock::now() < deadline) {
          // Wakes at least every 10 ms to look at the clock.
          GSourcePtr tick(g_timeout_source_new(10));
          g_source_set_callback(tick.get(), [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
          g_source_attach(tick.get(), context.get());
          g_main_context_iteration(context.get(), TRUE);
          g_source_destroy(tick.get());
        }
        if (waiting.done) {
          result = std::move(waiting.result);
        } else {
          result.error = "the script did not answer in time";
        }
      }
    }
    // Never left loaded, whatever it did; given a moment of its own past the
    // deadline and the request's.
    GVariantRef::adopt(g_dbus_connection_call_sync(bus.get(), kKWinName, "/Scripting", "org.kde.kwin.Scripting",
                                                   "unloadScript", g_variant_new("(s)", plugin.c_str()), nullptr,
                                                   G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                   static_cast<int>(dbus::kBusCallTimeout.count()), nullptr, nullptr));
    unlink(path.c_str());
  }
  result.plugin = plugin;
  g_dbus_connection_unregister_object(bus.get(), registration);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return result;
}

}  // namespace velmiro::platform::kde
