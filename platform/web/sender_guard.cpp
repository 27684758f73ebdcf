#include "platform/web/sender_guard.h"

#include "base/crypto.h"

#include <stdexcept>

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

}  // namespace

SenderGuard::SenderGuard() : SenderGuard(randomHex(16), "velmiroSender" + randomHex(8)) {}

SenderGuard::SenderGuard(std::string secret, std::string probeName)
    : secret_(std::move(secret)), probeName_(std::move(probeName)) {}

std::string SenderGuard::script() const {
  // The secret and names are hex and ASCII letters: no escaping needed.
  return std::string("(() => {\n"
                     "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
                     "  const probe = handlers && handlers['") +
         probeName_ +
         "'];\n"
         "  if (!probe || window !== window.top) return;\n"
         "  const proto = Object.getPrototypeOf(probe);\n"
         "  const post = Function.prototype.call.bind(proto.postMessage);\n"
         "  const loc = location;\n"
         "  const secret = '" +
         secret_ +
         "';\n"
         "  const wrapped = {postMessage(body) { return post(this, {" +
         kEnvelopeKey +
         ": secret, body, protocol: loc.protocol, host: loc.hostname, port: loc.port}); }}.postMessage;\n"
         "  Object.defineProperty(proto, 'postMessage', {value: wrapped, writable: false, "
         "configurable: false, enumerable: true});\n"
         "})();";
}

SenderGuard::Opened SenderGuard::open(const nlohmann::json& posted) const {
  Opened untrusted{posted, FrameInfo{}};
  if (!posted.is_object()) return untrusted;
  auto key = posted.find(kEnvelopeKey);
  if (key == posted.end() || !key->is_string() || !equalInConstantTime(key->get<std::string>(), secret_)) {
    return untrusted;
  }
  // From here on the envelope was made by the guard script itself.
  auto field = [&](const char* name) -> std::string {
    auto it = posted.find(name);
    return it != posted.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string protocol = field("protocol");
  if (protocol.empty() || protocol.back() != ':') return untrusted;
  protocol.pop_back();
  int port = parsePort(field("port"));
  if (port < 0) return untrusted;
  auto body = posted.find("body");
  Opened opened;
  opened.body = body != posted.end() ? *body : nlohmann::json();
  opened.frameInfo.isMainFrame = true;
  opened.frameInfo.securityOrigin = {protocol, field("host"), port};
  return opened;
}

}  // namespace velmiro::platform
