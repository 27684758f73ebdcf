// The HTTP client on libsoup 3. Each request gets a session of its own, with
// the features that would keep or add state removed, and loses it with its
// response.
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>

#include "base/glib_ptr.h"
#include "platform/http/http_client.h"

namespace velmiro::platform {

namespace {

using UriPtr = GOwned<GUri, g_uri_unref>;

constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kMinRead = 2;

// The objects of one request. Callbacks of libsoup and GIO hold it weakly: once
// the caller has dropped the response (or its task), late callbacks do nothing.
struct Exchange {
  Executor* executor = nullptr;
  // Released in the reverse order: the stream, the message, the session, the cancellable.
  GRef<GCancellable> cancellable;
  GRef<SoupSession> session;
  GRef<SoupMessage> message;
  GRef<GInputStream> stream;
  TimerId timer = 0;
  bool timedOut = false;

  ~Exchange() {
    if (timer) executor->cancelTimer(timer);
    if (cancellable) g_cancellable_cancel(cancellable.get());
    stream.reset();
    if (session) soup_session_abort(session.get());
  }

  // The error to throw for a failed step.
  std::exception_ptr errorFrom(const GError* error) const {
    if (timedOut || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      return std::make_exception_ptr(HttpError(HttpError::Kind::timedOut, "The request timed out."));
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return std::make_exception_ptr(CancelledError());
    }
    std::string message = error && error->message ? error->message : "The request failed.";
    if (error && error->domain == G_TLS_ERROR) {
      return std::make_exception_ptr(HttpError(HttpError::Kind::secureConnectionFailed, message));
    }
    if (error && (error->domain == G_RESOLVER_ERROR ||
                  g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
                  g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
                  g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE))) {
      return std::make_exception_ptr(HttpError(HttpError::Kind::cannotConnect, message));
    }
    if (error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED) ||
                  g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE) ||
                  g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT))) {
      return std::make_exception_ptr(HttpError(HttpError::Kind::connectionLost, message));
    }
    return std::make_exception_ptr(HttpError(HttpError::Kind::other, message));
  }
};

struct SendOp {
  std::weak_ptr<Exchange> exchange;
  Resumer<void> resumer;
};

void sendDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SendOp> op(static_cast<SendOp*>(data));
  GErrorSlot error;
  auto stream = GRef<GInputStream>::adopt(soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
  auto exchange = op->exchange.lock();
  if (!exchange) return;
  if (stream) {
    exchange->stream = std::move(stream);
    op->resumer.resume();
  } else {
    op->resumer.fail(exchange->errorFrom(error.get()));
  }
}

struct ReadOp {
  std::weak_ptr<Exchange> exchange;
  Resumer<std::string> resumer;
  // Owned here, not by the awaiting frame: GIO may still write into it after a
  // cancellation.
  std::string buffer;
};

void readDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadOp> op(static_cast<ReadOp*>(data));
  GErrorSlot error;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error.out());
  auto exchange = op->exchange.lock();
  if (!exchange) return;
  if (n < 0) {
    op->resumer.fail(exchange->errorFrom(error.get()));
    return;
  }
  op->buffer.resize(static_cast<std::size_t>(n));
  op->resumer.resume(std::move(op->buffer));
}

void cancelExchange(const std::weak_ptr<Exchange>& weak) {
  if (auto exchange = weak.lock()) g_cancellable_cancel(exchange->cancellable.get());
}

// One read of at most `want` bytes; empty at the end of the body.
auto readChunk(const std::shared_ptr<Exchange>& exchange, std::size_t want) {
  std::weak_ptr<Exchange> weak = exchange;
  return withCancellableContinuation<std::string>(
      [weak, want](Resumer<std::string> r) {
        auto exchange = weak.lock();
        auto* op = new ReadOp{weak, r, std::string(want, '\0')};
        g_input_stream_read_async(exchange->stream.get(), op->buffer.data(), want, G_PRIORITY_DEFAULT,
                                  exchange->cancellable.get(), readDone, op);
      },
      [weak] { cancelExchange(weak); });
}

