// Test support (velmiro_system_testing): programs started on the private desktop.
#include "tests/support/desktop_process.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <velmiro/build_settings.h>

#include "base/glib_ptr.h"

namespace velmiro::testing {

std::string commandOutput(const std::string& command) {
  char* out = nullptr;
  if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr)) return "";
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

std::string bundleRoot() {
  if (const char* stage = std::getenv("VELMIRO_WAYLAND_STAGE_DIR"); stage && *stage) {
    std::string staged = std::string(stage) + "/bundle";
    if (g_file_test((staged + "/Velmiro.app").c_str(), G_FILE_TEST_IS_DIR)) return staged;
  }
  return build_settings::kBuildBundleRoot;
}

std::string velmiroExecutable() { return bundleRoot() + "/Velmiro.app/Contents/MacOS/Velmiro"; }

namespace {
constexpr const char* kFolders[] = {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
}  // namespace

PrivateFolders::PrivateFolders(const std::string& pattern) : folder_(pattern) {
  for (const char* name : kFolders) g_mkdir_with_parents((path() + "/" + name).c_str(), 0700);
}

std::map<std::string, std::optional<std::string>> PrivateFolders::environment() const {
  std::map<std::string, std::optional<std::string>> environment;
  for (const char* name : kFolders) environment[name] = path() + "/" + name;
  return environment;
}

std::string PrivateFolders::defaultsFile() const { return path() + "/XDG_CONFIG_HOME/Velmiro/defaults.ini"; }

std::string PrivateFolders::defaults() const {
  char* text = nullptr;
  if (!g_file_get_contents(defaultsFile().c_str(), &text, nullptr, nullptr)) return "";
  std::string result = text;
  g_free(text);
  return result;
}

void PrivateFolders::completeWelcome() const {
  g_mkdir_with_parents((path() + "/XDG_CONFIG_HOME/Velmiro").c_str(), 0700);
  g_file_set_contents(defaultsFile().c_str(), "[Defaults]\nOnboardingWelcomeCompleted=true\n", -1, nullptr);
}

Process::Process(const std::vector<std::string>& argv, Options options) : endSignal_(options.endSignal) {
  auto launcher = GRef<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(
      options.inheritInput ? G_SUBPROCESS_FLAGS_STDIN_INHERIT : G_SUBPROCESS_FLAGS_NONE));
  for (const auto& [name, value] : options.environment) {
    if (value) {
      g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value->c_str(), TRUE);
    } else {
      g_subprocess_launcher_unsetenv(launcher.get(), name.c_str());
    }
  }
  if (options.output) {
    g_subprocess_launcher_set_stdout_file_path(launcher.get(), options.output->c_str());
    g_subprocess_launcher_set_stderr_file_path(launcher.get(), options.output->c_str());
  }
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GErrorSlot error;
  process_ = g_subprocess_launcher_spawnv(launcher.get(), args.data(), error.out());
  if (!process_) {
    ADD_FAILURE() << "cannot start " << (argv.empty() ? "nothing" : argv[0]) << ": " << error.message();
    return;
  }
  pid_ = std::stoi(g_subprocess_get_identifier(process_));
}

Process::~Process() {
  if (!process_) return;
  if (running()) g_subprocess_send_signal(process_, endSignal_);
  g_subprocess_wait(process_, nullptr, nullptr);
  g_object_unref(process_);
}

bool Process::running() const {
  if (!process_) return false;
  // A child that ended is reaped by GLib; its identifier is then gone.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return g_subprocess_get_identifier(process_) != nullptr;
}

bool Process::stop(int signal, int times, std::chrono::milliseconds limit) {
  if (!running()) return false;
  for (int i = 0; i < times; ++i) g_subprocess_send_signal(process_, signal);
  return runUntil([&] { return !running(); }, limit);
}

bool Process::exitedWithZero() const {
  return process_ && !running() && g_subprocess_get_if_exited(process_) && g_subprocess_get_exit_status(process_) == 0;
}

int Process::waitForExit(std::chrono::milliseconds limit) {
  if (!process_ || !runUntil([&] { return !running(); }, limit)) return -1;
  g_subprocess_wait(process_, nullptr, nullptr);
  return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
}

}  // namespace velmiro::testing
