#include "app/connection/computer_account_policy.h"

#include <algorithm>
#include <set>

#include "app/connection/tandemry_error.h"
#include "base/ascii.h"
#include "base/json.h"

namespace velmiro::ComputerAccountPolicy {

namespace {

bool idCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// 1 to 128 id characters, the whole text.
bool wholeId(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), idCharacter);
}

// The device rule ends in "$", which also matches before one final line feed.
bool deviceId(std::string_view id) {
  if (!id.empty() && id.back() == '\n') id.remove_suffix(1);
  return wholeId(id);
}

[[noreturn]] void unverified() { throw TandemryError("account_unverified"); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<Url> endpoint(const WebOrigin& origin, std::string_view userID) {
  if (userID.empty() || userID.size() > 128) return std::nullopt;
  Url::Components c;
  c.scheme = origin.scheme();
  c.host = origin.host();
  c.port = origin.port();
  c.percentEncodedPath = "/api/kovrel/devices";
  c.percentEncodedQuery = Url::encodeQuery({QueryItem{"expected_user_id", std::string(userID)}});
  return Url::fromComponents(c);
}

bool applicable(const platform::HttpCookie& cookie, const Url& url, platform::HttpCookie::WallClock::time_point now) {
  if (!url.host() || url.host()->empty()) return false;
  std::string host = lower(*url.host());
  if (cookie.expires && !(*cookie.expires > now)) return false;
  if (cookie.secure && url.scheme() != "https") return false;
  std::string domain = lower(cookie.domain);
  if (!domain.empty() && domain.front() == '.') {
    if (host != domain.substr(1) && !endsWith(host, domain)) return false;
  } else if (host != domain) {
    return false;
  }
  std::string cookiePath = cookie.path.empty() ? "/" : cookie.path;
  std::string path = url.path().value_or(url.percentEncodedPath());
  if (path == cookiePath) return true;
  if (path.size() <= cookiePath.size() || path.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

SignedInUsers signedInUsers(std::string_view body) {
  auto parsed = parseJson(body);
  if (!parsed || !parsed->is_object()) unverified();
  const Json* accounts = arrayAt(*parsed, "accounts");
  if (!accounts) unverified();
  struct Row {
    std::string id;
    bool isCurrent;
  };
  std::vector<Row> rows;
  for (const Json& row : *accounts) {
    if (!row.is_object()) unverified();
    auto id = stringAt(row, "id");
    auto current = boolAt(row, "isCurrent");
    if (!id || !current) unverified();
    rows.push_back({*id, *current});
  }
  if (rows.empty() || rows.size() > 16) unverified();
  auto first = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.isCurrent; });
  if (first == rows.end()) unverified();
  SignedInUsers out{first->id, {}};
  std::set<std::string> seen;
  for (const Row& r : rows) {
    if (!seen.insert(r.id).second) unverified();
  }
  for (const Row& r : rows) {
    if (r.isCurrent != (r.id == out.current) || !wholeId(r.id)) unverified();
    out.ids.push_back(r.id);
  }
  return out;
}

std::vector<std::string> deviceIDs(std::string_view body) {
  if (body.size() > responseLimit) unverified();
  auto parsed = parseJson(body);
  if (!parsed || !parsed->is_object()) unverified();
  if (boolAt(*parsed, "success") != true) unverified();
  const Json* devices = arrayAt(*parsed, "devices");
  if (!devices || devices->size() > 500) unverified();
  std::set<std::string> ids;
  for (const Json& device : *devices) {
    if (!device.is_object()) unverified();
    auto id = stringAt(device, "id");
    if (!id || !deviceId(*id)) unverified();
    ids.insert(*id);
  }
  return {ids.begin(), ids.end()};
}

}  // namespace velmiro::ComputerAccountPolicy
