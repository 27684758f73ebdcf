// The UI end of the main-frame gate: the handler of the gate's URL scheme. The
// extension rewrites a document request that the main-frame rules would not
// simply allow to "velmiro-gate:gate?s=<secret>&m=<method>&u=<url>"; here it is
// answered with an error (it never loads) and, when the secret is the run's,
// handed to its view as a stopped main-frame load.
#include "platform/web/web_process_protocol.h"
#include "platform/web/webkit_internal.h"

namespace velmiro::platform::webkit {
namespace {

using UriPtr = GOwned<GUri, g_uri_unref>;

struct GateRequest {
  std::string secret, method, target;
};

GateRequest parse(const char* uri) {
  GateRequest out;
  UriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED_QUERY, nullptr));
  const char* query = parsed ? g_uri_get_query(parsed.get()) : nullptr;
  if (!query) return out;
  GHashTablePtr params(g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr));
  if (!params) return out;
  auto get = [&](const char* k) {
    auto* v = static_cast<const char*>(g_hash_table_lookup(params.get(), k));
    return std::string(v ? v : "");
  };
  out.secret = get("s");
  out.method = get("m");
  out.target = get("u");
  return out;
}

// In constant time: the comparison tells nothing of where the two differ.
bool sameSecret(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

}  // namespace

void onGateRequest(WebKitURISchemeRequest* request, gpointer) {
  GateRequest gate = parse(webkit_uri_scheme_request_get_uri(request));
  bool genuine = !gate.target.empty() && sameSecret(gate.secret, webRun().gateSecret);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  GOwned<GError, g_error_free> stop(
      g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "Stopped by the app."));
  webkit_uri_scheme_request_finish_error(request, stop.get());
  if (!genuine || !view) return;  // a page's own request of the scheme: refused, nothing else
  auto& widgets = webRun().byWidget;
  auto it = widgets.find(view);
  if (it != widgets.end()) {
    it->second->gateStopped(gate.target, gate.method);
    return;
  }
  // A view that is none of the app's (the sign-in window's): the gate is not
  // for it, and the load goes again.
  loadPastTheGate(view, gate.target, false);
}

void loadPastTheGate(WebKitWebView* view, const std::string& url, bool popup) {
  // The page of the process it is in now learns it at once; the header marks
  // it in a new one, where a load to another site goes.
  const char* kind = popup ? webprocess::kPopupMessage : webprocess::kUngatedMessage;
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(kind, nullptr), nullptr, nullptr, nullptr);
  auto request = GRef<WebKitURIRequest>::adopt(webkit_uri_request_new(url.c_str()));
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request.get())) {
    std::string pass = std::string(popup ? "popup " : "ungated ") + webRun().gateSecret;
    soup_message_headers_replace(headers, webprocess::kPassHeader, pass.c_str());
  }
  webkit_web_view_load_request(view, request.get());
}

}  // namespace velmiro::platform::webkit
