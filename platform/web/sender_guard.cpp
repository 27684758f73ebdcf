#include "platform/web/sender_guard.h"

#include <glib.h>

#include <stdexcept>

#include "base/crypto.h"
#include "base/glib_ptr.h"
#include "platform/web/web_process_protocol.h"

namespace velmiro::platform {
namespace {

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (!tryFillSecureRandom(raw.data(), raw.size())) {
    throw std::runtime_error("secure random source unavailable");
  }
  return hexEncode(raw);
}

bool equalInConstantTime(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// "" (the default port) gives 0; anything but 1 to 5 digits in 1..65535 gives -1.
int parsePort(const std::string& text) {
  if (text.empty()) return 0;
  if (text.size() > 5) return -1;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535 ? port : -1;
}

// A page id or serial: a whole number the extension wrote (JSON numbers of
// JavaScript arrive as integers or as doubles with no fraction).
std::optional<std::uint64_t> wholeNumber(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    return v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (d >= 0 && d < 9007199254740992.0 && d == static_cast<double>(static_cast<std::uint64_t>(d))) {
      return static_cast<std::uint64_t>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

SenderGuard::SenderGuard() : SenderGuard(randomHex(32), "velmiroSender" + randomHex(8)) {}

SenderGuard::SenderGuard(std::string key, std::string probeName)
    : key_(std::move(key)), probeName_(std::move(probeName)) {}

std::string SenderGuard::proof(const std::string& key, std::uint64_t page, std::uint64_t serial,
                               const std::string& protocol, const std::string& host, const std::string& port) {
  std::string text = webprocess::proofText(page, serial, protocol, host, port);
  return takeString(g_compute_hmac_for_string(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()),
                                              key.size(), text.c_str(), static_cast<gssize>(text.size())));
}

std::string SenderGuard::script() const {
  // The names are ASCII letters and digits: no escaping needed. The script holds
  // no secret; the proof arrives from the extension on the window.
  return std::string(
             "(() => {\n"
             "  if (window !== window.top) return;\n"
             // A second run in the same global (document.open) stops here, before it
             // reads or calls anything the page may have replaced.
             "  if ('") +
         webprocess::kGuardedProperty +
         "' in window) return;\n"
         "  Object.defineProperty(window, '" +
         webprocess::kGuardedProperty +
         "', {value: true});\n"
         "  const frame = window." +
         webprocess::kFrameProperty +
         ";\n"
         "  delete window." +
         webprocess::kFrameProperty +
         ";\n"
         "  if (!frame) return;\n"
         // In a popup's page no app script acts and no message is proven; the
         // page's own intents are still told (it may open popups of its own).
         "  if (frame.popup) Object.defineProperty(window, '" +
         webprocess::kBareProperty +
         "', {value: true});\n"
         "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
         "  const probe = handlers && handlers['" +
         probeName_ +
         "'];\n"
         "  if (!probe || typeof frame.proof !== 'string') return;\n"
         "  const proof = frame.proof, page = frame.page, serial = frame.serial;\n"
         "  const protocol = frame.protocol, host = frame.host, port = frame.port;\n"
         "  const proto = Object.getPrototypeOf(probe);\n"
         "  const post = Function.prototype.call.bind(proto.postMessage);\n"
         "  if (!frame.popup) {\n"
         "    const wrapped = {postMessage(body) { return post(this, {" +
         kEnvelopeKey +
         ": proof, page, serial, protocol, host, port, body}); }}.postMessage;\n"
         "    Object.defineProperty(proto, 'postMessage', {value: wrapped, writable: false, "
         "configurable: false, enumerable: true});\n"
         "  }\n"
         // What the top document itself does, told just before the engine asks the
         // UI about it: the UI matches its navigation, window, media and panel
         // requests against these.
         "  const report = (kind, facts) => { try { post(probe, {" +
         kEnvelopeKey +
         ": proof, page, serial, protocol, host, port, body: {intent: kind, facts}}); } catch (e) {} };\n"
         "  const apply = Reflect.apply, str = String, UrlType = URL;\n"
         "  const closest = Element.prototype.closest, ElementType = Element;\n"
         "  const resolve = (u) => { try { return new UrlType(str(u), document.baseURI).href; } catch (e) { return ''; } };\n"
         "  addEventListener('click', (event) => {\n"
         "    let t = event.target;\n"
         "    if (!(t instanceof ElementType)) t = t && t.parentElement;\n"
         "    const link = t ? apply(closest, t, ['a[href],area[href]']) : null;\n"
         "    if (link) report('link', {url: resolve(link.getAttribute('href')), target: str(link.target || ''),"
         " download: link.hasAttribute('download')});\n"
         "  }, true);\n"
         "  addEventListener('submit', (event) => {\n"
         "    const form = event.target, by = event.submitter;\n"
         "    const action = by && by.hasAttribute && by.hasAttribute('formaction') ? by.formAction : form.action;\n"
         "    const method = by && by.hasAttribute && by.hasAttribute('formmethod') ? by.formMethod : form.method;\n"
         "    const target = by && by.hasAttribute && by.hasAttribute('formtarget') ? by.formTarget : form.target;\n"
         "    report('form', {url: resolve(action), method: str(method || 'get').toUpperCase(), target: str(target || '')});\n"
         "  }, true);\n"
         "  const wrap = (owner, name, facts) => {\n"
         "    const original = owner && owner[name];\n"
         "    if (typeof original !== 'function') return;\n"
         "    owner[name] = {[name](...args) { report(name, facts(args)); return apply(original, this, args); }}[name];\n"
         "  };\n"
         "  wrap(window, 'open', (a) => ({url: a.length && a[0] !== undefined && str(a[0]) !== '' ? resolve(a[0]) : '',"
         " target: a.length > 1 && a[1] !== undefined ? str(a[1]) : ''}));\n"
         "  wrap(window, 'alert', () => ({}));\n"
         "  wrap(window, 'confirm', () => ({}));\n"
         "  wrap(window, 'prompt', () => ({}));\n"
         "  if (window.MediaDevices) wrap(MediaDevices.prototype, 'getUserMedia', (a) => ({audio: !!(a[0] && a[0].audio),"
         " video: !!(a[0] && a[0].video)}));\n"
         "})();";
}

SenderGuard::Opened SenderGuard::open(const Json& posted,
                                      const std::function<bool(std::uint64_t, std::uint64_t)>& current) const {
  Opened untrusted{posted, FrameInfo{}, std::nullopt, 0};
  if (!posted.is_object() || key_.empty()) return untrusted;
  auto key = posted.find(kEnvelopeKey);
  if (key == posted.end() || !key->is_string()) return untrusted;
  auto field = [&](const char* name) -> std::optional<std::string> {
    auto it = posted.find(name);
    if (it == posted.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto protocol = field("protocol"), host = field("host"), port = field("port");
  auto pageIt = posted.find("page"), serialIt = posted.find("serial");
  if (!protocol || !host || !port || pageIt == posted.end() || serialIt == posted.end()) return untrusted;
  auto page = wholeNumber(*pageIt), serial = wholeNumber(*serialIt);
  if (!page || !serial) return untrusted;
  if (!equalInConstantTime(key->get<std::string>(), proof(key_, *page, *serial, *protocol, *host, *port))) {
    return untrusted;
  }
  // From here on the values were given by the extension to that document.
  if (current && !current(*page, *serial)) return untrusted;
  std::string scheme = *protocol;
  if (scheme.empty() || scheme.back() != ':') return untrusted;
  scheme.pop_back();
  int portNumber = parsePort(*port);
  if (portNumber < 0) return untrusted;
  auto body = posted.find("body");
  Opened opened;
  opened.body = body != posted.end() ? *body : Json();
  opened.frameInfo.isMainFrame = true;
  opened.frameInfo.securityOrigin = {scheme, *host, portNumber};
  opened.page = *page;
  opened.serial = *serial;
  return opened;
}

}  // namespace velmiro::platform
