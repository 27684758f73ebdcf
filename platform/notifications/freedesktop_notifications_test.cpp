// The Linux notification center against a stand-in server on the private
// session bus.
#include "platform/notifications/freedesktop_notifications.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "base/executor.h"
#include "tests/notification_server/notification_server.h"

namespace velmiro::platform {
namespace {

using testing::StandInNotificationServer;

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

// Lets whatever is in flight arrive (bounded by a round trip through the server).
void settle() {
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
}

class RecordingDelegate final : public NotificationCenterDelegate {
 public:
  void willPresent(const DeliveredNotification&, std::function<void(PresentationOptions)> completion) override {
    completion({true, true, true, false});
  }
  void didReceive(const NotificationResponse& response, std::function<void()> completion) override {
    clicks.push_back(response);
    completion();
  }
  std::vector<NotificationResponse> clicks;
};

NotificationRequest request(std::string identifier, std::string title, std::string body, bool sound) {
  NotificationRequest r;
  r.identifier = std::move(identifier);
  r.content.title = std::move(title);
  r.content.body = std::move(body);
  r.content.sound = sound;
  r.content.userInfo = Json{{"id", "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f"}, {"url", "https://a.example/x"}};
  return r;
}

// A message bus of its own for one test, whose only activatable services are
// the given ones (name and program): what the session bus of the machine
// offers does not reach it.
class PrivateBus {
 public:
  explicit PrivateBus(const std::map<std::string, std::string>& services) {
    namespace fs = std::filesystem;
    folder_ = fs::temp_directory_path() / ("velmiro-notify-bus-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "services");
    for (const auto& [name, program] : services) {
      std::ofstream(folder_ / "services" / (name + ".service"))
          << "[D-BUS Service]\nName=" << name << "\nExec=" << program << "\n";
    }
    std::ofstream(folder_ / "bus.conf") << "<busconfig><type>session</type><listen>unix:dir=" << folder_.string()
                                        << "</listen><servicedir>" << (folder_ / "services").string()
                                        << "</servicedir><policy context='default'><allow send_destination='*' "
                                           "eavesdrop='true'/><allow eavesdrop='true'/><allow own='*'/></policy>"
                                           "</busconfig>";
    const std::string config = "--config-file=" + (folder_ / "bus.conf").string();
    GError* error = nullptr;
    daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", config.c_str(), "--nofork",
                               "--print-address=1", nullptr);
    if (!daemon_) {
      ADD_FAILURE() << (error ? error->message : "no dbus-daemon");
      if (error) g_error_free(error);
      return;
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    if (line) address_ = line;
    g_free(line);
    g_object_unref(out);
  }
  ~PrivateBus() {
    if (daemon_) {
      g_subprocess_force_exit(daemon_);
      g_subprocess_wait(daemon_, nullptr, nullptr);
      g_object_unref(daemon_);
    }
    std::filesystem::remove_all(folder_);
  }
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path folder_;
  GSubprocess* daemon_ = nullptr;
  std::string address_;
};

class FreedesktopCenter : public ::testing::Test {
 protected:
  std::shared_ptr<NotificationCenter> makeCenter(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                                 std::string busAddress = "") {
    FreedesktopNotificationsOptions options;
    options.busAddress = std::move(busAddress);
    options.desktopEntry = "com.example.velmiro";
    options.appIcon = "file:///opt/Velmiro.app/Contents/Resources/AppIcon.png";
    options.callTimeout = timeout;
    auto center = makeFreedesktopNotificationCenter(options);
    center->setDelegate(&delegate);
    return center;
  }
  // The answer to add(); "no answer" when none came in time. The callback
  // keeps what it writes to alive: an answer that comes after the wait has
  // given up lands there, not on this function's finished frame.
  std::optional<std::string> add(NotificationCenter& center, const NotificationRequest& r) {
    struct Answer {
      bool done = false;
      std::optional<std::string> error;
    };
    auto answer = std::make_shared<Answer>();
    center.add(r, [answer](std::optional<std::string> e) {
      EXPECT_FALSE(answer->done) << "answered twice";
      answer->done = true;
      answer->error = std::move(e);
    });
    bool answered = spinUntil([&] { return answer->done; });
    EXPECT_TRUE(answered);
    return answered ? answer->error : std::optional<std::string>("no answer");
  }
  AuthorizationStatus status(NotificationCenter& center) {
    auto s = std::make_shared<std::optional<AuthorizationStatus>>();
    center.getAuthorizationStatus([s](AuthorizationStatus v) { *s = v; });
    EXPECT_TRUE(spinUntil([&] { return s->has_value(); }));
    return s->value_or(AuthorizationStatus::notDetermined);
  }
  std::vector<DeliveredNotification> delivered(NotificationCenter& center) {
    std::vector<DeliveredNotification> list;
    center.getDeliveredNotifications([&](std::vector<DeliveredNotification> l) { list = std::move(l); });
    return list;
  }

