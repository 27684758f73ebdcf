#include "platform/http/testing/fake_http_client.h"

#include <algorithm>

namespace velmiro::platform {

namespace {

class FakeResponse final : public HttpResponse {
 public:
  FakeResponse(FakeHttpClient& client, FakeHttpClient::Answer answer, Url url)
      : client_(client), answer_(std::move(answer)), url_(std::move(url)) {}

  int status() const override { return answer_.status; }
  const Url& url() const override { return url_; }
  const std::vector<HttpHeader>& headers() const override { return answer_.headers; }

  Task<HttpBody> readBody(std::size_t limit) override { return read(&client_, answer_, limit); }

 private:
  static Task<HttpBody> read(FakeHttpClient* client, FakeHttpClient::Answer answer, std::size_t limit) {
    client->bodyReads++;
    // Like a stream: at most one byte past the limit is ever taken.
    std::size_t take = std::min(answer.body.size(), limit + 1);
    if (answer.failReadAfter && *answer.failReadAfter < take) {
      client->bodyBytesRead += *answer.failReadAfter;
      throw HttpError(HttpError::Kind::connectionLost, "The network connection was lost.");
    }
    client->bodyBytesRead += take;
    HttpBody body;
    body.bytes = answer.body.substr(0, std::min(take, limit));
    body.overLimit = take > limit;
    co_return body;
  }

  FakeHttpClient& client_;
  FakeHttpClient::Answer answer_;
  Url url_;
};

Task<std::unique_ptr<HttpResponse>> answer(FakeHttpClient* client, HttpRequest request) {
  client->requests.push_back(request);
  FakeHttpClient::Answer a = client->handler ? client->handler(request) : FakeHttpClient::Answer{};
  if (a.error) throw *a.error;
  co_await checkCancelled();
  Url url = a.url ? *a.url : request.url;
  co_return std::make_unique<FakeResponse>(*client, std::move(a), std::move(url));
}

}  // namespace

Task<std::unique_ptr<HttpResponse>> FakeHttpClient::send(HttpRequest request) {
  return answer(this, std::move(request));
}

}  // namespace velmiro::platform
