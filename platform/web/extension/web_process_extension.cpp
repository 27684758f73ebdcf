// The web process side of the main window's web view: the main-frame gate, the
// held main-frame starts, and the page identity that the sender guard takes
// into its envelopes.
//
// It runs inside WebKit's web process (one copy per process, also after a
// process swap), with the data the UI set for that process (see
// platform/web/web_process_protocol.h).
#include <webkit/webkit-web-process-extension.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/glib_ptr.h"
#include "platform/web/web_process_protocol.h"

namespace {

namespace wp = velmiro::platform::webprocess;
using velmiro::GCharPtr;
using velmiro::GOwned;
using velmiro::GRef;
using UriPtr = GOwned<GUri, g_uri_unref>;

struct Config {
  std::string senderKey;
  std::string gateSecret;
  std::string gateScheme;
  std::string originScheme;
  std::string originHost;
  int originPort = -1;
  std::string signInStart;
  std::string signOut;
  bool gate = false;
};
Config config;

struct PageState {
  std::uint64_t serial = 0;  // of the page's current top-frame document
  bool popup = false;
  bool ungated = false;
  std::string ownLoad;  // a load of the view's own that may start in the main frame
  bool showsWebPage = false;  // the main frame's document is an http(s) page
};
std::map<std::uint64_t, PageState> pages;

int defaultPort(const std::string& scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

std::string lower(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

std::string stringOf(GVariant* dict, const char* key) {
  const char* value = nullptr;
  if (!g_variant_lookup(dict, key, "&s", &value) || !value) return {};
  return value;
}

// The decoded path with a trailing slash removed, as the app's link rules read it.
std::string rulePath(GUri* uri) {
  std::string path = velmiro::takeString(g_uri_unescape_string(g_uri_get_path(uri), nullptr));
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) path = "/";
  return path;
}

// True when the main-frame rules simply let the URL load: on the app origin, and
// neither a sign-in start nor a sign-out.
bool mainFrameMayLoad(const char* url) {
  UriPtr uri(g_uri_parse(url, G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return false;
  std::string scheme = lower(g_uri_get_scheme(uri.get()));
  std::string host = lower(g_uri_get_host(uri.get()));
  int port = g_uri_get_port(uri.get());
  if (port < 0) port = defaultPort(scheme);
  int expected = config.originPort < 0 ? defaultPort(config.originScheme) : config.originPort;
  bool onOrigin = scheme == config.originScheme && host == config.originHost && port == expected;
  bool signIn = false;
  if (onOrigin) {
    std::string path = rulePath(uri.get());
    signIn = (!config.signInStart.empty() && path.starts_with(config.signInStart)) ||
             (!config.signOut.empty() && path == config.signOut);
  }
  return onOrigin && !signIn;
}

// An http(s) URL: the scheme in any case.
bool isWebPage(const char* url) {
  const char* colon = url ? std::strchr(url, ':') : nullptr;
  if (!colon) return false;
  std::string scheme = lower(std::string(url, colon).c_str());
  return scheme == "http" || scheme == "https";
}

// The world of the extension's own scripts: a page's scripts cannot reach it,
// so the built-ins it calls are the engine's. While a script world object is
// alive in the process, the engine makes its window in every new document of
// every frame, child frames included, whether or not anything uses it there:
// that is much of what a page with frames costs more here than in a plain
// view. So it is made only when first needed, to hold a main-frame load (rare:
// a gated page that starts a load of no web page). It is still one world for
// the whole process: a world made for one read and let go stays with the main
// frame, which then makes a window for every such world with each new document
// (the same name does not bring back the same world).
WebKitScriptWorld* ownWorld() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("velmiro");
  return world;
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer);

// While the page world's "window-object-cleared" has a handler, the engine
// calls it for every new document of every frame, child frames included, and
// readies the frame's script context to do so: a page with cross-origin frames
// pays for that in each of them. So the handler is connected only while a page
// of the process awaits a new top-frame document: from the page's creation, a
// main-frame load's start (its URI changes) or its document request (also a
// load of the same URL again) or the view's word that a load of its own
// without a request comes, until that document's window is made. The
// document's frames come after it, when nothing awaits. A top document that
// came with none of these (the page's own reload of a document that made no
// request) gets no identity and so no bridge: its messages are refused.
std::set<std::uint64_t> awaiting;
gulong clearedHandler = 0;

void awaitDocument(WebKitWebPage* page) {
  awaiting.insert(webkit_web_page_get_id(page));
  if (!clearedHandler) {
    clearedHandler = g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                                      G_CALLBACK(onWindowObjectCleared), nullptr);
  }
}

void documentArrived(std::uint64_t page) {
  awaiting.erase(page);
  if (awaiting.empty() && clearedHandler) {
    g_signal_handler_disconnect(webkit_script_world_get_default(), std::exchange(clearedHandler, 0));
  }
}

// The page's main frame is held to the gate's rules.
bool gated(WebKitWebPage* page) {
  if (!config.gate) return false;
  auto it = pages.find(webkit_web_page_get_id(page));
  return it == pages.end() || !(it->second.popup || it->second.ungated);
}

// In constant time: the comparison tells nothing of where the two differ.
bool sameText(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

// The view's pass on a load it makes again (web_process_protocol.h): marks the
// page and is taken off the request whatever it holds.
void takePass(WebKitWebPage* page, SoupMessageHeaders* headers) {
  const char* pass = headers ? soup_message_headers_get_one(headers, wp::kPassHeader) : nullptr;
  if (!pass) return;
  std::string value = pass;
  soup_message_headers_remove(headers, wp::kPassHeader);
  if (config.gateSecret.empty()) return;
  PageState& state = pages[webkit_web_page_get_id(page)];
  if (sameText(value, "popup " + config.gateSecret)) state.popup = true;
  if (sameText(value, "ungated " + config.gateSecret)) state.ungated = true;
}

gboolean onSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  takePass(page, headers);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (!dest || std::strcmp(dest, "document") != 0) return FALSE;
  // The main frame's document request (a child frame's is an "iframe" one).
  awaitDocument(page);
  if (!gated(page)) return FALSE;
  const char* url = webkit_uri_request_get_uri(request);
  if (!url || mainFrameMayLoad(url)) return FALSE;
  // Never answer TRUE here: on a cross-site load that leaves an empty page in
  // place of the app's. A load of the private scheme stays on the machine and
  // the UI stops it, so the page stays as it was.
  const char* method = webkit_uri_request_get_http_method(request);
  GCharPtr target(g_uri_escape_string(url, nullptr, FALSE));
  GCharPtr verb(g_uri_escape_string(method ? method : "", nullptr, FALSE));
  std::string gate = config.gateScheme + ":gate?s=" + config.gateSecret + "&m=" + verb.get() + "&u=" + target.get();
  webkit_uri_request_set_uri(request, gate.c_str());
  return FALSE;
}

gboolean onPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, wp::kPopupMessage) == 0) {
    pages[webkit_web_page_get_id(page)].popup = true;
    return TRUE;
  }
  if (g_strcmp0(name, wp::kUngatedMessage) == 0) {
    pages[webkit_web_page_get_id(page)].ungated = true;
    return TRUE;
  }
  if (g_strcmp0(name, wp::kAwaitDocumentMessage) == 0) {
    awaitDocument(page);
    return TRUE;
  }
  if (g_strcmp0(name, wp::kOwnLoadMessage) == 0) {
    GVariant* p = webkit_user_message_get_parameters(message);
    const char* url = nullptr;
    if (p && g_variant_is_of_type(p, G_VARIANT_TYPE("(s)"))) g_variant_get(p, "(&s)", &url);
    pages[webkit_web_page_get_id(page)].ownLoad = url ? url : "";
    return TRUE;
  }
  return FALSE;
}

