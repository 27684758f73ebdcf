#include "platform/http/testing/local_http_server.h"

#include <libsoup/soup.h>

#include <cctype>
#include <stdexcept>

#include "base/glib_ptr.h"

namespace velmiro::platform {

namespace {

struct EndlessBody {
  LifetimeGuard::Token server;  // the counter's owner
  std::size_t* counter;
  bool finished = false;
};

void appendChunk(SoupServerMessage* message, EndlessBody* state) {
  static const std::string kChunk(4096, 'x');
  soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC, kChunk.data(),
                           kChunk.size());
  if (state->server.alive()) *state->counter += kChunk.size();
}

void wroteChunk(SoupServerMessage* message, gpointer data) {
  auto* state = static_cast<EndlessBody*>(data);
  if (!state->finished) appendChunk(message, state);
}

void finished(SoupServerMessage*, gpointer data) { static_cast<EndlessBody*>(data)->finished = true; }

void freeEndless(gpointer data, GClosure*) { delete static_cast<EndlessBody*>(data); }

}  // namespace

bool LocalHttpServer::Request::hasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(h.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return true;
  }
  return false;
}

LocalHttpServer::LocalHttpServer() {
  server_ = GRef<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
  GErrorSlot error;
  if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out())) {
    throw std::runtime_error("test server: " + error.message());
  }
  GSList* uris = soup_server_get_uris(server_.get());
  port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  soup_server_add_handler(server_.get(), nullptr, reinterpret_cast<SoupServerCallback>(&LocalHttpServer::handle), this,
                          nullptr);
}

LocalHttpServer::~LocalHttpServer() { soup_server_disconnect(server_.get()); }

Url LocalHttpServer::url(const std::string& pathAndQuery) const {
  return *Url::parse("http://127.0.0.1:" + std::to_string(port_) + pathAndQuery);
}

void LocalHttpServer::on(const std::string& path, Handler handler) { handlers_[path] = std::move(handler); }

int LocalHttpServer::requestsTo(const std::string& path) const {
  int n = 0;
  for (const auto& r : requests_) n += r.path == path;
  return n;
}

void LocalHttpServer::hangOn(const std::string& path) {
  on(path, [](const Request&) {
    Reply reply;
    reply.hang = true;
    return reply;
  });
}

void LocalHttpServer::endlessOn(const std::string& path) {
  on(path, [](const Request&) {
    Reply reply;
    reply.endless = true;
    return reply;
  });
}

void LocalHttpServer::handle(SoupServer*, void* rawMessage, const char* path, void*, void* rawSelf) {
  auto* self = static_cast<LocalHttpServer*>(rawSelf);
  auto* message = static_cast<SoupServerMessage*>(rawMessage);

  Request request;
  request.method = soup_server_message_get_method(message);
  request.path = path;
  if (const char* query = g_uri_get_query(soup_server_message_get_uri(message))) request.query = query;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) request.headers.push_back({name, value});
  GBytesPtr body(soup_message_body_flatten(soup_server_message_get_request_body(message)));
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
  request.body.assign(data ? data : "", size);
  self->requests_.push_back(request);

  auto it = self->handlers_.find(request.path);
  Reply reply;
  if (it == self->handlers_.end()) {
    reply.status = 404;
  } else {
    reply = it->second(request);
  }
  if (reply.hang) {
    soup_server_message_pause(message);
    return;
  }
  soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
  SoupMessageHeaders* fields = soup_server_message_get_response_headers(message);
  for (const auto& field : reply.headers) {
    soup_message_headers_append(fields, field.name.c_str(), field.value.c_str());
  }
  if (reply.endless) {
    soup_message_headers_set_encoding(fields, SOUP_ENCODING_CHUNKED);
    auto* state = new EndlessBody{self->guard_.token(), &self->endlessBytes_};
    g_signal_connect_data(message, "wrote-chunk", G_CALLBACK(wroteChunk), state, freeEndless, GConnectFlags(0));
    g_signal_connect(message, "finished", G_CALLBACK(finished), state);
    appendChunk(message, state);
    return;
  }
  if (reply.chunked) soup_message_headers_set_encoding(fields, SOUP_ENCODING_CHUNKED);
  SoupMessageBody* responseBody = soup_server_message_get_response_body(message);
  if (!reply.body.empty()) soup_message_body_append(responseBody, SOUP_MEMORY_COPY, reply.body.data(), reply.body.size());
  soup_message_body_complete(responseBody);
}

}  // namespace velmiro::platform