  MainExecutor executor;
  RecordingDelegate delegate;
};

TEST_F(FreedesktopCenter, NotifyCarriesTheRequestAndTheSameIdentifierReplaces) {
  StandInNotificationServer server;
  ASSERT_TRUE(server.waitUntilOwned());
  auto center = makeCenter();
  EXPECT_EQ(status(*center), AuthorizationStatus::authorized);

  EXPECT_EQ(add(*center, request("t1", "Hi", "B", false)), std::nullopt);
  ASSERT_EQ(server.notifies.size(), 1u);
  const auto first = server.notifies[0];  // a copy: the list grows below
  EXPECT_EQ(first.appName, "Velmiro");
  EXPECT_EQ(first.appIcon, "file:///opt/Velmiro.app/Contents/Resources/AppIcon.png");
  EXPECT_EQ(first.replacesId, 0u);
  EXPECT_EQ(first.summary, "Hi");
  EXPECT_EQ(first.body, "B");
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", ""}));
  EXPECT_EQ(first.desktopEntry, "com.example.velmiro");
  EXPECT_EQ(first.suppressSound, true);

  // The same identifier again replaces the first; with sound, no "suppress-sound".
  EXPECT_EQ(add(*center, request("t1", "Again", "C", true)), std::nullopt);
  EXPECT_EQ(add(*center, request("t2", "Other", "", true)), std::nullopt);
  ASSERT_EQ(server.notifies.size(), 3u);
  EXPECT_EQ(server.notifies[1].replacesId, first.id);
  EXPECT_EQ(server.notifies[1].suppressSound, std::nullopt);
  EXPECT_EQ(server.notifies[1].hintNames, std::vector<std::string>{"desktop-entry"});
  EXPECT_EQ(server.notifies[2].replacesId, 0u);
  auto list = delivered(*center);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].request.identifier, "t1");
  EXPECT_EQ(list[0].request.content.title, "Again");
  EXPECT_EQ(list[1].request.identifier, "t2");
}

TEST_F(FreedesktopCenter, BodyStaysTextOnServersThatReadMarkup) {
  const std::string body = "<a href=\"https://x.example/\">x</a> & <img src=\"https://x.example/i.png\"/>";
  for (bool markup : {false, true}) {
    SCOPED_TRACE(markup);
    StandInNotificationServer::Options options;
    if (markup) options.capabilities.push_back("body-markup");
    StandInNotificationServer server(options);
    ASSERT_TRUE(server.waitUntilOwned());
    auto center = makeCenter();
    EXPECT_EQ(add(*center, request("m", "<b>T</b>", body, true)), std::nullopt);
    ASSERT_EQ(server.notifies.size(), 1u);
    EXPECT_EQ(server.notifies[0].summary, "<b>T</b>");
    EXPECT_EQ(server.notifies[0].body,
              markup ? "&lt;a href=\"https://x.example/\"&gt;x&lt;/a&gt; &amp; &lt;img src=\"https://x.example/i.png\"/&gt;"
                     : body);
  }
}

TEST_F(FreedesktopCenter, ClicksCountOnlyFromTheServerAndForItsOwnNotifications) {
  StandInNotificationServer server;
  ASSERT_TRUE(server.waitUntilOwned());
  auto center = makeCenter();
  ASSERT_EQ(add(*center, request("t1", "Hi", "B", true)), std::nullopt);
  std::uint32_t id = server.notifies.at(0).id;

  StandInNotificationServer::forgeClick(id);  // anyone can broadcast this
  status(*center);                            // a round trip behind the forged signal
  settle();
  EXPECT_TRUE(delegate.clicks.empty());
  server.click(id + 100);                     // not ours
  server.click(id, "reply");                  // not the default action
  // The server's last signal closes the notification; once that has arrived,
  // so have the ones before it.
  EXPECT_TRUE(spinUntil([&] { return delivered(*center).empty(); }));
  settle();
  EXPECT_TRUE(delegate.clicks.empty());
  ASSERT_EQ(add(*center, request("t1", "Hi", "B", true)), std::nullopt);
  id = server.notifies.back().id;
  server.click(id);
  ASSERT_TRUE(spinUntil([&] { return !delegate.clicks.empty(); }));
  settle();
  ASSERT_EQ(delegate.clicks.size(), 1u);
  EXPECT_EQ(delegate.clicks[0].actionIdentifier, "default");
  EXPECT_EQ(delegate.clicks[0].notification.request.identifier, "t1");
  EXPECT_EQ(delegate.clicks[0].notification.request.content.userInfo["url"], "https://a.example/x");
  // The server closed it after the click: it is forgotten.
  EXPECT_TRUE(spinUntil([&] { return delivered(*center).empty(); }));
}

// The token a server hands over just before the click goes with that click
// only: not with a click on another notification, nor with a later one.
TEST_F(FreedesktopCenter, AClickCarriesTheActivationTokenTheServerGaveForIt) {
  StandInNotificationServer server;
  ASSERT_TRUE(server.waitUntilOwned());
  auto center = makeCenter();
  ASSERT_EQ(add(*center, request("t1", "Hi", "B", true)), std::nullopt);
  ASSERT_EQ(add(*center, request("t2", "Ho", "B", true)), std::nullopt);
  std::uint32_t first = server.notifies.at(0).id;
  std::uint32_t second = server.notifies.at(1).id;
  server.click(first, "default", "gnome-shell/Velmiro/1234-0-host_TIME42");
  ASSERT_TRUE(spinUntil([&] { return delegate.clicks.size() == 1; }));
  EXPECT_EQ(delegate.clicks[0].activationToken, "gnome-shell/Velmiro/1234-0-host_TIME42");
  // A token for another notification is not this click's.
  server.click(first + 100, "default", "stray");
  server.click(second);
  ASSERT_TRUE(spinUntil([&] { return delegate.clicks.size() == 2; }));
  EXPECT_EQ(delegate.clicks[1].notification.request.identifier, "t2");
  EXPECT_EQ(delegate.clicks[1].activationToken, "");
}

TEST_F(FreedesktopCenter, CloseNotificationOnlyForDeliveredIdentifiers) {
  StandInNotificationServer server;
  ASSERT_TRUE(server.waitUntilOwned());
  auto center = makeCenter();
  ASSERT_EQ(add(*center, request("t1", "Hi", "", true)), std::nullopt);
  ASSERT_EQ(add(*center, request("t2", "Ho", "", true)), std::nullopt);
  center->removeDeliveredNotifications({"t2", "never-shown"});
  ASSERT_TRUE(spinUntil([&] { return !server.closes.empty(); }));
  settle();
  EXPECT_EQ(server.closes, std::vector<std::uint32_t>{server.notifies[1].id});
  auto list = delivered(*center);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].request.identifier, "t1");
}

