// sway's window tree read into windows, stacking and outputs.
#include "platform/wlroots/sway_tree.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/wlroots/sway_ipc.h"

namespace velmiro::platform::wayland {
namespace {

Json rect(int x, int y, int w, int h) { return Json{{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }

Json window(int id, int pid, const char* appId, Json r, Json content, Json title, bool focused, bool visible) {
  return Json{{"id", id},          {"type", "con"},           {"pid", pid},         {"app_id", appId},
              {"name", appId},     {"rect", r},               {"window_rect", content}, {"deco_rect", title},
              {"focused", focused}, {"visible", visible},     {"nodes", Json::array()}, {"floating_nodes", Json::array()}};
}

// Two outputs; on the first, workspace 1 is shown with a tiled window, two
// floating ones (the last on top) and workspace 2 is not shown; the
// scratchpad holds one window.
Json sampleTree() {
  Json tiled = window(10, 100, "tiled", rect(0, 25, 960, 1055), rect(2, 0, 956, 1053), rect(0, 0, 960, 25), false, true);
  Json under = window(11, 101, "under", rect(100, 125, 644, 482), rect(2, 0, 640, 480), rect(100, 100, 644, 25), false,
                      true);
  under["type"] = "floating_con";
  Json over = window(12, 102, "over", rect(300, 300, 700, 500), rect(0, 0, 700, 500), rect(0, 0, 0, 0), true, true);
  over["type"] = "floating_con";
  Json hidden = window(13, 103, "elsewhere", rect(0, 0, 1920, 1080), rect(0, 0, 1920, 1080), rect(0, 0, 0, 0), false,
                       false);
  Json xwayland{{"id", 14}, {"type", "con"}, {"pid", 104}, {"app_id", nullptr}, {"shell", "xwayland"},
                {"window_properties", {{"class", "XTerm"}, {"instance", "xterm"}}}, {"name", "xterm"},
                {"rect", rect(1920, 0, 800, 600)}, {"window_rect", rect(0, 0, 800, 600)},
                {"deco_rect", rect(0, 0, 0, 0)}, {"focused", false}, {"visible", true},
                {"nodes", Json::array()}, {"floating_nodes", Json::array()}};
  Json stashed = window(15, 105, "stashed", rect(0, 0, 500, 400), rect(0, 0, 500, 400), rect(0, 0, 0, 0), false, false);
  // A split container holds the tiled window.
  Json split{{"id", 20}, {"type", "con"}, {"nodes", Json::array({tiled})}, {"floating_nodes", Json::array()}};
  Json one{{"type", "workspace"}, {"name", "1"}, {"nodes", Json::array({split})},
           {"floating_nodes", Json::array({under, over})}};
  Json two{{"type", "workspace"}, {"name", "2"}, {"nodes", Json::array({hidden})}, {"floating_nodes", Json::array()}};
  Json three{{"type", "workspace"}, {"name", "3"}, {"nodes", Json::array({xwayland})}, {"floating_nodes", Json::array()}};
  Json scratch{{"type", "workspace"}, {"name", "__i3_scratch"}, {"nodes", Json::array()},
               {"floating_nodes", Json::array({stashed})}};
  return Json{{"type", "root"},
              {"nodes",
               Json::array({Json{{"type", "output"}, {"name", "__i3"}, {"nodes", Json::array({scratch})}},
                            Json{{"type", "output"}, {"name", "DP-1"}, {"rect", rect(0, 0, 1920, 1080)},
                                 {"nodes", Json::array({one, two})}},
                            Json{{"type", "output"}, {"name", "DP-2"}, {"rect", rect(1920, 0, 1280, 1024)},
                                 {"nodes", Json::array({three})}}})}};
}

TEST(SwayTree, WindowsAreReadWithTheirFramesAndStackedBottomToTop) {
  WindowTree tree = parseSwayTree(sampleTree());
  std::vector<std::uint32_t> order;
  for (const auto& w : tree.windows) order.push_back(w.id);
  // Not shown first (the scratchpad, the other workspace), then per shown
  // workspace: tiled, then floating in order.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{15, 13, 10, 11, 12, 14}));

  const TreeWindow* under = tree.find(11);
  ASSERT_TRUE(under);
  EXPECT_EQ(under->frame, (Rect{102, 125, 640, 480}));   // inside sway's border
  EXPECT_EQ(under->outer, (Rect{100, 100, 644, 507}));   // with the title bar above
  EXPECT_TRUE(under->floating);
  EXPECT_EQ(under->output, "DP-1");
  EXPECT_EQ(tree.find(10)->frame, (Rect{2, 25, 956, 1053}));
  EXPECT_FALSE(tree.find(10)->floating);

  EXPECT_EQ(tree.focused()->id, 12u);
  EXPECT_FALSE(tree.find(13)->visible);
  EXPECT_TRUE(tree.find(15)->scratchpad);
  EXPECT_FALSE(tree.find(15)->visible);

  const TreeWindow* x = tree.find(14);
  EXPECT_TRUE(x->xwayland);
  EXPECT_EQ(x->appId, "XTerm");
  EXPECT_EQ(x->instance, "xterm");
  EXPECT_EQ(x->pid, 104);

  ASSERT_EQ(tree.outputs.size(), 2u);
  EXPECT_EQ(tree.outputs[1].name, "DP-2");
  EXPECT_EQ(tree.outputs[1].bounds, (Rect{1920, 0, 1280, 1024}));
}

TEST(SwayTree, WhatIsInFrontOfAWindowIsOnItsOutputAndShown) {
  WindowTree tree = parseSwayTree(sampleTree());
  EXPECT_EQ(tree.inFront(10), (std::optional<std::vector<Rect>>{{Rect{100, 100, 644, 507}, Rect{300, 300, 700, 500}}}));
  EXPECT_EQ(tree.inFront(12), (std::optional<std::vector<Rect>>{std::vector<Rect>{}}));
  // The other output's window is in front by order, not in its way.
  EXPECT_EQ(tree.inFront(11), (std::optional<std::vector<Rect>>{{Rect{300, 300, 700, 500}}}));
  EXPECT_FALSE(tree.inFront(99).has_value());
}

TEST(SwayTree, AReplyThatIsNoTreeGivesNoWindows) {
  for (const Json& bad : {Json(nullptr), Json::array(), Json{{"nodes", 5}}, Json{{"nodes", Json::array({1, "x"})}}}) {
    WindowTree tree = parseSwayTree(bad);
    EXPECT_TRUE(tree.windows.empty()) << bad.dump();
    EXPECT_EQ(tree.focused(), nullptr);
  }
}

// Ids that no window number holds are not cut to one that may be another
// window's: such a window is left out, and the others stay.
TEST(SwayTree, AWindowWhoseIdIsNoWindowNumberIsLeftOut) {
  const Json ids[] = {Json(1LL << 40), Json((1LL << 32) + 12), Json(-5), Json(0), Json(4294967296.0), Json("12")};
  for (const Json& id : ids) {
    Json tree = sampleTree();
    // The first tiled window (12 is the floating one on top) gets the id.
    Json& tiled = tree["nodes"][1]["nodes"][0]["nodes"][0]["nodes"][0];
    ASSERT_EQ(tiled["id"], 10);
    tiled["id"] = id;
    WindowTree read = parseSwayTree(tree);
    std::vector<std::uint32_t> seen;
    for (const auto& w : read.windows) seen.push_back(w.id);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 12u), 1) << id.dump();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0u), 0) << id.dump();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 4294967291u), 0) << id.dump();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 10u), 0) << id.dump();
    EXPECT_EQ(read.windows.size(), parseSwayTree(sampleTree()).windows.size() - 1) << id.dump();
  }
}

