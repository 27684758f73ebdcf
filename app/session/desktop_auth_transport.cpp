#include "app/session/desktop_auth_transport.h"

#include "base/json.h"
#include "shared/mac_app_error.h"

namespace velmiro {

namespace {

constexpr std::string_view kFinishFailed = "Sign-in could not finish. Start again and try once more.";

[[noreturn]] void refuse() { throw MacAppError::message(std::string(kFinishFailed)); }

Task<DesktopAuthResult> exchange(std::string code, DesktopAuthAttempt attempt, DesktopAuthPolicy policy,
                                 platform::HttpClient* http) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = appendingPath(policy.home(), "api/better-auth/desktop/consume");
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  auto body = writeJson(Json{{"code", code}, {"verifier", attempt.verifier()}});
  if (!body) refuse();
  request.body = std::move(*body);
  request.idleTimeout = DesktopAuthTransport::kIdleTimeout;
  request.totalTimeout = DesktopAuthTransport::kTotalTimeout;
  const Url requestURL = request.url;

  auto sending = http->send(std::move(request));
  std::unique_ptr<platform::HttpResponse> response = co_await std::move(sending);

  if (response->status() != 200) refuse();
  if (!(response->url() == requestURL)) refuse();
  if (response->mimeType() != std::optional<std::string>("application/json")) refuse();
  if (auto announced = response->contentLength();
      announced && *announced > static_cast<std::int64_t>(DesktopAuthTransport::kMaxAnswerBytes))
    refuse();

  auto reading = response->readBody(DesktopAuthTransport::kMaxAnswerBytes);
  platform::HttpBody answer = co_await std::move(reading);
  if (answer.overLimit) refuse();
  co_await checkCancelled();

  if (headerFieldBytes(response->headers()) > DesktopAuthTransport::kMaxHeaderBytes) refuse();

  auto parsed = parseJson(answer.bytes);
  if (!parsed) throw NotJsonError();
  auto returnTo = stringAt(*parsed, "returnTo");
  if (!returnTo) refuse();
  auto returnURL = policy.returnURL(*returnTo);
  if (!returnURL) refuse();

  auto cookie = policy.sessionCookie(response->headers());
  if (!cookie) refuse();
  co_return DesktopAuthResult{std::move(*cookie), std::move(*returnURL)};
}

}  // namespace

std::size_t headerFieldBytes(const std::vector<platform::HttpHeader>& headers) {
  std::size_t total = 0;
  for (const auto& field : headers) total += field.name.size() + field.value.size();
  return total;
}

Task<DesktopAuthResult> DesktopAuthTransport::consume(std::string code, DesktopAuthAttempt attempt,
                                                      DesktopAuthPolicy policy, platform::HttpClient& http) {
  return exchange(std::move(code), std::move(attempt), std::move(policy), &http);
}

}  // namespace velmiro
