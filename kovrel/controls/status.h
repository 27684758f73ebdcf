// What the controls window shows for the runtime's status objects, and how the
// runtime's output is cut into lines. Pure functions and values; no window.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmiro::kovrel {

// The members of a status object that the window reads.
struct StatusObject {
  std::optional<std::string> connection;  // absent when missing or not a string
  // A pending pairing: present only when "pairing" is an object of strings.
  std::optional<std::map<std::string, std::string>> pairing;
  std::optional<std::string> error;  // present only when a string
};

// One line of runtime output; a status object when the line is a JSON object
// whose member "status" is an object, none otherwise.
std::optional<StatusObject> parseStatusLine(std::string_view line);

// Splits runtime output into lines. Once 65536 bytes or more wait unsplit, the
// whole buffer is dropped, complete lines in it included.
class OutputLines {
 public:
  static constexpr std::size_t kLimit = 65536;
  std::vector<std::string> consume(std::string_view bytes);
  std::size_t pending() const { return pending_.size(); }

 private:
  std::string pending_;
};

enum class Explanation {
  Offline,
  Pairing,  // with or without a pairing
  Connected,
  Connecting,
  DisconnectFailed,
  Paused,
  Revoked,
};

// How the buttons and the explanation follow the connection state.
struct StatePresentation {
  bool connectEnabled;
  bool pauseEnabled;
  bool permissionsEnabled;
  std::string_view pauseTitle;
  Explanation explanation;
  bool operator==(const StatePresentation&) const = default;
};
StatePresentation presentationOf(std::string_view state);

// Everything the window shows for one status object.
struct Rendering {
  bool connectEnabled = false;
  bool pauseEnabled = false;
  bool permissionsEnabled = false;
  std::string pauseTitle;
  std::string detail;
  // The approval page of the pending pairing; the approval button shows exactly
  // when there is one.
  std::optional<std::string> approvalUrl;
};
Rendering render(const StatusObject& status);

// The host of the production web origin (a build setting).
std::string productionWebHost();

// Only an https page on the web app's own host is opened as the approval page.
// Both comparisons are exact; port, path and query are not looked at.
bool mayOpenApproval(std::string_view url, std::string_view productionHost);

namespace text {
// The pause button's titles, which follow the state (presentationOf) and start
// as "Disconnect" in the window.
inline constexpr const char* kDisconnect = "Disconnect";
inline constexpr const char* kCancel = "Cancel";
}  // namespace text

}  // namespace velmiro::kovrel
