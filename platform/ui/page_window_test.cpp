// The GTK page window on the private desktop, read from outside over the
// accessibility bus (from a thread, while this thread runs the main loop).
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <future>
#include <thread>

#include "platform/ui/page_window.h"
#include "platform/ui/probe/probe.h"

namespace velmiro::platform::ui {
namespace {

// Runs `work` in a child process and the main loop here until it answers. The
// accessibility client library runs its own bus connection on the default main
// context, so it cannot share this process with the window it reads.
std::string offProcess(const std::function<std::string()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string out = work();
    size_t written = 0;
    while (written < out.size()) {
      ssize_t n = write(fds[1], out.data() + written, out.size() - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  GIOChannel* channel = g_io_channel_unix_new(fds[0]);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  bool done = false;
  struct Read {
    std::string* result;
    bool* done;
  } read{&result, &done};
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                 +[](GIOChannel* c, GIOCondition, gpointer data) -> gboolean {
                   auto* r = static_cast<Read*>(data);
                   char buffer[4096];
                   gsize n = 0;
                   GIOStatus status = g_io_channel_read_chars(c, buffer, sizeof buffer, &n, nullptr);
                   r->result->append(buffer, n);
                   if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
                     *r->done = true;
                     return G_SOURCE_REMOVE;
                   }
                   return G_SOURCE_CONTINUE;
                 },
                 &read);
  while (!done) g_main_context_iteration(nullptr, TRUE);
  g_io_channel_unref(channel);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return result;
}

std::vector<probe::AccessibleItem> itemsOf(pid_t pid, const std::function<bool(const std::vector<probe::AccessibleItem>&)>& complete) {
  std::string text = offProcess([pid, complete] {
    // Polled until the tree is there, within a bounded time.
    std::vector<probe::AccessibleItem> found;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!complete(found) && std::chrono::steady_clock::now() < end) found = probe::accessibleItems(pid);
    std::string out;
    for (const auto& i : found) out += i.role + "\t" + i.name + "\t" + (i.enabled ? "1" : "0") + "\n";
    return out;
  });
  std::vector<probe::AccessibleItem> items;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    size_t a = line.find('\t');
    size_t b = line.rfind('\t');
    if (a == std::string::npos || a == b) continue;
    items.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1) == "1", true});
  }
  return items;
}

// Runs `work` on a thread and the main loop here until it is done.
template <class F>
auto offThread(F work) {
  auto future = std::async(std::launch::async, work);
  while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  return future.get();
}

bool iterateUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

std::optional<probe::AccessibleItem> find(const std::vector<probe::AccessibleItem>& items, const std::string& role,
                                          const std::string& name) {
  for (const auto& i : items) {
    if (i.role == role && i.name == name) return i;
  }
  return std::nullopt;
}

PageDescription permissionsPage() {
  PageDescription d;
  d.hero = PageDescription::Hero::symbol;
  d.heroSymbol = "hand.raised.fill";
  d.title = "Turn on permissions";
  d.subtitle = "Chats you allow use these to work on this computer.";
  PagePermissions p;
  p.rows.push_back({"Keyboard and mouse", "Click and type on this computer", "cursorarrow.click.2", false, true,
                    PagePermissionRow::Control::allowed});
  p.rows.push_back({"Screen recording", "See what's on screen", "rectangle.dashed.badge.record", false, false,
                    PagePermissionRow::Control::button, "Open Settings", false, false, 1});
  p.rows.push_back({"App control", "Control other apps", "app.connected.to.app.below.fill", true, false,
                    PagePermissionRow::Control::button, "Allow", true, true, 2});
  p.help = "If an app is missing, open the desktop's settings for it with the link below.";
  p.helpLinks.push_back({"Open screen-recording settings", 3, false, "Show the installed app."});
  d.permissions = p;
  d.status = "Reconnecting…";
  d.busy = true;
  d.primary = PageDescription::Primary{"Continue", 4};
  d.browserMenu = PageBrowserMenu{"Use another browser", {{"Firefox", "firefox-esr.desktop", 5}}, "Copy sign-in link",
                                  6};
  d.footer = PageLink{"Disconnect this computer", 7};
  d.progress = 2;
  return d;
}

