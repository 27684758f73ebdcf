// bench_web_frames ours|plain LOADS
// Serves a page with five cross-origin child frames on 127.0.0.1 (frames on
// "localhost") and loads it LOADS times after one warm-up load, printing each
// load's milliseconds on a line. "ours": the app's view (web process extension,
// main-frame gate, sender guard and intents). "plain": a WebKitGTK view with
// nothing of ours (run in a process of its own, so no extension is loaded).
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/web/webkit_web.h"
#include "tests/web_harness/web_harness.h"

using velmiro::testing::PageHarness;
using velmiro::testing::runUntil;
using velmiro::testing::StandInWebApp;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_web_frames ours|plain LOADS\n");
    return 2;
  }
  std::string mode = argv[1];
  int loads = std::atoi(argv[2]);
  velmiro::testing::ensureGtk();
  StandInWebApp app;
  std::string page = "<html><body><h1>frames</h1>";
  for (int i = 0; i < 5; ++i) {
    std::string path = "/frame" + std::to_string(i);
    app.page(path, "<html><body><p>frame " + std::to_string(i) + "</p><script>var x = " + std::to_string(i) +
                       ";</script></body></html>");
    page += "<iframe src='" + app.url(path, "localhost") + "'></iframe>";
  }
  page += "</body></html>";
  app.page("/", page);
  const std::string url = app.url("/");

  auto time = [](const std::function<bool()>& load) {
    gint64 start = g_get_monotonic_time();
    if (!load()) return -1.0;
    return (g_get_monotonic_time() - start) / 1000.0;
  };
  if (mode == "ours") {
    velmiro::platform::WebViewConfiguration config;
    config.websiteDataStore = velmiro::platform::WebsiteDataStoreKind::NonPersistent;
    config.mainFrameGate = velmiro::platform::WebViewConfiguration::MainFrameGate{
        app.origin(), "/api/better-auth/native/start/", "/api/better-auth/native/logout"};
    PageHarness harness(config);
    harness.load(url);
    for (int i = 0; i < loads; ++i) std::printf("%.3f\n", time([&] { return harness.load(url); }));
    return 0;
  }
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  bool finished = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer done) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }), &finished);
  auto load = [&] {
    finished = false;
    webkit_web_view_load_uri(view, url.c_str());
    return runUntil([&] { return finished; });
  };
  load();
  for (int i = 0; i < loads; ++i) std::printf("%.3f\n", time(load));
  gtk_window_destroy(GTK_WINDOW(window));
  g_object_unref(session);
  return 0;
}