// Without a server, or with one the bus lists but cannot start (one that
// needs a display it does not have, say), nothing would show: the page reads
// "denied", not "granted".
TEST_F(FreedesktopCenter, WithoutAServerItIsDeniedAndAHungServerFails) {
  {
    PrivateBus unstartable(std::map<std::string, std::string>{{"org.freedesktop.Notifications", "/bin/false"}});
    ASSERT_FALSE(unstartable.address().empty());
    EXPECT_EQ(status(*makeCenter(std::chrono::seconds(10), unstartable.address())), AuthorizationStatus::denied);
  }
  {
    // A server the bus starts on demand (as dunst and xfce4-notifyd are) is one.
    const auto script = std::filesystem::temp_directory_path() / ("velmiro-notify-server-" + std::to_string(::getpid()));
    std::ofstream(script) << "#!/usr/bin/python3\nfrom gi.repository import Gio, GLib\n"
                             "Gio.bus_own_name(Gio.BusType.STARTER, 'org.freedesktop.Notifications', 0, None, None, None)\n"
                             "GLib.MainLoop().run()\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    {
      PrivateBus startable(std::map<std::string, std::string>{{"org.freedesktop.Notifications", script.string()}});
      ASSERT_FALSE(startable.address().empty());
      EXPECT_EQ(status(*makeCenter(std::chrono::seconds(10), startable.address())), AuthorizationStatus::authorized);
    }
    std::filesystem::remove(script);
  }
  {
    PrivateBus none(std::map<std::string, std::string>{});
    ASSERT_FALSE(none.address().empty());
    auto center = makeCenter(std::chrono::seconds(10), none.address());
    ASSERT_EQ(status(*center), AuthorizationStatus::denied);
    auto granted = std::make_shared<std::optional<bool>>();
    center->requestAuthorization({true, true, true}, [granted](bool g, std::optional<std::string>) { *granted = g; });
    ASSERT_TRUE(spinUntil([&] { return granted->has_value(); }));
    EXPECT_FALSE(**granted);
    EXPECT_NE(add(*center, request("t1", "Hi", "", true)), std::nullopt);
  }
  StandInNotificationServer::Options hung;
  hung.answerNotify = false;
  StandInNotificationServer server(hung);
  ASSERT_TRUE(server.waitUntilOwned());
  auto center = makeCenter(std::chrono::milliseconds(300));
  auto error = add(*center, request("t1", "Hi", "", true));
  EXPECT_NE(error, std::nullopt);
  EXPECT_EQ(server.notifies.size(), 1u);
  EXPECT_TRUE(delivered(*center).empty());
}

TEST(NotificationMarkup, EscapesTheThreeMarkupCharacters) {
  EXPECT_EQ(escapeNotificationMarkup("a<b>&c\"d'"), "a&lt;b&gt;&amp;c\"d'");
  EXPECT_EQ(escapeNotificationMarkup(""), "");
}

}  // namespace
}  // namespace velmiro::platform
