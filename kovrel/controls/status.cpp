#include "kovrel/controls/status.h"

#include <velmiro/build_settings.h>

#include <array>

#include "base/json.h"
#include "base/url.h"
#include "shared/web_origin.h"

namespace velmiro::kovrel {

std::optional<StatusObject> parseStatusLine(std::string_view line) {
  std::optional<Json> parsed = parseJson(line);
  if (!parsed) return std::nullopt;
  const Json* status = objectAt(*parsed, "status");
  if (!status) return std::nullopt;
  return StatusObject{stringAt(*status, "connection"), stringMapAt(*status, "pairing"), stringAt(*status, "error")};
}

std::vector<std::string> OutputLines::consume(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<std::string> lines;
  if (pending_.size() >= kLimit) {
    pending_.clear();
    return lines;
  }
  std::size_t start = 0;
  for (std::size_t newline; (newline = pending_.find('\n', start)) != std::string::npos;
       start = newline + 1) {
    lines.emplace_back(pending_, start, newline - start);
  }
  pending_.erase(0, start);
  return lines;
}

namespace {

struct StateRow {
  std::string_view state;
  StatePresentation presentation;
};

// connect, pause (Disconnect), permissions, pause title, explanation
constexpr std::array kStates = {
    StateRow{"offline", {true, true, false, text::kDisconnect, Explanation::Offline}},
    StateRow{"pairing", {false, true, false, text::kCancel, Explanation::Pairing}},
    StateRow{"connected", {false, true, true, text::kDisconnect, Explanation::Connected}},
    StateRow{"starting", {false, true, false, text::kDisconnect, Explanation::Connecting}},
    StateRow{"connecting", {false, true, true, text::kDisconnect, Explanation::Connecting}},
    StateRow{"reconnecting", {false, true, true, text::kDisconnect, Explanation::Connecting}},
    StateRow{"disconnect_failed",
             {false, true, false, text::kDisconnect, Explanation::DisconnectFailed}},
    StateRow{"disconnected", {true, false, false, text::kDisconnect, Explanation::Offline}},
    StateRow{"paused", {true, false, false, text::kDisconnect, Explanation::Paused}},
    StateRow{"revoked", {true, false, false, text::kDisconnect, Explanation::Revoked}},
};
constexpr StatePresentation kOtherState{true, true, false, text::kDisconnect,
                                        Explanation::Offline};

std::string explanationText(Explanation explanation,
                            const std::optional<std::map<std::string, std::string>>& pairing) {
  switch (explanation) {
    case Explanation::Offline:
      return "Connect your computer to Quorvel, then choose which chats can use it. Connection "
             "starts at sign-in until you disconnect.";
    case Explanation::Pairing: {
      if (!pairing) return "Starting computer approval…";
      auto code = pairing->find("code");
      return "Approve this computer with code " +
             (code == pairing->end() ? std::string() : code->second) +
             " in Quorvel. You choose which chats can use it.";
    }
    case Explanation::Connected:
      return "Connected. Only chats you allow can use this computer. The connection stays on "
             "when you close this window.";
    case Explanation::Connecting:
      return "Connecting… The connection retries automatically. You can disconnect at any time.";
    case Explanation::DisconnectFailed:
      return "The computer connection is still running. Disconnect again to stop access.";
    case Explanation::Paused:
      return "Disconnected. This computer stays disconnected after restart. Connect when you "
             "want to use it again.";
    case Explanation::Revoked:
      return "This computer was removed from your account. Connect to approve it again.";
  }
  return {};
}

}  // namespace

StatePresentation presentationOf(std::string_view state) {
  for (const auto& row : kStates) {
    if (row.state == state) return row.presentation;
  }
  return kOtherState;
}

Rendering render(const StatusObject& status) {
  StatePresentation p = presentationOf(status.connection.value_or("offline"));
  Rendering r;
  r.connectEnabled = p.connectEnabled;
  r.pauseEnabled = p.pauseEnabled;
  r.permissionsEnabled = p.permissionsEnabled;
  r.pauseTitle = p.pauseTitle;
  r.detail = explanationText(p.explanation, status.pairing);
  if (status.error) r.detail += "\n\n" + *status.error;
  if (status.pairing) {
    if (auto url = status.pairing->find("url"); url != status.pairing->end()) {
      if (Url::parse(url->second)) r.approvalUrl = url->second;
    }
  }
  return r;
}

std::string productionWebHost() {
  auto origin = WebOrigin::from(Url::parse(build_settings::kProductionWebOrigin));
  return origin ? origin->host() : std::string();
}

bool mayOpenApproval(std::string_view url, std::string_view productionHost) {
  auto parsed = Url::parse(url);
  return parsed && parsed->scheme() == "https" && parsed->host() &&
         !productionHost.empty() && *parsed->host() == productionHost;
}

}  // namespace velmiro::kovrel
