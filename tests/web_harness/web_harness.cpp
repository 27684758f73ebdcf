#include "tests/web_harness/web_harness.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/app/gtk_app.h"
#include "platform/web/webkit_web.h"

namespace velmiro::testing {

void ensureGtk() {
  static bool done = false;
  if (done) return;
  done = true;
  // A private home for everything the web view and the windows keep, removed
  // when the test process ends.
  char* dir = g_dir_make_tmp("velmiro-web-XXXXXX", nullptr);
  if (!dir) throw std::runtime_error("cannot make a private home for the web view");
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
    std::string sub = std::string(dir) + "/" + name;
    g_mkdir_with_parents(sub.c_str(), 0700);
    g_setenv(name, sub.c_str(), TRUE);
  }
  static std::string home;
  home = dir;
  g_free(dir);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  });
  if (!platform::initToolkitWithoutApplication()) throw std::runtime_error("no display: run inside scripts/with-desktop.sh");
}

struct StandInWebAppAccess {
  // Writes the response by hand on the connection the server lets go of, and closes it.
  static void cutShort(SoupServerMessage* msg, const StandInWebApp::Page& page) {
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (!stream) return;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Disposition: attachment; filename=\"cut.bin\"\r\nContent-Length: " +
                       std::to_string(page.announced) + "\r\nConnection: close\r\n\r\n";
    GOutputStream* out = g_io_stream_get_output_stream(stream);
    g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
    g_output_stream_write_all(out, page.body.data(), page.body.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }

  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<StandInWebApp*>(data);
    self->requests_.emplace_back(path);
    std::string host;
    if (const char* h = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host")) host = h;
    if (auto colon = host.rfind(':'); colon != std::string::npos) host.erase(colon);
    std::vector<std::string> names;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char*, gpointer list) { static_cast<std::vector<std::string>*>(list)->push_back(name); },
        &names);
    self->log_.push_back({soup_server_message_get_method(msg), host, path, std::move(names)});
    auto it = self->pages_.find(path);
    if (it == self->pages_.end()) {
      soup_server_message_set_status(msg, 404, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "not found", 9);
      return;
    }
    if (!it->second.location.empty()) {
      soup_server_message_set_redirect(msg, 302, it->second.location.c_str());
      return;
    }
    if (it->second.announced) {
      cutShort(msg, it->second);
      return;
    }
    if (it->second.attachment) {
      soup_message_headers_append(soup_server_message_get_response_headers(msg), "Content-Disposition",
                                  "attachment; filename=\"file.bin\"");
    }
    for (const auto& [name, value] : it->second.headers) {
      soup_message_headers_append(soup_server_message_get_response_headers(msg), name.c_str(), value.c_str());
    }
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, it->second.contentType.c_str(), SOUP_MEMORY_COPY,
                                     it->second.body.data(), it->second.body.size());
  }
};

StandInWebApp::StandInWebApp() {
  server_ = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server_, nullptr, StandInWebAppAccess::handle, this, nullptr);
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  if (!soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error)) {
    std::string text = error->message;
    g_error_free(error);
    g_object_unref(address);
    throw std::runtime_error("stand-in web app cannot listen: " + text);
  }
  g_object_unref(address);
  GSList* uris = soup_server_get_uris(server_);
  port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

StandInWebApp::~StandInWebApp() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string StandInWebApp::origin(const std::string& host) const {
  return "http://" + host + ":" + std::to_string(port_);
}

std::string StandInWebApp::url(const std::string& path, const std::string& host) const {
  return origin(host) + path;
}

void StandInWebApp::page(const std::string& path, std::string body, std::string contentType) {
  pages_[path] = Page{std::move(body), std::move(contentType)};
}

void StandInWebApp::redirect(const std::string& path, std::string location) {
  pages_[path] = Page{"", "text/plain", std::move(location)};
}

void StandInWebApp::attachment(const std::string& path, std::string body) {
  pages_[path] = Page{std::move(body), "application/octet-stream", "", true};
}

void StandInWebApp::cutShortAttachment(const std::string& path, std::string body, std::size_t announced) {
  Page page{std::move(body), "application/octet-stream"};
  page.announced = announced;
  pages_[path] = std::move(page);
}

void StandInWebApp::header(const std::string& path, std::string name, std::string value) {
  pages_[path].headers.emplace_back(std::move(name), std::move(value));
}

bool StandInWebApp::requested(const std::string& path) const {
  return std::find(requests_.begin(), requests_.end(), path) != requests_.end();
}

