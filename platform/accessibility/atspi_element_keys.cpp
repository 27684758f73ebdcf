// What typing needs of an element: the toolkit of its app, and a text's
// selection and character count.
#include "platform/accessibility/atspi_element.h"
#include "platform/accessibility/ax_names.h"

namespace velmiro::platform::accessibility::atspi {

std::optional<Toolkit> AtspiElement::toolkit() {
  if (!node_.app) return std::nullopt;
  return node_.app->toolkit;
}

std::optional<std::int32_t> AtspiElement::intProperty(const char* interface, const char* name) {
  return atspi::intProperty(*sendNow(getProperty(interface, name)));
}

// The selection as (start, length), else the caret as (caret, 0); the number
// of characters.
AxResult<Value> AtspiElement::textAttribute(const std::string& attribute) {
  if (!hasInterface(ATSPI_DBUS_INTERFACE_TEXT)) return {AxError::attributeUnsupported, {}};
  if (attribute == kAttrNumberOfCharacters) {
    auto count = intProperty(ATSPI_DBUS_INTERFACE_TEXT, "CharacterCount");
    if (!count) return {AxError::noValue, {}};
    return ok(Value(static_cast<std::int64_t>(*count)));
  }
  auto selection = sendNow({ATSPI_DBUS_INTERFACE_TEXT, "GetSelection", g_variant_new("(i)", 0), "(ii)"});
  if (selection->value) {
    gint32 start = 0, end = 0;
    g_variant_get(selection->value.get(), "(ii)", &start, &end);
    if (start >= 0 && end > start) return ok(Value(GeometryValue(TextRange{start, end - start})));
  }
  auto caret = intProperty(ATSPI_DBUS_INTERFACE_TEXT, "CaretOffset");
  if (!caret || *caret < 0) return {AxError::noValue, {}};
  return ok(Value(GeometryValue(TextRange{*caret, 0})));
}

}  // namespace velmiro::platform::accessibility::atspi
