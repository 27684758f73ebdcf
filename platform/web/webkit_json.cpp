// JSON as the engine's values: script results and message bodies in
// (JSCValue), arguments of asynchronous script functions out (GVariant).
#include "platform/web/webkit_internal.h"

#include "base/ascii.h"

namespace velmiro::platform::webkit {
namespace {

// The UTF-16 code unit of a "\uXXXX" escape at `at` (the backslash), or -1.
int escapedUnit(const std::string& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int d = hexDigit(text[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// The engine writes a lone surrogate of a string as its escape, which no JSON
// reader takes as text: each becomes the replacement character, so one stray
// code unit does not cost the whole value.
void replaceLoneSurrogates(std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    int unit = escapedUnit(text, i);
    if (unit < 0) {
      ++i;  // another escape ("\\" among them): its second character is no escape
      continue;
    }
    bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      int next = escapedUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (high || low) text.replace(i + 2, 4, "fffd");
    i += 5;
  }
}

// Reads a posted value in the engine's own context (no page script runs
// there): the envelope's fields only when each is small, and the body's length
// by walking it, stopping once it is past the limit. Every value counts no
// more characters than its JSON takes (an undefined member none), so the
// count never exceeds the real length.
constexpr const char* kReadPosted = R"((function (m, limit) {
  const measure = (root) => {
    let total = 0;
    const stack = [root];
    while (stack.length && total <= limit) {
      const v = stack.pop();
      switch (typeof v) {
        case 'string': total += v.length + 2; continue;
        case 'number': total += Number.isFinite(v) ? String(v).length : 4; continue;
        case 'boolean': total += v ? 4 : 5; continue;
        case 'object': break;
        default: total += 4; continue;  // in an array: null
      }
      if (v === null) { total += 4; continue; }
      if (v instanceof String) { total += v.length + 2; continue; }
      if (v instanceof Number || v instanceof Boolean) { total += 1; continue; }
      if (ArrayBuffer.isView(v)) { total += 2 + v.length; continue; }
      total += 2;
      if (Array.isArray(v)) {
        total += Math.max(0, v.length - 1);
        for (let i = v.length - 1; i >= 0 && total <= limit; --i) stack.push(v[i]);
        continue;
      }
      let members = 0;
      for (const k in v) {
        if (!Object.prototype.hasOwnProperty.call(v, k) || v[k] === undefined) continue;
        total += k.length + 3 + (members++ ? 1 : 0);
        stack.push(v[k]);
        if (total > limit) break;
      }
    }
    return Math.min(total, limit + 1);
  };
  const short = (s, n) => typeof s === 'string' && s.length <= n;
  const whole = (n) => typeof n === 'number' && Number.isSafeInteger(n) && n >= 0;
  if (m !== null && typeof m === 'object' && !Array.isArray(m) && short(m.__velmiroSender, 256) &&
      whole(m.page) && whole(m.serial) && short(m.protocol, 64) && short(m.host, 512) && short(m.port, 16)) {
    const envelope = {__velmiroSender: m.__velmiroSender, page: m.page, serial: m.serial, protocol: m.protocol,
                      host: m.host, port: m.port};
    return JSON.stringify({envelope, body: measure(m.body), whole: measure(m)});
  }
  return JSON.stringify({whole: measure(m)});
}))";

}  // namespace

Json jsonOf(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nullptr;
  GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) return nullptr;
  std::string written = text.get();
  replaceLoneSurrogates(written);
  Json out = Json::parse(written, nullptr, /*allow_exceptions=*/false);
  return out.is_discarded() ? Json() : out;
}

PostedMessage readPosted(JSCValue* value, std::size_t limit) {
  PostedMessage out;
  out.length = out.bodyLength = limit + 1;  // unread: too long
  if (!value) return out;
  JSCContext* context = jsc_value_get_context(value);
  // The reader is made once per context and kept on it.
  auto* reader = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), "velmiro-read-posted"));
  if (!reader) {
    reader = jsc_context_evaluate(context, kReadPosted, -1);
    if (!reader || !jsc_value_is_function(reader)) {
      if (reader) g_object_unref(reader);
      return out;
    }
    g_object_set_data_full(G_OBJECT(context), "velmiro-read-posted", reader, g_object_unref);
  }
  auto result = GRef<JSCValue>::adopt(jsc_value_function_call(reader, JSC_TYPE_VALUE, value, G_TYPE_DOUBLE,
                                                               static_cast<double>(limit), G_TYPE_NONE));
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (!result || !jsc_value_is_string(result.get())) return out;
  GCharPtr text(jsc_value_to_string(result.get()));
  Json read = Json::parse(text ? text.get() : "", nullptr, /*allow_exceptions=*/false);
  auto length = [&](const char* name) -> std::optional<std::size_t> {
    auto it = read.is_object() ? read.find(name) : read.end();
    if (it == read.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::size_t>();
  };
  auto whole = length("whole");
  if (!whole) return out;
  out.length = *whole;
  out.bodyLength = *whole;
  auto body = length("body");
  if (body && read.contains("envelope") && read["envelope"].is_object()) {
    out.envelope = read["envelope"];
    out.bodyLength = *body;
  }
  return out;
}

GVariant* variantOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return g_variant_new_boolean(value.get<bool>());
    case Json::value_t::number_integer: return g_variant_new_int64(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return g_variant_new_uint64(value.get<std::uint64_t>());
    case Json::value_t::number_float: return g_variant_new_double(value.get<double>());
    case Json::value_t::string: return g_variant_new_string(value.get_ref<const std::string&>().c_str());
    case Json::value_t::array: {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
      for (const auto& item : value) g_variant_builder_add(&b, "v", variantOf(item));
      return g_variant_builder_end(&b);
    }
    case Json::value_t::object: {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      for (const auto& [k, v] : value.items()) g_variant_builder_add(&b, "{sv}", k.c_str(), variantOf(v));
      return g_variant_builder_end(&b);
    }
    default: return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr);
  }
}

}  // namespace velmiro::platform::webkit
