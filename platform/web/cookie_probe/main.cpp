// Sets or reads cookies of the persistent web view store in a process of its
// own, so tests can see what survives a restart.
//
//   velmiro-cookie-probe set    sets "kept" (expires in a day) and "dropped" (no expiry)
//   velmiro-cookie-probe read   prints every cookie as "name=value domain path"
// Either first prints "set aside PATH" when the cookie database could not be
// read and was moved there.
#include <cstdio>
#include <string>

#include "base/executor.h"
#include "base/task.h"
#include "platform/app/gtk_app.h"
#include "platform/web/webkit_cookie_store.h"
#include "platform/web/webkit_web.h"

using namespace velmiro;
using namespace velmiro::platform;

namespace {

Task<int> run(std::string what) {
  auto web = makeWebKitPlatform();
  auto store = web->defaultHttpCookieStore();
  if (auto kept = web->setAsideCookieDatabase()) std::printf("set aside %s\n", kept->c_str());
  if (what == "set") {
    HttpCookie kept{"kept", "1", "127.0.0.1", "/"};
    kept.expires = HttpCookie::WallClock::now() + std::chrono::hours(24);
    co_await store->setCookie(kept);
    HttpCookie dropped{"dropped", "1", "127.0.0.1", "/"};
    co_await store->setCookie(dropped);
    co_return 0;
  }
  if (what == "read") {
    auto cookies = co_await store->allCookies();
    for (const auto& c : cookies) {
      std::printf("%s=%s %s %s%s\n", c.name.c_str(), c.value.c_str(), c.domain.c_str(), c.path.c_str(),
                  c.expires ? " expires" : "");
    }
    co_return 0;
  }
  co_return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!initToolkitWithoutApplication()) return 3;
  MainExecutor executor;
  auto handle = spawn(run(argv[1]));
  handle.whenDone([&executor] { executor.quit(); });
  executor.run();
  std::fflush(stdout);
  return handle.failed() ? 1 : handle.get();
}