// A peer whose reply header claims 64 MiB and sends a few bytes costs no
// memory for what it did not send, and the request fails.
TEST(SwayIpc, AReplyIsReadAsItArrivesNotAsItsHeaderClaims) {
  char folder[] = "/tmp/sway-ipc-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  std::string path = std::string(folder) + "/ipc.sock";
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::thread peer([listener] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char request[14];
    if (recv(fd, request, sizeof request, MSG_WAITALL) == sizeof request) {
      char header[14] = {'i', '3', '-', 'i', 'p', 'c'};
      std::uint32_t length = 64u << 20;
      std::memcpy(header + 6, &length, 4);
      std::memcpy(header + 10, request + 10, 4);  // the request's type
      (void)!send(fd, header, sizeof header, MSG_NOSIGNAL);
      (void)!send(fd, "{\"nodes\":[", 10, MSG_NOSIGNAL);
    }
    close(fd);
  });
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto ipc = SwayIpc::connect(path);
  ASSERT_TRUE(ipc);
  EXPECT_FALSE(ipc->request(SwayMessage::getTree, "", std::chrono::seconds(5)));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  peer.join();
  close(listener);
  std::filesystem::remove_all(folder);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kB";
}

// A stand-in for sway's IPC socket: answers every request with the number of
// the connection it came on ({"connection": n}, counted from 1), and closes
// a connection when told to.
class FakeSwaySocket {
 public:
  FakeSwaySocket() {
    char folder[] = "/tmp/sway-ipc-XXXXXX";
    if (mkdtemp(folder)) folder_ = folder;
    path_ = folder_ + "/ipc.sock";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    (void)!pipe(wake_);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSwaySocket() {
    (void)!write(wake_[1], "q", 1);
    thread_.join();
    for (int fd : clients_) close(fd);
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
    std::filesystem::remove_all(folder_);
  }
  const std::string& path() const { return path_; }
  int connections() const { return accepted_; }
  // Closes every connection at this end.
  void hangUp() { (void)!write(wake_[1], "h", 1); while (hungUp_ == 0) std::this_thread::yield(); hungUp_ = 0; }

 private:
  void serve() {
    while (true) {
      std::vector<pollfd> waits{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (int fd : clients_) waits.push_back({fd, POLLIN, 0});
      if (poll(waits.data(), waits.size(), 5000) <= 0) return;
      if (waits[0].revents) {
        char what = 0;
        (void)!read(wake_[0], &what, 1);
        if (what == 'q') return;
        for (int fd : clients_) close(fd);
        clients_.clear();
        numbers_.clear();
        hungUp_ = 1;
        continue;
      }
      if (waits[1].revents) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          clients_.push_back(fd);
          numbers_.push_back(++accepted_);
        }
      }
      for (std::size_t i = 2; i < waits.size(); ++i) {
        if (!waits[i].revents) continue;
        int fd = waits[i].fd;
        char request[14];
        std::uint32_t length = 0;
        if (recv(fd, request, sizeof request, MSG_WAITALL) != sizeof request) continue;
        std::memcpy(&length, request + 6, 4);
        std::string payload(length, '\0');
        if (length) recv(fd, payload.data(), length, MSG_WAITALL);
        auto at = std::find(clients_.begin(), clients_.end(), fd) - clients_.begin();
        std::string body = "{\"connection\": " + std::to_string(numbers_[at]) + "}";
        char header[14] = {'i', '3', '-', 'i', 'p', 'c'};
        auto size = static_cast<std::uint32_t>(body.size());
        std::memcpy(header + 6, &size, 4);
        std::memcpy(header + 10, request + 10, 4);
        (void)!send(fd, header, sizeof header, MSG_NOSIGNAL);
        (void)!send(fd, body.data(), body.size(), MSG_NOSIGNAL);
      }
    }
  }
  std::string folder_;
  std::string path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::vector<int> clients_;
  std::vector<int> numbers_;
  std::atomic<int> accepted_{0};
  std::atomic<int> hungUp_{0};
  std::thread thread_;
};

