// JSON as the engine's values: script results and message bodies in
// (JSCValue), arguments of asynchronous script functions out (GVariant).
#include "platform/web/webkit_internal.h"

namespace velmiro::platform::webkit {

using nlohmann::json;

json jsonOf(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nullptr;
  GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) return nullptr;
  json out = json::parse(text.get(), nullptr, /*allow_exceptions=*/false);
  return out.is_discarded() ? json() : out;
}

GVariant* variantOf(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean: return g_variant_new_boolean(value.get<bool>());
    case json::value_t::number_integer: return g_variant_new_int64(value.get<std::int64_t>());
    case json::value_t::number_unsigned: return g_variant_new_uint64(value.get<std::uint64_t>());
    case json::value_t::number_float: return g_variant_new_double(value.get<double>());
    case json::value_t::string: return g_variant_new_string(value.get_ref<const std::string&>().c_str());
    case json::value_t::array: {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
      for (const auto& item : value) g_variant_builder_add(&b, "v", variantOf(item));
      return g_variant_builder_end(&b);
    }
    case json::value_t::object: {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      for (const auto& [k, v] : value.items()) g_variant_builder_add(&b, "{sv}", k.c_str(), variantOf(v));
      return g_variant_builder_end(&b);
    }
    default: return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr);
  }
}

}  // namespace velmiro::platform::webkit
