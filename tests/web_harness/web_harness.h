// Page-script harness: a stand-in for the web app served on 127.0.0.1, and a
// real WebKitGTK web view in a window that loads it, with a way to run script in
// the page and read the result. Tests that use it need a display (DESKTOP).
//
//   StandInWebApp app;                      // http://127.0.0.1:<port>
//   app.page("/", "<html>...</html>");
//   PageHarness page(configuration);        // configuration from the code under test
//   ASSERT_TRUE(page.load(app.url("/")));
//   EXPECT_EQ(page.run("typeof OrvanesApp").value, "object");
//
// Waiting is real (the web process works in its own time) and bounded: every
// wait gives up after its limit and reports failure instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/task.h"
#include "base/testing/run_until.h"
#include "platform/app/app.h"
#include "platform/web/web.h"

typedef struct _SoupServer SoupServer;

namespace velmiro::testing {

// Initialises GTK once per process (with a private data folder for the web view,
// so tests never touch the user's own).
void ensureGtk();

// runUntil(done, limit): the default main context iterated until done() or
// `limit` of real time (base/testing/run_until.h).

// The result of `task`, run on the default main context (a failure of the test
// when it does not finish within runUntil's limit).
template <class T>
T await(Task<T> task) {
  auto handle = spawn(std::move(task));
  EXPECT_TRUE(runUntil([&] { return handle.done(); }));
  if constexpr (!std::is_void_v<T>) return handle.get();
}

class StandInWebApp {
 public:
  StandInWebApp();
  ~StandInWebApp();
  StandInWebApp(const StandInWebApp&) = delete;
  StandInWebApp& operator=(const StandInWebApp&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"; `host` may be "localhost" for a second origin on
  // the same server.
  std::string origin(const std::string& host = "127.0.0.1") const;
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

  // Serves `body` at `path` (status 200); unknown paths answer 404.
  void page(const std::string& path, std::string body, std::string contentType = "text/html; charset=utf-8");
  // Answers `path` with a 302 to `location`.
  void redirect(const std::string& path, std::string location);
  // Answers `path` with `body` as an attachment.
  void attachment(const std::string& path, std::string body);
  // Adds a response header to what `path` answers (after page() or attachment()).
  void header(const std::string& path, std::string name, std::string value);
  // Answers `path` with an attachment that announces `announced` bytes, sends
  // `body` (shorter) and closes the connection.
  void cutShortAttachment(const std::string& path, std::string body, std::size_t announced);
  // Paths requested so far, in order.
  const std::vector<std::string>& requests() const { return requests_; }
  // Whether `path` was requested (under any host name).
  bool requested(const std::string& path) const;
  struct Request {
    std::string method;
    std::string host;  // the Host header's name, without the port
    std::string path;
    std::vector<std::string> headerNames;  // as they came, in order
  };
  const std::vector<Request>& requestLog() const { return log_; }
  // How many requests for `path` arrived under the host name `host`.
  int count(const std::string& host, const std::string& path) const;
  // Stops answering (connections are refused) and listens again on the same port.
  void stop();
  void start();

 private:
  struct Page {
    std::string body;
    std::string contentType;
    std::string location;     // a redirect when set
    bool attachment = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t announced = 0;  // a body cut short: the length it claims
  };
  friend struct StandInWebAppAccess;

  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::map<std::string, Page> pages_;
  std::vector<std::string> requests_;
  std::vector<Request> log_;
};

// An Application for code under test that makes windows: real GTK windows
// (sizes saved in the private config folder), alerts answered with 0 and recorded.
class HarnessApplication final : public platform::Application {
 public:
  HarnessApplication();
  void setDelegate(platform::ApplicationDelegate*) override {}
  void setActivationPolicyRegular() override {}
  int run(int, char**) override { return 0; }
  void terminate() override { terminated = true; }
  void activate(bool) override {}
  bool isActive() const override { return false; }
  platform::ObserverToken addDidBecomeActiveObserver(std::function<void()>) override { return 0; }
  bool setApplicationIconImage(const std::string&) override { return false; }
  int runModal(const platform::Alert& alert) override {
    alerts.push_back(alert);
    return 0;
  }
  std::unique_ptr<platform::Window> makeWindow(platform::Size contentSize, platform::WindowStyle style) override;

  std::vector<platform::Alert> alerts;
  bool terminated = false;
  // The windows made, in order (valid while their owners keep them).
  std::vector<platform::Window*> made;
};

// Runs script in a web view that someone else shows and drives (no window or
// delegate of its own).
class PageScript {
 public:
  explicit PageScript(platform::WebView& view) : view_(view) {}
  platform::ScriptResult run(const std::string& script);
  platform::ScriptResult runAsync(const std::string& body);
  bool waitFor(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until the page at `url` has loaded completely.
  bool waitForPage(const std::string& url);

 private:
  platform::WebView& view_;
};

// A real web view shown in a window of the given size.
class PageHarness final : public platform::NavigationDelegate {
 public:
  explicit PageHarness(platform::WebViewConfiguration configuration,
                       platform::Size windowSize = {800, 600});
  // Uses a view made elsewhere (shows it in a window of its own).
  explicit PageHarness(std::shared_ptr<platform::WebView> view, platform::Size windowSize = {800, 600});
  ~PageHarness() override;

  platform::WebView& view() { return *view_; }
  platform::WebPlatform& web() { return *web_; }

  // Loads the URL and waits until it finished (true) or failed (false).
  bool load(const std::string& url);
  // Waits for the navigation in progress (started by someone else) to end.
  bool waitForLoad();
  // Evaluates an expression in the top frame's page world.
  platform::ScriptResult run(const std::string& script);
  // Runs `body` as an async function in the top frame; waits for its promise.
  platform::ScriptResult runAsync(const std::string& body);
  // Waits until the expression is true in the page.
  bool waitFor(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

  void didFinishNavigation(platform::WebView&, platform::NavigationId) override;
  void didFailProvisionalNavigation(platform::WebView&, platform::NavigationId,
                                    const platform::NavigationError&) override;
  void didFailNavigation(platform::WebView&, platform::NavigationId, const platform::NavigationError&) override;

  std::vector<platform::NavigationError> failures;

 private:
  void showInWindow(platform::Size size);

  std::unique_ptr<platform::WebPlatform> web_;
  std::shared_ptr<platform::WebView> view_;
  std::unique_ptr<platform::Window> window_;
  int finished_ = 0;
  int failed_ = 0;
};

}  // namespace velmiro::testing