class SoupResponse final : public HttpResponse {
 public:
  SoupResponse(std::shared_ptr<Exchange> exchange, Url url)
      : exchange_(std::move(exchange)), url_(std::move(url)) {
    status_ = static_cast<int>(soup_message_get_status(exchange_->message.get()));
    SoupMessageHeaders* fields = soup_message_get_response_headers(exchange_->message.get());
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, fields);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      headers_.push_back({name, value});
    }
  }

  int status() const override { return status_; }
  const Url& url() const override { return url_; }
  const std::vector<HttpHeader>& headers() const override { return headers_; }

  Task<HttpBody> readBody(std::size_t limit) override { return read(exchange_, limit); }

 private:
  static Task<HttpBody> read(std::shared_ptr<Exchange> exchange, std::size_t limit) {
    HttpBody body;
    while (true) {
      // Ask for no more than one byte past the limit; but never for a single
      // byte, which libsoup's chunked decoder cannot deliver at the end of a
      // chunk (the read would wait forever for the chunk's CRLF to fit).
      std::size_t want = std::max(kMinRead, std::min(kReadChunk, limit + 1 - body.bytes.size()));
      auto reading = readChunk(exchange, want);
      std::string chunk = co_await reading;
      if (chunk.empty()) co_return body;
      body.bytes += chunk;
      if (body.bytes.size() > limit) {
        body.bytes.resize(limit);
        body.overLimit = true;
        co_return body;
      }
    }
  }

  std::shared_ptr<Exchange> exchange_;
  Url url_;
  int status_ = 0;
  std::vector<HttpHeader> headers_;
};

unsigned secondsRoundedUp(Duration d) {
  auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
  return static_cast<unsigned>(std::max<long long>(1, s));
}

class SoupHttpClient final : public HttpClient {
 public:
  Task<std::unique_ptr<HttpResponse>> send(HttpRequest request) override { return exchange(std::move(request)); }

 private:
  static Task<std::unique_ptr<HttpResponse>> exchange(HttpRequest request) {
    // libsoup drops a field with a line break (logging its value, which may be
    // a cookie) and C strings end at a NUL: refuse such fields instead.
    for (const auto& field : request.headers) {
      if (field.name.empty() || field.name.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos ||
          field.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw HttpError(HttpError::Kind::other, "A header field of the request is not valid.");
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->executor = &Executor::current();
    {
      UriPtr uri(g_uri_parse(request.url.str().c_str(), G_URI_FLAGS_ENCODED, nullptr));
      if (!uri) throw HttpError(HttpError::Kind::other, "The URL is not valid.");
      exchange->message = GRef<SoupMessage>::adopt(soup_message_new_from_uri(request.method.c_str(), uri.get()));
    }
    if (!exchange->message) throw HttpError(HttpError::Kind::other, "The URL is not valid.");
    SoupMessage* message = exchange->message.get();

    exchange->session = GRef<SoupSession>::adopt(soup_session_new_with_options(
        "timeout", secondsRoundedUp(request.idleTimeout), "idle-timeout", secondsRoundedUp(request.idleTimeout),
        nullptr));
    // No content decoding (so the limits count the bytes on the wire and no
    // Accept-Encoding is added) and no authentication manager (so a 401 is the
    // answer and no credential is looked up or kept).
    soup_session_remove_feature_by_type(exchange->session.get(), SOUP_TYPE_CONTENT_DECODER);
    soup_session_remove_feature_by_type(exchange->session.get(), SOUP_TYPE_AUTH_MANAGER);
    exchange->cancellable = GRef<GCancellable>::adopt(g_cancellable_new());

    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* fields = soup_message_get_request_headers(message);
    for (const auto& field : request.headers) {
      soup_message_headers_append(fields, field.name.c_str(), field.value.c_str());
    }
    if (request.body) {
      GBytesPtr bytes(g_bytes_new(request.body->data(), request.body->size()));
      soup_message_set_request_body_from_bytes(message, nullptr, bytes.get());
    }

    std::weak_ptr<Exchange> weak = exchange;
    exchange->timer = exchange->executor->schedule(request.totalTimeout, [weak] {
      if (auto e = weak.lock()) {
        e->timer = 0;
        e->timedOut = true;
        g_cancellable_cancel(e->cancellable.get());
      }
    });

    // A named awaiter: GCC 12 destroys some temporaries of a co_await
    // expression twice.
    auto sent = withCancellableContinuation<void>(
        [weak](Resumer<void> r) {
          auto e = weak.lock();
          soup_session_send_async(e->session.get(), e->message.get(), G_PRIORITY_DEFAULT, e->cancellable.get(),
                                  sendDone, new SendOp{weak, r});
        },
        [weak] { cancelExchange(weak); });
    co_await sent;

    // Redirects are not followed, so the message's URI is the request's.
    Url url = request.url;
    GUri* answered = soup_message_get_uri(exchange->message.get());
    UriPtr requested(g_uri_parse(request.url.str().c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (answered && requested && !soup_uri_equal(answered, requested.get())) {
      if (auto parsed = Url::parse(takeString(g_uri_to_string(answered)))) url = *parsed;
    }
    std::unique_ptr<HttpResponse> response = std::make_unique<SoupResponse>(std::move(exchange), std::move(url));
    co_return std::move(response);
  }
};

}  // namespace

HttpClient& systemHttpClient() {
  static SoupHttpClient client;
  return client;
}

}  // namespace velmiro::platform
