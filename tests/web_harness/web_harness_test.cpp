// The harness itself: what a test process makes of it is gone when it ends.
#include "tests/web_harness/web_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/executor.h"
#include "platform/process/process.h"

namespace velmiro::testing {
namespace {

namespace fs = std::filesystem;

TEST(WebHarness, ShowsAPageInAPrivateHome) {
  ensureGtk();
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  EXPECT_NE(std::string(data).find("/velmiro-web-"), std::string::npos) << data;
  StandInWebApp app;
  app.page("/", "<!doctype html><title>t</title><p>harness</p>");
  PageHarness harness(platform::WebViewConfiguration{});
  ASSERT_TRUE(harness.load(app.url("/")));
  EXPECT_TRUE(fs::is_directory(data));
}

TEST(WebHarness, ATestProcessRemovesThePrivateHomeItMade) {
  char pattern[] = "/tmp/velmiro-harness-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  fs::path tmp = pattern;
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    auto eq = s.find('=');
    if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
  }
  env["TMPDIR"] = tmp.string();
  platform::ProcessSpec spec;
  spec.executable = fs::read_symlink("/proc/self/exe").string();
  spec.arguments = {"--gtest_filter=WebHarness.ShowsAPageInAPrivateHome"};
  spec.environment = env;
  spec.output = platform::StreamMode::Null;
  MainExecutor executor;
  auto child = platform::systemProcessLauncher().spawn(spec);
  std::optional<platform::ExitStatus> status;
  child->onExit([&](platform::ExitStatus s) { status = s; });
  ASSERT_TRUE(runUntil([&] { return status.has_value(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(status->success());
  std::vector<std::string> left;
  for (auto& entry : fs::directory_iterator(tmp)) left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace velmiro::testing
