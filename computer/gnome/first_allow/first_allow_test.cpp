// "Keyboard and mouse" as a person meets it on GNOME Shell 43 (Wayland): a
// desktop where the companion extension was never installed
// (with-gnome-desktop.sh with VELMIRO_GNOME_COMPANION=none) and orvanes is on
// PATH. orvanes' questions write nothing; "Allow" installs the extension, and
// since the running shell cannot take it in, says to log out and back in; at
// the new login the shell knows it but keeps it off, and Velmiro's next start
// turns it on through the shell, which then keeps it in enabled-extensions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/executor.h"
#include "computer/gnome/testing/gnome_desktop.h"
#include "platform/session/desktop_permissions.h"
#include "platform/gnome/gnome_companion.h"

namespace velmiro::computer::gnome {
namespace {

namespace fs = std::filesystem;
namespace wl = platform::wayland::gnome;

std::string contents(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> rowValue(const std::string& id) {
  auto permissions = platform::session::makeDesktopPermissions();
  return permissions ? permissions->value(id) : std::nullopt;
}

// Velmiro's start as it carries out an earlier "Allow", within a bound.
std::optional<bool> carryOnAtStart(std::chrono::seconds limit) {
  MainExecutor executor;
  std::optional<bool> outcome;
  auto permissions = platform::session::makeDesktopPermissions();
  if (!permissions) return std::nullopt;
  auto run = [](std::shared_ptr<platform::session::DesktopPermissions> permissions, std::optional<bool>* outcome,
                MainExecutor* executor) -> Task<void> {
    *outcome = co_await permissions->carryOnAllowed();
    executor->quit();
  };
  auto handle = spawn(run(permissions, &outcome, &executor));
  executor.schedule(limit, [&] { executor.quit(); });
  if (!outcome) executor.run();
  return outcome;
}

TEST(GnomeFirstAllow, TheExtensionIsTurnedOnAtTheFirstStartAfterANewLogin) {
  // The person's orvanes, on PATH (a copy in a folder of its own, beside
  // which a copy of gdbus stands in for any other program of that folder).
  fs::path folder = fs::path(std::getenv("HOME")) / "bin";
  fs::create_directories(folder);
  fs::copy_file(orvanesPath(), folder / "orvanes", fs::copy_options::overwrite_existing);
  fs::copy_file("/usr/bin/gdbus", folder / "gdbus", fs::copy_options::overwrite_existing);
  setenv("PATH", (folder.string() + ":" + std::getenv("PATH")).c_str(), 1);
  fs::path extension = fs::path(std::getenv("HOME")) / ".local/share/gnome-shell/extensions" / wl::kCompanionUuid;
  const std::string version =
      "gdbus call --session -d org.velmiro.Companion -o /org/velmiro/Companion -m org.velmiro.Companion.Version";

  // orvanes asks and writes nothing: its answer is the accessibility
  // refusal's advice.
  auto asked = orvanes({{"operation", "apps"}});
  EXPECT_FALSE(fs::exists(extension)) << asked.json.dump();
  EXPECT_EQ(rowValue("accessibility"), "unknown");

  // "Allow": installed, for orvanes' folder, and what to do said.
  auto allowed = requestRow("accessibility", std::chrono::seconds(20));
  ASSERT_TRUE(allowed) << "the row's request did not end";
  EXPECT_EQ(*allowed, "GNOME Shell takes in Velmiro computer control at your next login: log out and back in, then "
                      "Allow.");
  EXPECT_EQ(contents(extension / "allowed-folders"), fs::canonical(folder).string() + "\n");
  EXPECT_NE(contents(extension / "metadata.json").find("\"shell-version\": [\"43\", \"44\"]"), std::string::npos);
  EXPECT_EQ(rowValue("accessibility"), "unknown");
  // The same advice at the next click, with nothing changed.
  auto again = requestRow("accessibility", std::chrono::seconds(20));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *allowed);

  // A new login: the shell knows the extension, but keeps it off.
  ASSERT_EQ(run(std::getenv("VELMIRO_GNOME_RESTART_SHELL")).second, 0);
  auto [info, status] = run("gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m "
                            "org.gnome.Shell.Extensions.GetExtensionInfo " +
                            std::string(wl::kCompanionUuid));
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("'name': <'Velmiro computer control'>"), std::string::npos) << info;
  EXPECT_EQ(rowValue("accessibility"), "unknown");

  // Velmiro's next start turns it on; it answers programs of orvanes'
  // folder, refuses any other, and the shell keeps it on.
  auto started = carryOnAtStart(std::chrono::seconds(20));
  ASSERT_TRUE(started);
  EXPECT_TRUE(*started);
  EXPECT_EQ(rowValue("accessibility"), "granted");
  auto [answer, answered] = run((folder / "gdbus").string() + version.substr(5));
  EXPECT_EQ(answered, 0) << answer;
  EXPECT_NE(answer.find("uint32"), std::string::npos) << answer;
  auto [refusal, refused] = run("/usr/bin/gdbus" + version.substr(5));
  EXPECT_NE(refusal.find("AccessDenied"), std::string::npos) << refusal;
  auto [enabled, read] = run("gsettings get org.gnome.shell enabled-extensions");
  EXPECT_NE(enabled.find(wl::kCompanionUuid), std::string::npos) << enabled;
  // And only once: the next start does nothing more.
  auto later = carryOnAtStart(std::chrono::seconds(20));
  ASSERT_TRUE(later);
  EXPECT_FALSE(*later);
}

}  // namespace
}  // namespace velmiro::computer::gnome
