// A stand-in HTTP server on 127.0.0.1 for tests, on the current thread's main
// context: it records every request and answers it with a handler's reply,
// which may also hold the answer back forever or stream an endless body.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/glib_ptr.h"
#include "base/lifetime.h"
#include "base/url.h"
#include "platform/http/http_client.h"

typedef struct _SoupServer SoupServer;

namespace velmiro::platform {

class LocalHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string query;
    std::vector<HttpHeader> headers;
    std::string body;
    bool hasHeader(std::string_view name) const;
  };
  struct Reply {
    int status = 200;
    // Sent as given, after the server's own (Date; Content-Length unless chunked).
    std::vector<HttpHeader> headers;
    std::string body;
    // Chunked transfer: no Content-Length.
    bool chunked = false;
    // Chunked, and the body never ends.
    bool endless = false;
    // No answer at all until the server goes away.
    bool hang = false;
  };
  using Handler = std::function<Reply(const Request&)>;

  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // "http://127.0.0.1:PORT" followed by `pathAndQuery`.
  Url url(const std::string& pathAndQuery = "") const;
  int port() const { return port_; }

  // Answers requests for exactly this path; other paths get 404.
  void on(const std::string& path, Handler handler);
  // Requests for this path get no answer until the server goes away, or an
  // endless body.
  void hangOn(const std::string& path);
  void endlessOn(const std::string& path);

  const std::vector<Request>& requests() const { return requests_; }
  int requestsTo(const std::string& path) const;
  // Bytes of endless bodies handed to the connection so far.
  std::size_t endlessBytesQueued() const { return endlessBytes_; }

 private:
  struct Impl;
  static void handle(SoupServer*, void* message, const char* path, void* query, void* self);

  GRef<SoupServer> server_;
  int port_ = 0;
  std::map<std::string, Handler> handlers_;
  std::vector<Request> requests_;
  std::size_t endlessBytes_ = 0;
  // Endless bodies count their bytes only while the server lives.
  LifetimeGuard guard_;
};

}  // namespace velmiro::platform
