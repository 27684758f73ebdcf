#include "app/session/resolved_session.h"

#include "base/json.h"

namespace velmiro {

namespace {

Task<std::optional<WebSessionState>> check(Url endpoint, Duration timeout, std::vector<platform::HttpCookie> cookies,
                                           platform::HttpClient* http) {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = endpoint;
  if (!cookies.empty()) request.headers.push_back({"Cookie", platform::cookieHeaderValue(cookies)});
  request.headers.push_back({"Accept", "application/json"});
  request.idleTimeout = timeout;
  request.totalTimeout = timeout;

  std::unique_ptr<platform::HttpResponse> response;
  try {
    auto sending = http->send(std::move(request));
    response = co_await std::move(sending);
  } catch (...) {
    response.reset();
  }
  if (!response) co_return std::nullopt;
  bool cancelledBeforeHead = co_await isCancelled();
  if (cancelledBeforeHead) co_return std::nullopt;
  if (!(response->url() == endpoint)) co_return std::nullopt;
  if (response->status() == 401) co_return WebSessionState::signedOut;
  if (response->status() != 200) co_return std::nullopt;
  if (auto announced = response->contentLength();
      announced && *announced > static_cast<std::int64_t>(ResolvedSessionCheck::kMaxAnswerBytes))
    co_return std::nullopt;

  std::optional<platform::HttpBody> body;
  try {
    auto reading = response->readBody(ResolvedSessionCheck::kMaxAnswerBytes);
    body = co_await std::move(reading);
  } catch (...) {
    body.reset();
  }
  if (!body || body->overLimit) co_return std::nullopt;
  bool cancelledWhileReading = co_await isCancelled();
  if (cancelledWhileReading) co_return std::nullopt;

  auto session = SessionResponse::decode(body->bytes);
  if (!session) co_return std::nullopt;
  if (session->isGuest) co_return std::nullopt;
  if (session->id.empty() || session->id.size() > ResolvedSessionCheck::kMaxIdBytes) co_return std::nullopt;
  co_return WebSessionState::signedIn;
}

}  // namespace

std::optional<SessionResponse> SessionResponse::decode(std::string_view body) {
  auto parsed = parseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto isGuest = boolAt(*parsed, "isGuest");
  auto id = stringAt(*parsed, "id");
  if (!isGuest || !id) return std::nullopt;
  return SessionResponse{*isGuest, std::move(*id)};
}

Url ResolvedSessionCheck::endpointFor(const Url& home) {
  Url::Components c;
  c.scheme = home.scheme();
  c.host = home.host();
  c.port = home.port();
  c.percentEncodedPath = "/api/better-auth/resolved-session";
  auto url = Url::fromComponents(c);
  return url ? *url : home;
}

Task<std::optional<WebSessionState>> ResolvedSessionCheck::fetch(std::vector<platform::HttpCookie> cookies,
                                                                 platform::HttpClient& http) const {
  return check(endpoint, requestTimeout, std::move(cookies), &http);
}

}  // namespace velmiro