std::optional<std::int64_t> answeringConnection() {
  auto reply = sessionSwayRequest(SwayMessage::getVersion);
  if (!reply) return std::nullopt;
  return integerAt(*reply, "connection");
}

// The run's requests share one connection, from every thread; a connection
// sway closed is opened again by the next request, which is answered; another
// SWAYSOCK gets a connection to that socket.
TEST(SwayIpc, TheSessionsRequestsShareOneConnectionOpenedAgainWhenItIsGone) {
  const char* saved = std::getenv("SWAYSOCK");
  std::string before = saved ? saved : "";
  FakeSwaySocket sway;
  setenv("SWAYSOCK", sway.path().c_str(), 1);
  EXPECT_EQ(answeringConnection(), 1);
  EXPECT_TRUE(sessionSwayPeer());
  std::vector<std::thread> threads;
  std::atomic<int> onFirst{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) onFirst += answeringConnection() == 1;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(onFirst, 80);
  EXPECT_EQ(sway.connections(), 1);

  sway.hangUp();
  EXPECT_EQ(answeringConnection(), 2);
  EXPECT_EQ(answeringConnection(), 2);
  EXPECT_EQ(sway.connections(), 2);

  FakeSwaySocket other;
  setenv("SWAYSOCK", other.path().c_str(), 1);
  EXPECT_EQ(answeringConnection(), 1);
  EXPECT_EQ(other.connections(), 1);
  EXPECT_EQ(sway.connections(), 2);

  setenv("SWAYSOCK", "/nonexistent/sway-ipc.sock", 1);
  EXPECT_FALSE(answeringConnection());
  EXPECT_FALSE(sessionSwayPeer());
  EXPECT_FALSE(sessionSwayCommand("nop"));
  if (saved) {
    setenv("SWAYSOCK", before.c_str(), 1);
  } else {
    unsetenv("SWAYSOCK");
  }
}

}  // namespace
}  // namespace velmiro::platform::wayland
