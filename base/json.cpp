#include "base/json.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "base/unicode.h"

namespace velmiro {

namespace {

// Whether the arrays and objects of a text nest at most kJsonMaxDepth deep.
// Counted before parsing, on the raw bytes (brackets inside strings do not
// count), so that a hostile text is refused before anything walks it
// recursively: destroying, copying or writing a value 32,000 levels deep
// overflows the stack.
bool nestingWithinLimit(std::string_view bytes) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonMaxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// The checks of ours that come before nlohmann's reader.
bool admissible(std::string_view bytes) {
  // nlohmann's reader takes a NUL byte for the end of the input, so "{}\0junk"
  // would pass. A NUL is never valid in JSON text (not even inside a string).
  if (bytes.find('\0') != std::string_view::npos) return false;
  // nlohmann skips a leading UTF-8 byte order mark; the peers that read the
  // same bytes after us (the runtime reads lines) do not, so a text we accept
  // must carry none.
  if (bytes.substr(0, 3) == "\xef\xbb\xbf") return false;
  return nestingWithinLimit(bytes);
}

// nlohmann's events for one text, keeping the wanted members of the
// top-level object. Every event is accepted but a parse error: the reader's
// own checks decide, as they do for the value parseJson builds.
class MemberReader {
 public:
  using Number = Json::number_integer_t;
  using Unsigned = Json::number_unsigned_t;
  using Float = Json::number_float_t;

  explicit MemberReader(std::initializer_list<std::string_view> keys) : keys_(keys) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(Number value) { return scalar(value); }
  bool number_unsigned(Unsigned value) { return scalar(value); }
  bool number_float(Float value, const Json::string_t&) { return scalar(value); }
  bool string(Json::string_t& value) { return scalar(std::move(value)); }
  bool binary(Json::binary_t&) { return scalar(nullptr); }  // never in JSON text
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& key) {
    if (depth_ == 1) {
      wanted_ = false;
      for (std::string_view k : keys_) wanted_ = wanted_ || k == key;
      if (wanted_) key_ = std::move(key);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool isObject() const { return isObject_; }
  Json take() { return std::move(members_); }

 private:
  // Built only when kept: a string value is a heap allocation.
  template <typename T>
  bool scalar(T&& value) {
    if (depth_ == 1 && wanted_) members_[key_] = Json(std::forward<T>(value));
    return true;
  }
  bool open(Json empty) {
    if (depth_ == 0) {
      isObject_ = empty.is_object();
    } else if (depth_ == 1 && wanted_) {
      members_[key_] = std::move(empty);
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::initializer_list<std::string_view> keys_;
  std::size_t depth_ = 0;
  bool isObject_ = false;
  bool wanted_ = false;
  std::string key_;
  Json members_ = Json::object();
};

}  // namespace

std::optional<Json> parseJsonMembers(std::string_view bytes, std::initializer_list<std::string_view> keys) {
  if (!admissible(bytes)) return std::nullopt;
  MemberReader reader(keys);
  try {
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!reader.isObject()) return std::nullopt;
  return reader.take();
}

std::optional<Json> parseJson(std::string_view bytes) {
  if (!admissible(bytes)) return std::nullopt;
  try {
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false,
                             /*ignore_comments=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// 2^63 as a double: the first value past int64_t's range.
constexpr double kTwo63 = 9223372036854775808.0;

}  // namespace

std::optional<std::string> asString(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<bool> asBool(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

std::optional<std::int64_t> asInteger(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::int64_t> asWholeNumber(const Json& v) {
  if (auto i = asInteger(v)) return i;
  if (!v.is_number_float()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d) || std::trunc(d) != d || d < -kTwo63 || d >= kTwo63) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

std::optional<double> asNumber(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

std::optional<std::map<std::string, std::string>> asStringMap(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [key, item] : v.items()) {
    if (!item.is_string()) return std::nullopt;
    out.emplace(key, item.get<std::string>());
  }
  return out;
}

namespace {

// The member `key` of `o` read by `read`; none when there is no such member.
template <auto read>
auto readAt(const Json& o, std::string_view key) -> decltype(read(o)) {
  const Json* m = member(o, key);
  return m ? read(*m) : std::nullopt;
}

}  // namespace

std::optional<std::string> stringAt(const Json& o, std::string_view key) { return readAt<asString>(o, key); }
std::optional<bool> boolAt(const Json& o, std::string_view key) { return readAt<asBool>(o, key); }
std::optional<std::int64_t> integerAt(const Json& o, std::string_view key) { return readAt<asInteger>(o, key); }
std::optional<std::int64_t> wholeNumberAt(const Json& o, std::string_view key) {
  return readAt<asWholeNumber>(o, key);
}
std::optional<double> numberAt(const Json& o, std::string_view key) { return readAt<asNumber>(o, key); }
std::optional<std::map<std::string, std::string>> stringMapAt(const Json& o, std::string_view key) {
  return readAt<asStringMap>(o, key);
}
const Json* objectAt(const Json& o, std::string_view key) {
  const Json* m = member(o, key);
  return m && m->is_object() ? m : nullptr;
}
const Json* arrayAt(const Json& o, std::string_view key) {
  const Json* m = member(o, key);
  return m && m->is_array() ? m : nullptr;
}

namespace {

bool writeString(std::string& out, const std::string& s, const JsonWriteOptions& options) {
  if (!isValidUtf8(s)) return false;
  static const char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  // Runs of bytes that need no escape are copied whole (a base64 image is
  // tens of kilobytes of them).
  std::size_t plain = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !options.escapeSlash)) continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s, plain, s.size() - plain);
  out += '"';
  return true;
}

// Shortest digits that read back to the same double, laid out as C's %.17g
// lays them out: plain decimals for exponents -5 < e < 17, otherwise
// d.ddde+XX; no trailing ".0" on whole values.
bool writeDouble(std::string& out, double d) {
  if (!std::isfinite(d)) return false;
  char buffer[40];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  if (ec != std::errc()) return false;
  std::string_view sci(buffer, static_cast<size_t>(end - buffer));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp = sci.substr(e + 1);
  std::from_chars(exp.data() + (exp.front() == '+' ? 1 : 0), exp.data() + exp.size(), exponent);

  if (negative) out += '-';
  if (exponent < -4 || exponent >= 17) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    int a = exponent < 0 ? -exponent : exponent;
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    size_t whole = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
  }
  return true;
}

bool write(std::string& out, const Json& v, const JsonWriteOptions& options) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return true;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return true;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return true;
    case Json::value_t::number_float: return writeDouble(out, v.get<double>());
    case Json::value_t::string: return writeString(out, v.get_ref<const std::string&>(), options);
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : v) {
        if (!first) out += ',';
        first = false;
        if (!write(out, item, options)) return false;
      }
      out += ']';
      return true;
    }
    case Json::value_t::object: {
      // nlohmann::json keeps members in a std::map<std::string>, whose order
      // is byte order: the order written.
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (!writeString(out, key, options)) return false;
        out += ':';
        if (!write(out, item, options)) return false;
      }
      out += '}';
      return true;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return false;
  }
  return false;
}

}  // namespace

std::optional<std::string> writeJson(const Json& value, JsonWriteOptions options) {
  std::string out;
  if (!write(out, value, options)) return std::nullopt;
  return out;
}

}  // namespace velmiro