// A main-frame load starts (the page's URI becomes the provisional one before
// anything of it loads or commits). A web page meets the gate when its request
// goes out; anything else (an empty or inline document, data:, blob:) makes no
// request the gate could see, or none before the page is gone, so it is
// stopped here, unless it is the view's own load, and the view decides it as a
// main-frame navigation. Child frames are not held: they may load these.
//
// The engine keeps the stopped URI as the page's, and tells no change when the
// same URI starts again; putting the shown document's own URI back (a history
// entry replaced by itself) re-arms the hold. The view learns whether that
// worked: if not, it treats the next load of that URI as the main frame's.
void onPageURI(WebKitWebPage* page, GParamSpec*, gpointer) {
  awaitDocument(page);
  const char* uri = webkit_web_page_get_uri(page);
  if (!uri || !*uri || isWebPage(uri) || !gated(page)) return;
  // A page that shows no web page (a new window's first document) has nothing to keep.
  PageState& state = pages[webkit_web_page_get_id(page)];
  if (!state.showsWebPage) return;
  if (std::exchange(state.ownLoad, std::string()) == uri) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::string held = uri;
  bool armed = false;
  if (frame) {
    auto context = GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, ownWorld()));
    auto result = GRef<JSCValue>::adopt(jsc_context_evaluate(
        context.get(),
        "(() => { window.stop(); try { history.replaceState(history.state, ''); return true; }"
        " catch (e) { return false; } })()",
        -1));
    armed = result && jsc_value_is_boolean(result.get()) && jsc_value_to_boolean(result.get());
  }
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(wp::kHeldMessage, g_variant_new("(sb)", held.c_str(), armed)), nullptr, nullptr,
      nullptr);
}

void onPageGone(gpointer id, GObject*) {
  pages.erase(GPOINTER_TO_SIZE(id));
  documentArrived(GPOINTER_TO_SIZE(id));
}

void onPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  std::uint64_t id = webkit_web_page_get_id(page);
  pages.emplace(id, PageState{});
  g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(onPageMessage), nullptr);
  g_signal_connect(page, "notify::uri", G_CALLBACK(onPageURI), nullptr);
  g_object_weak_ref(G_OBJECT(page), onPageGone, GSIZE_TO_POINTER(id));
  awaitDocument(page);
}

// Defines a configurable property; takes over `value` (a new reference).
void define(JSCValue* object, const char* name, JSCValue* value) {
  auto owned = GRef<JSCValue>::adopt(value);
  jsc_value_object_define_property_data(object, name, JSC_VALUE_PROPERTY_CONFIGURABLE, owned.get());
}

struct DocumentOrigin {
  std::string protocol, host, port;
};

// The document's security origin as the engine holds it, read from the new
// window before any script of the page ran in it (so what is read is the
// engine's own). Not its URL: a document of the app's URL may be sandboxed (a
// CSP "sandbox" header), and an opaque origin ("null") speaks for no one. A
// property read, not a script: nothing to compile for every document.
std::optional<DocumentOrigin> originOf(JSCContext* context) {
  auto window = GRef<JSCValue>::adopt(jsc_context_get_global_object(context));
  auto value = GRef<JSCValue>::adopt(jsc_value_object_get_property(window.get(), "origin"));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_string(value.get()));
  UriPtr uri(text ? g_uri_parse(text.get(), G_URI_FLAGS_ENCODED, nullptr) : nullptr);
  if (!uri || !g_uri_get_host(uri.get())) return std::nullopt;
  DocumentOrigin out;
  std::string scheme = lower(g_uri_get_scheme(uri.get()));
  out.protocol = scheme + ":";
  out.host = lower(g_uri_get_host(uri.get()));
  int p = g_uri_get_port(uri.get());
  if (p >= 0 && p != defaultPort(scheme)) out.port = std::to_string(p);
  return out;
}

// A new top-frame document: give it its identity (and, when its origin is not
// opaque, its proof) before any script of it runs, and tell the view its serial.
void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (world != webkit_script_world_get_default() || !webkit_frame_is_main_frame(frame)) return;
  std::uint64_t id = webkit_web_page_get_id(page);
  documentArrived(id);
  std::uint64_t serial = ++pages[id].serial;
  pages[id].showsWebPage = isWebPage(webkit_frame_get_uri(frame));
  auto owner = GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  JSCContext* context = owner.get();
  std::optional<DocumentOrigin> origin = originOf(context);
  const PageState& state = pages[id];
  const std::string protocol = origin ? origin->protocol : "", host = origin ? origin->host : "",
                    port = origin ? origin->port : "";

  auto global = GRef<JSCValue>::adopt(jsc_context_get_global_object(context));
  JSCValue* info = jsc_value_new_object(context, nullptr, nullptr);
  define(info, "page", jsc_value_new_number(context, static_cast<double>(id)));
  define(info, "serial", jsc_value_new_number(context, static_cast<double>(serial)));
  define(info, "popup", jsc_value_new_boolean(context, state.popup));
  define(info, "protocol", jsc_value_new_string(context, protocol.c_str()));
  define(info, "host", jsc_value_new_string(context, host.c_str()));
  define(info, "port", jsc_value_new_string(context, port.c_str()));
  // A popup's page gets its proof too: its guard wraps nothing with it and
  // uses it only to tell what the page itself does.
  if (!config.senderKey.empty() && origin) {
    std::string text = wp::proofText(id, serial, protocol, host, port);
    GCharPtr proof(g_compute_hmac_for_string(G_CHECKSUM_SHA256,
                                             reinterpret_cast<const guchar*>(config.senderKey.data()),
                                             config.senderKey.size(), text.c_str(), static_cast<gssize>(text.size())));
    define(info, "proof", jsc_value_new_string(context, proof.get()));
  }
  define(global.get(), wp::kFrameProperty, info);

  webkit_web_page_send_message_to_view(page, webkit_user_message_new(wp::kDocumentMessage, g_variant_new("(tt)", id, serial)),
                                       nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, GVariant* data) {
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_VARDICT)) {
    config.senderKey = stringOf(data, "senderKey");
    config.gateSecret = stringOf(data, "gateSecret");
    config.gateScheme = stringOf(data, "gateScheme");
    config.signInStart = stringOf(data, "signInStart");
    config.signOut = stringOf(data, "signOut");
    std::string origin = stringOf(data, "origin");
    if (UriPtr uri{origin.empty() ? nullptr : g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr)}) {
      config.originScheme = lower(g_uri_get_scheme(uri.get()));
      config.originHost = lower(g_uri_get_host(uri.get()));
      config.originPort = g_uri_get_port(uri.get());
      config.gate = !config.gateScheme.empty() && !config.gateSecret.empty() && !config.originHost.empty();
    }
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
}
