// The engine's navigation facts as the platform's types: actions, responses,
// failures and their URL-loading codes, and the URL tests the view applies.
#include "platform/web/webkit_internal.h"
#include "platform/web/webkit_web.h"
#include "platform/web/web_process_protocol.h"

namespace velmiro::platform {

// The URL-loading code of an engine failure (see NavigationError::urlErrorCode).
std::optional<int> urlErrorCodeOf(const GError* error) {
  if (!error) return std::nullopt;
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return -999;
  // 102 "Frame load interrupted": a response that became a download, or a refused redirect.
  if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return -999;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return -1004;
      case G_IO_ERROR_HOST_UNREACHABLE: return -1004;
      case G_IO_ERROR_CONNECTION_CLOSED: return -1005;  // "Connection reset by peer"
      case G_IO_ERROR_TIMED_OUT: return -1001;
      case G_IO_ERROR_NETWORK_UNREACHABLE: return -1009;
      // A TLS handshake that failed arrives as a cancellation; it is no user's cancel.
      case G_IO_ERROR_CANCELLED: return -1200;
      default: return std::nullopt;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) {
    return error->code == G_RESOLVER_ERROR_NOT_FOUND ? -1003 : -1006;
  }
  if (error->domain == G_TLS_ERROR) return -1200;
  return std::nullopt;
}

namespace webkit {
namespace {

NavigationType navigationTypeOf(WebKitNavigationType t) {
  switch (t) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
    default: return NavigationType::Other;
  }
}

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
  return text;
}

}  // namespace

NavigationAction actionOf(WebKitNavigationAction* a) {
  NavigationAction out;
  WebKitURIRequest* request = webkit_navigation_action_get_request(a);
  if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) out.url = uri;
  if (const char* method = request ? webkit_uri_request_get_http_method(request) : nullptr) out.httpMethod = method;
  out.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(a));
  out.isUserGesture = webkit_navigation_action_is_user_gesture(a);
  out.isRedirect = webkit_navigation_action_is_redirect(a);
  out.modifierFlags = webkit_navigation_action_get_modifiers(a);
  out.mouseButton = webkit_navigation_action_get_mouse_button(a);
  return out;
}

NavigationResponse responseOf(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* r = webkit_response_policy_decision_get_response(decision);
  NavigationResponse response;
  if (const char* uri = webkit_uri_response_get_uri(r)) response.url = uri;
  if (const char* mime = webkit_uri_response_get_mime_type(r)) response.mimeType = mime;
  response.isHTTP = isHttpURL(response.url);
  response.statusCode = static_cast<int>(webkit_uri_response_get_status_code(r));
  if (SoupMessageHeaders* h = webkit_uri_response_get_http_headers(r)) {
    if (const char* cd = soup_message_headers_get_one(h, "Content-Disposition")) response.contentDisposition = cd;
  }
  response.isForMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
  response.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(decision);
  return response;
}

NavigationError errorOf(const GError* error) {
  NavigationError e;
  if (!error) return e;
  e.domain = g_quark_to_string(error->domain);
  e.code = error->code;
  e.message = error->message ? error->message : "";
  return e;
}

bool isHttpURL(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = lowercase(url.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

bool sameURL(const std::string& a, const std::string& b) { return IntentStore::sameURL(a, b); }

bool selfTarget(const std::string& target) {
  std::string t = lowercase(target);
  return t.empty() || t == "_self" || t == "_top" || t == "_parent";
}

std::string unlessBare(const std::string& source) {
  return std::string("if (!('") + webprocess::kBareProperty + "' in window)) {\n" + source + "\n}";
}

}  // namespace webkit
}  // namespace velmiro::platform
