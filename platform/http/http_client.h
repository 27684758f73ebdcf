// HTTP requests for exchanges that must not share anything with a browser.
//
// Every request runs in a session of its own that is torn down with its
// response: no cookie storage and no automatic cookies (the caller writes any
// Cookie header itself, and Set-Cookie fields of the answer are only handed
// back), no credential storage, no cache, no content decoding. Redirects are
// never followed: a 3xx answer is the answer. The request carries exactly the
// caller's header fields plus what HTTP itself needs (Host, Content-Length,
// Connection); a field with a line break or NUL in it is refused, not sent.
//
// The head arrives first; the body is read only when asked for, and at most
// `limit` bytes of it are accepted: reading stops at the first byte past the
// limit, so an endless answer costs no more than the limit.
//
// Failures of the transport (no connection, TLS, a time-out, the connection
// lost while reading) are thrown as HttpError; a cancelled task gets
// CancelledError. Everything runs on the executor that sent the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/task.h"
#include "base/url.h"

namespace velmiro::platform {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
  std::string method = "GET";
  Url url;
  // Sent in this order; nothing else is added but Host, Content-Length and Connection.
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  // Longest wait for the next bytes from the server.
  Duration idleTimeout = std::chrono::seconds(60);
  // The whole exchange: head and body, on the executor's clock.
  Duration totalTimeout = std::chrono::seconds(60);
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind { timedOut, cannotConnect, secureConnectionFailed, connectionLost, other };
  HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// What a body read gives: the bytes, or over-limit when a byte past the limit
// arrived (the rest of the body is never read).
struct HttpBody {
  std::string bytes;
  bool overLimit = false;
};

class HttpResponse {
 public:
  virtual ~HttpResponse();

  virtual int status() const = 0;
  // The URL the answer came from (the request's URL, as redirects are not followed).
  virtual const Url& url() const = 0;
  // Every header field in the order received; repeated fields stay separate.
  virtual const std::vector<HttpHeader>& headers() const = 0;

  // The first value of a field, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // The media type of Content-Type, lower-cased, without parameters.
  std::optional<std::string> mimeType() const;
  // The announced Content-Length; none when absent or not a plain number.
  std::optional<std::int64_t> contentLength() const;
  // The values of every Set-Cookie field, in order.
  std::vector<std::string> setCookieFields() const;

  // Reads the body, accepting up to `limit` bytes. Call at most once.
  virtual Task<HttpBody> readBody(std::size_t limit) = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient();
  // Sends the request and waits for the answer's head.
  virtual Task<std::unique_ptr<HttpResponse>> send(HttpRequest request) = 0;
};

// The real client (libsoup).
HttpClient& systemHttpClient();

}  // namespace velmiro::platform