TEST(GtkPageWindow, ShowsThePageAndReportsActionsAndCloseRequests) {
  ASSERT_TRUE(gtk_init_check());
  auto window = makeGtkPageWindow(PageWindowSpec{"Set up Velmiro", 520, 620, std::nullopt});
  std::vector<int> actions;
  int closes = 0;
  window->onAction = [&](int a) { actions.push_back(a); };
  window->onClose = [&] { ++closes; };
  window->setContentHeight(710);
  window->render(permissionsPage(), false);
  window->present();
  ASSERT_TRUE(iterateUntil([&] { return window->isVisible(); }));

  const pid_t self = getpid();
  auto items = itemsOf(self, [](const std::vector<probe::AccessibleItem>& found) {
    return find(found, "frame", "Set up Velmiro") && find(found, "push button", "Continue");
  });
  ASSERT_TRUE(find(items, "frame", "Set up Velmiro")) << items.size() << " items";
  EXPECT_TRUE(find(items, "label", "Turn on permissions"));
  EXPECT_TRUE(find(items, "label", "Allowed"));
  EXPECT_TRUE(find(items, "label", "Optional"));
  EXPECT_TRUE(find(items, "label", "Reconnecting…"));
  auto openSettings = find(items, "push button", "Open Settings");
  ASSERT_TRUE(openSettings);
  EXPECT_FALSE(openSettings->enabled);
  auto allow = find(items, "push button", "Allow");
  ASSERT_TRUE(allow);
  EXPECT_TRUE(allow->enabled);
  auto reveal = find(items, "push button", "Open screen-recording settings");
  ASSERT_TRUE(reveal);
  EXPECT_FALSE(reveal->enabled);
  EXPECT_TRUE(find(items, "push button", "Disconnect this computer"));
  EXPECT_TRUE(find(items, "toggle button", "Use another browser") || find(items, "push button", "Use another browser"));

  EXPECT_EQ(offProcess([self] { return std::string(probe::pressItem(self, "push button", "Allow") ? "1" : "0"); }), "1");
  EXPECT_TRUE(iterateUntil([&] { return !actions.empty(); }));
  EXPECT_EQ(actions, std::vector<int>{2});

  // The close button and Escape are requests: the window stays.
  auto frame = probe::findWindow(self);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 520);
  EXPECT_EQ(frame->height, 710);
  probe::closeWindow(frame->id);
  EXPECT_TRUE(iterateUntil([&] { return closes == 1; }));
  std::string key = "xdotool windowactivate --sync " + std::to_string(frame->id) + " key Escape";
  offThread([&] { return g_spawn_command_line_sync(key.c_str(), nullptr, nullptr, nullptr, nullptr); });
  EXPECT_TRUE(iterateUntil([&] { return closes == 2; }));
  EXPECT_TRUE(window->isVisible());

  window->hide();
  EXPECT_FALSE(window->isVisible());
}

// Shown again after it was hidden (the setup window from the menu), the window
// comes up in the middle of the screen, not where the window manager puts it.
TEST(GtkPageWindow, AWindowShownAgainIsCentred) {
  ASSERT_TRUE(gtk_init_check());
  // A big window of the app is on the screen already (the main window), so
  // the window manager has somewhere else to put the next one.
  GtkWindow* main = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(main, "Velmiro");
  gtk_window_set_default_size(main, 1180, 820);
  gtk_window_present(main);
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(main)); }));
  auto window = makeGtkPageWindow(PageWindowSpec{"Set up Velmiro", 520, 620, std::nullopt});
  window->render(permissionsPage(), false);
  const pid_t self = getpid();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    window->present();
    std::optional<probe::ProbedWindow> frame;
    ASSERT_TRUE(iterateUntil([&] {
      frame.reset();
      for (const auto& w : probe::windowsOf(self)) {
        if (w.title == "Set up Velmiro" && w.width > 0) frame = w;
      }
      return window->isVisible() && frame.has_value();
    }));
    std::optional<std::pair<int, int>> off;
    EXPECT_TRUE(iterateUntil([&] {
      off = probe::offCentre(frame->id);
      return off && std::abs(off->first) <= 32 && std::abs(off->second) <= 32;
    }, std::chrono::seconds(5))) << (off ? std::to_string(off->first) + "," + std::to_string(off->second) : "gone");
    // The person drags it into a corner, then it is closed.
    offThread([&] {
      return g_spawn_command_line_sync(("xdotool windowmove " + std::to_string(frame->id) + " 0 0").c_str(), nullptr,
                                       nullptr, nullptr, nullptr);
    });
    EXPECT_TRUE(iterateUntil([&] {
      off = probe::offCentre(frame->id);
      return off && std::abs(off->first) > 32;
    }, std::chrono::seconds(5)));
    window->hide();
    ASSERT_TRUE(iterateUntil([&] {
      for (const auto& w : probe::windowsOf(self)) {
        if (w.title == "Set up Velmiro") return false;
      }
      return true;
    }));
  }
  gtk_window_destroy(main);
}

}  // namespace
}  // namespace velmiro::platform::ui