int StandInWebApp::count(const std::string& host, const std::string& path) const {
  int n = 0;
  for (const auto& r : log_) n += r.host == host && r.path == path;
  return n;
}

void StandInWebApp::stop() { soup_server_disconnect(server_); }

void StandInWebApp::start() {
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port_));
  g_object_unref(loopback);
  bool ok = soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!ok) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("stand-in web app cannot listen again: " + text);
  }
}

PageHarness::PageHarness(platform::WebViewConfiguration configuration, platform::Size windowSize) {
  ensureGtk();
  web_ = platform::makeWebKitPlatform();
  if (!configuration.userContentController) configuration.userContentController = web_->makeUserContentController();
  view_ = web_->makeWebView(configuration);
  showInWindow(windowSize);
}

PageHarness::PageHarness(std::shared_ptr<platform::WebView> view, platform::Size windowSize) {
  ensureGtk();
  web_ = platform::makeWebKitPlatform();
  view_ = std::move(view);
  showInWindow(windowSize);
}

void PageHarness::showInWindow(platform::Size size) {
  const char* config = g_get_user_config_dir();
  window_ = platform::makeGtkWindow(size, {}, platform::FrameStore(std::string(config) + "/harness.ini"));
  window_->setContentView(*view_);
  window_->show();
  view_->setNavigationDelegate(this);
}

PageHarness::~PageHarness() {
  view_->setNavigationDelegate(nullptr);
  window_.reset();
}

bool PageHarness::load(const std::string& url) {
  finished_ = failed_ = 0;
  view_->load(platform::URLRequest{url});
  return waitForLoad();
}

bool PageHarness::waitForLoad() {
  runUntil([&] { return finished_ > 0 || failed_ > 0; });
  bool ok = finished_ > 0 && failed_ == 0;
  finished_ = failed_ = 0;
  return ok;
}

void PageHarness::didFinishNavigation(platform::WebView&, platform::NavigationId) { ++finished_; }
void PageHarness::didFailProvisionalNavigation(platform::WebView&, platform::NavigationId,
                                               const platform::NavigationError& e) {
  failures.push_back(e);
  ++failed_;
}
void PageHarness::didFailNavigation(platform::WebView&, platform::NavigationId, const platform::NavigationError& e) {
  failures.push_back(e);
  ++failed_;
}

HarnessApplication::HarnessApplication() { ensureGtk(); }

std::unique_ptr<platform::Window> HarnessApplication::makeWindow(platform::Size contentSize,
                                                                 platform::WindowStyle style) {
  auto window = platform::makeGtkWindow(contentSize, style, platform::FrameStore::userDefault());
  made.push_back(window.get());
  return window;
}

platform::ScriptResult PageScript::run(const std::string& script) {
  std::optional<platform::ScriptResult> result;
  view_.evaluateJavaScript(script, [&](platform::ScriptResult r) { result = std::move(r); });
  if (!runUntil([&] { return result.has_value(); })) return {std::nullopt, std::string("script timed out")};
  return *result;
}

platform::ScriptResult PageScript::runAsync(const std::string& body) {
  std::optional<platform::ScriptResult> result;
  view_.callAsyncJavaScript(body, Json::object(), [&](platform::ScriptResult r) { result = std::move(r); });
  if (!runUntil([&] { return result.has_value(); })) return {std::nullopt, std::string("script timed out")};
  return *result;
}

bool PageScript::waitFor(const std::string& condition, std::chrono::milliseconds limit) {
  gint64 end = g_get_monotonic_time() + limit.count() * 1000;
  while (g_get_monotonic_time() < end) {
    auto r = run("!!(" + condition + ")");
    if (r.value && r.value->is_boolean() && r.value->get<bool>()) return true;
    runUntil([] { return false; }, std::chrono::milliseconds(20));
  }
  return false;
}

bool PageScript::waitForPage(const std::string& url) {
  return waitFor("location.href === " + Json(url).dump() + " && document.readyState === 'complete'");
}

platform::ScriptResult PageHarness::run(const std::string& script) { return PageScript(*view_).run(script); }

platform::ScriptResult PageHarness::runAsync(const std::string& body) { return PageScript(*view_).runAsync(body); }

bool PageHarness::waitFor(const std::string& condition, std::chrono::milliseconds limit) {
  return PageScript(*view_).waitFor(condition, limit);
}

}  // namespace velmiro::testing
