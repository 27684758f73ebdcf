#include "platform/app_registry/application_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace velmiro::platform {
namespace {

// A private set of desktop entries, set up once per process before GIO reads any.
struct Desktop {
  std::string root;
  std::string apps;
  std::string fifo;

  static Desktop& get() {
    static Desktop desktop;
    return desktop;
  }

  void write(const std::string& file, const std::string& text, bool executable = false) {
    std::ofstream(file) << text;
    if (executable) chmod(file.c_str(), 0755);
  }

  void entry(const std::string& file, const std::string& name, const std::string& exec) {
    std::string text = "[Desktop Entry]\nType=Application\nExec=" + exec + " %u\nMimeType=x-scheme-handler/https;\n";
    if (!name.empty()) text += "Name=" + name + "\n";
    write(apps + "/" + file, text);
  }

 private:
  ~Desktop() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  Desktop() {
    char tmpl[] = "/tmp/velmiro-apps-XXXXXX";
    root = g_mkdtemp(tmpl);
    apps = root + "/data/applications";
    g_mkdir_with_parents(apps.c_str(), 0700);
    g_mkdir_with_parents((root + "/config").c_str(), 0700);
    g_mkdir_with_parents((root + "/dirs").c_str(), 0700);
    fifo = root + "/opened";
    mkfifo(fifo.c_str(), 0600);
    write(root + "/record.sh", "#!/bin/sh\nprintf '%s' \"$1\" > '" + fifo + "'\n", true);

    entry("beta.desktop", "Beta Browser", root + "/record.sh");
    entry("alpha.desktop", "Alpha", root + "/record.sh");
    entry("Zed.desktop", "Zed", root + "/record.sh");
    entry("com.orvanesinc.orvanes-inc.desktop", "Velmiro", root + "/record.sh");
    entry("missing.desktop", "Missing", root + "/no-such-program");
    // A scheme with handlers but no configured default, and an entry without a name.
    write(apps + "/nameless.desktop", "[Desktop Entry]\nType=Application\nExec=" + root +
                                          "/record.sh %u\nMimeType=x-scheme-handler/nodefault;\n");
    write(apps + "/second.desktop", "[Desktop Entry]\nType=Application\nName=Second\nExec=" + root +
                                        "/record.sh %u\nMimeType=x-scheme-handler/nodefault;\n");

    // What update-desktop-database writes; GIO lists handlers from it.
    write(apps + "/mimeinfo.cache",
          "[MIME Cache]\nx-scheme-handler/https=beta.desktop;alpha.desktop;Zed.desktop;"
          "com.orvanesinc.orvanes-inc.desktop;missing.desktop;\n"
          "x-scheme-handler/nodefault=nameless.desktop;second.desktop;\n");
    write(root + "/config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=beta.desktop\n");

    g_setenv("XDG_DATA_HOME", (root + "/data").c_str(), TRUE);
    g_setenv("XDG_DATA_DIRS", (root + "/dirs").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), TRUE);
    g_setenv("XDG_CONFIG_DIRS", (root + "/dirs").c_str(), TRUE);
    g_unsetenv("XDG_CURRENT_DESKTOP");
  }
};

struct Reader {
  std::string* received;
  bool* ended;
};

gboolean onReadable(int fd, GIOCondition, gpointer data) {
  auto* r = static_cast<Reader*>(data);
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) r->received->append(buf, static_cast<std::size_t>(n));
  if (n == 0 || (n < 0 && errno != EAGAIN)) {
    // The writer has closed its end.
    *r->ended = true;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

const Url kHome = *Url::parse("https://app.example.com");

TEST(GioApplicationRegistryTest, ListsTheHandlersOfTheScheme) {
  auto& desktop = Desktop::get();
  auto& registry = systemApplicationRegistry();
  EXPECT_EQ(registry.defaultApplication(kHome), desktop.apps + "/beta.desktop");
  auto all = registry.applications(kHome);
  std::sort(all.begin(), all.end());
  std::vector<std::string> expected;
  // An entry whose program is not there is no application.
  for (const char* f : {"Zed.desktop", "alpha.desktop", "beta.desktop", "com.orvanesinc.orvanes-inc.desktop"})
    expected.push_back(desktop.apps + "/" + f);
  EXPECT_EQ(all, expected);

  auto info = registry.read(desktop.apps + "/beta.desktop");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->identifier, "beta");
  EXPECT_EQ(info->name, "Beta Browser");
  EXPECT_FALSE(registry.read(desktop.root + "/nothing.desktop"));
  EXPECT_FALSE(registry.read(desktop.apps + "/missing.desktop"));
  EXPECT_FALSE(registry.defaultApplication(*Url::parse("gopher://x")));

  std::string link = desktop.root + "/link.desktop";
  symlink((desktop.apps + "/alpha.desktop").c_str(), link.c_str());
  EXPECT_EQ(registry.resolveLinks(link), desktop.apps + "/alpha.desktop");
}

TEST(GioApplicationRegistryTest, NoConfiguredDefaultMeansNoDefaultAndANamelessEntryHasNoName) {
  auto& desktop = Desktop::get();
  auto& registry = systemApplicationRegistry();
  Url url = *Url::parse("nodefault://x");
  // GIO alone would hand out its first handler as the default.
  EXPECT_EQ(registry.defaultApplication(url), std::nullopt);
  EXPECT_EQ(registry.applications(url).size(), 2u);
  auto info = registry.read(desktop.apps + "/nameless.desktop");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->identifier, "nameless");
  EXPECT_EQ(info->name, std::nullopt);
}

TEST(GioApplicationRegistryTest, OpensTheUrlInTheApplication) {
  auto& desktop = Desktop::get();
  VirtualExecutor executor;
  int fd = open(desktop.fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string received;
  bool ended = false;
  Reader reader{&received, &ended};
  GSource* source = g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_HUP));
  g_source_set_callback(source, G_SOURCE_FUNC(onReadable), &reader, nullptr);
  g_source_attach(source, executor.context());

  Url page = *Url::parse("https://app.example.com/auth/desktop?client=macos&state=s");
  auto opened = spawn(systemApplicationRegistry().open(page, desktop.apps + "/alpha.desktop"));
  ASSERT_TRUE(executor.runUntil([&] { return opened.done(); }));
  EXPECT_FALSE(opened.failed());
  ASSERT_TRUE(executor.runUntil([&] { return ended; }));
  EXPECT_EQ(received, page.str());
  g_source_unref(source);
  close(fd);

  auto missing = spawn(systemApplicationRegistry().open(page, desktop.apps + "/missing.desktop"));
  ASSERT_TRUE(executor.runUntil([&] { return missing.done(); }));
  EXPECT_THROW(missing.get(), ApplicationError);
  auto gone = spawn(systemApplicationRegistry().open(page, desktop.root + "/gone.desktop"));
  ASSERT_TRUE(executor.runUntil([&] { return gone.done(); }));
  EXPECT_THROW(gone.get(), ApplicationError);
}

}  // namespace
}  // namespace velmiro::platform
