// An HTTP client for tests: a handler answers each request, and the client
// records what was sent and how much of each body the caller read.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/http/http_client.h"

namespace velmiro::platform {

class FakeHttpClient final : public HttpClient {
 public:
  struct Answer {
    int status = 200;
    std::vector<HttpHeader> headers;
    std::string body;
    // The answer's URL; the request's when absent.
    std::optional<Url> url;
    // Thrown by send() instead of answering.
    std::optional<HttpError> error;
    // Thrown by readBody() once the body has been read up to here.
    std::optional<std::size_t> failReadAfter;
  };

  std::function<Answer(const HttpRequest&)> handler;

  std::vector<HttpRequest> requests;
  // Over all answers: how often a body was read and how many bytes were taken.
  int bodyReads = 0;
  std::size_t bodyBytesRead = 0;

  Task<std::unique_ptr<HttpResponse>> send(HttpRequest request) override;
};

}  // namespace velmiro::platform
