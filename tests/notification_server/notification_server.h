// A stand-in desktop notification server for tests: it owns
// org.freedesktop.Notifications on the session bus (the private one that
// scripts/with-desktop.sh gives), records what clients ask of it, and plays
// clicks and closes as a real server would.
//
// It runs on the default main context: iterate it (testing::runUntil) while
// waiting for clients.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GVariant GVariant;

namespace velmiro::testing {

class StandInNotificationServer {
 public:
  struct Options {
    std::vector<std::string> capabilities{"actions", "body"};
    // false: Notify calls are never answered (a hung server).
    bool answerNotify = true;
  };

  struct Notify {
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string appIcon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::optional<std::string> desktopEntry;
    std::optional<bool> suppressSound;
    std::vector<std::string> hintNames;
    std::uint32_t id = 0;  // the id answered
  };

  StandInNotificationServer();
  explicit StandInNotificationServer(Options options);
  ~StandInNotificationServer();
  StandInNotificationServer(const StandInNotificationServer&) = delete;
  StandInNotificationServer& operator=(const StandInNotificationServer&) = delete;

  // Iterates the main context until the name is ours (false after `limitMs`).
  bool waitUntilOwned(int limitMs = 10000);
  // The server's unique name on the bus.
  std::string uniqueName() const;

  // A click on the notification: with a token, ActivationToken(id, token)
  // first (as servers of version 1.2 do), then ActionInvoked(id, action), then,
  // as servers do, NotificationClosed(id, 2).
  void click(std::uint32_t id, const std::string& action = "default", const std::string& token = "");
  // Emits ActionInvoked from another bus connection, as any client can; on
  // return the bus has sent it on to its listeners.
  static void forgeClick(std::uint32_t id);

  std::vector<Notify> notifies;
  std::vector<std::uint32_t> closes;
  int capabilityQueries = 0;

 private:
  static void onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, void* data);
  void emitSignal(const char* name, GVariant* parameters);

  Options options_;
  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  unsigned ownership_ = 0;
  bool owned_ = false;
  std::uint32_t nextId_ = 1;
  std::vector<GDBusMethodInvocation*> held_;
};

}  // namespace velmiro::testing
