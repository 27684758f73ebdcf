#include "platform/http/http_client.h"

#include "base/ascii.h"

#include <cctype>
#include <charconv>

namespace velmiro::platform {

HttpResponse::~HttpResponse() = default;
HttpClient::~HttpClient() = default;

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& field : headers()) {
    if (asciiEqualsIgnoringCase(field.name, name)) return field.value;
  }
  return std::nullopt;
}

std::optional<std::string> HttpResponse::mimeType() const {
  auto contentType = header("Content-Type");
  if (!contentType) return std::nullopt;
  std::string_view type = trimOptionalWhitespace(std::string_view(*contentType).substr(0, contentType->find(';')));
  if (type.empty()) return std::nullopt;
  std::string lowered(type);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

std::optional<std::int64_t> HttpResponse::contentLength() const {
  auto text = header("Content-Length");
  if (!text) return std::nullopt;
  std::string_view digits = trimOptionalWhitespace(*text);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::vector<std::string> HttpResponse::setCookieFields() const {
  std::vector<std::string> fields;
  for (const auto& field : headers()) {
    if (asciiEqualsIgnoringCase(field.name, "Set-Cookie")) fields.push_back(field.value);
  }
  return fields;
}

}  // namespace velmiro::platform
