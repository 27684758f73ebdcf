// bench_web_frames LOADS
// Serves a page with five cross-origin child frames on 127.0.0.1 (frames on
// "localhost") and loads it in two views of this one process, one load of
// each in turn (which first changes every round), LOADS times after one
// warm-up load of each, printing
// "<ours> <plain> <ours' frames> <plain's frames>" on a line: the two load
// times in milliseconds (-1: the load failed), then how many of the five
// frames told the top page they ran, read after the timed load (-1: none could
// be read):
//   ours:  the app's view (its web process extension, the main-frame gate, the
//          sender guard's script and intents, the view's navigation delegate);
//   plain: a WebKitGTK view of a web context of its own (so no extension, no
//          gate scheme, no user scripts) and the engine's default settings.
// Both: an ephemeral network session, a window of the same size on screen at
// the same time, a load started with the same URL and timed from the call to
// the finished load. Taking the two in turn in one process lets both meet the
// same machine load, which on a shared machine moves more than either view.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/web/webkit_web.h"
#include "tests/web_harness/web_harness.h"

using velmiro::testing::PageHarness;
using velmiro::testing::runUntil;
using velmiro::testing::StandInWebApp;

namespace {

// A plain view in a window of its own, in a web context of its own.
class PlainView {
 public:
  explicit PlainView(int width, int height) {
    context_ = webkit_web_context_new();
    session_ = webkit_network_session_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "network-session", session_, nullptr));
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<PlainView*>(self)->finished_ = true;
                     }),
                     this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self) {
                       static_cast<PlainView*>(self)->failed_ = true;
                       return FALSE;
                     }),
                     this);
  }
  ~PlainView() {
    gtk_window_destroy(GTK_WINDOW(window_));
    g_object_unref(session_);
    g_object_unref(context_);
  }
  PlainView(const PlainView&) = delete;
  PlainView& operator=(const PlainView&) = delete;

  bool load(const std::string& url) {
    finished_ = failed_ = false;
    webkit_web_view_load_uri(view_, url.c_str());
    return runUntil([&] { return finished_ || failed_; }) && !failed_;
  }

  // The value of a script that gives a whole number; -1 when it gives none.
  int number(const std::string& script) {
    struct Answer {
      bool done = false;
      int value = -1;
    } answer;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* a = static_cast<Answer*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value && jsc_value_is_number(value)) a->value = jsc_value_to_int32(value);
          if (value) g_object_unref(value);
          a->done = true;
        },
        &answer);
    runUntil([&] { return answer.done; });
    return answer.value;
  }

 private:
  WebKitWebContext* context_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool finished_ = false;
  bool failed_ = false;
};

double time(const std::function<bool()>& load) {
  gint64 start = g_get_monotonic_time();
  if (!load()) return -1.0;
  return (g_get_monotonic_time() - start) / 1000.0;
}

constexpr int kFrames = 5;
// How many frames the shown page heard from (each says so once it ran).
const std::string kFramesSeen = "window.framesSeen ? window.framesSeen.size : -1";

// The frames' word comes in tasks of its own, maybe after the load finished:
// waited for, for a bounded time, outside the timed load.
int framesSeen(const std::function<int()>& read) {
  int seen = -1;
  runUntil([&] { return (seen = read()) >= kFrames; }, std::chrono::seconds(5));
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: bench_web_frames LOADS\n");
    return 2;
  }
  int loads = std::atoi(argv[1]);
  velmiro::testing::ensureGtk();
  StandInWebApp app;
  std::string page =
      "<html><body><h1>frames</h1><script>window.framesSeen = new Set();"
      " addEventListener('message', (e) => window.framesSeen.add(String(e.data)));</script>";
  for (int i = 0; i < kFrames; ++i) {
    std::string path = "/frame" + std::to_string(i);
    app.page(path, "<html><body><p>frame " + std::to_string(i) + "</p><script>var x = " + std::to_string(i) +
                       "; parent.postMessage('frame ' + x, '*');</script></body></html>");
    page += "<iframe src='" + app.url(path, "localhost") + "'></iframe>";
  }
  page += "</body></html>";
  app.page("/", page);
  const std::string url = app.url("/");

  velmiro::platform::WebViewConfiguration config;
  config.websiteDataStore = velmiro::platform::WebsiteDataStoreKind::NonPersistent;
  config.mainFrameGate = velmiro::platform::WebViewConfiguration::MainFrameGate{
      app.origin(), "/api/better-auth/native/start/", "/api/better-auth/native/logout"};
  PageHarness ours(config, {800, 600});
  PlainView plain(800, 600);
  ours.load(url);
  plain.load(url);
  for (int i = 0; i < loads; ++i) {
    // Which goes first changes every round.
    double o = 0, p = 0;
    if (i % 2 == 0) {
      o = time([&] { return ours.load(url); });
      p = time([&] { return plain.load(url); });
    } else {
      p = time([&] { return plain.load(url); });
      o = time([&] { return ours.load(url); });
    }
    int oursSeen = o < 0 ? -1 : framesSeen([&] {
      auto r = ours.run(kFramesSeen);
      return r.value && r.value->is_number() ? static_cast<int>(r.value->get<double>()) : -1;
    });
    int plainSeen = p < 0 ? -1 : framesSeen([&] { return plain.number(kFramesSeen); });
    std::printf("%.3f %.3f %d %d\n", o, p, oursSeen, plainSeen);
    std::fflush(stdout);
  }
  return 0;
}
