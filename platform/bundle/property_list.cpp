#include "platform/bundle/property_list.h"

#include <glib.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/glib_ptr.h"

namespace velmiro::platform {

const PlistValue* findKey(const PlistDict& dict, std::string_view key) {
  for (const auto& [name, value] : dict) {
    if (name == key) return &value;
  }
  return nullptr;
}

const PlistValue* PlistValue::find(std::string_view key) const {
  const PlistDict* dict = get<PlistDict>();
  return dict ? findKey(*dict, key) : nullptr;
}

namespace {

// One open element of the document. Containers collect their children; text
// elements collect their characters.
struct Frame {
  std::string element;
  PlistArray array;            // children of "array"
  PlistDict dict;              // children of "dict"
  std::optional<std::string> pendingKey;  // "dict": a key still waiting for its value
  std::string text;            // characters of a text element
  std::optional<PlistValue> rootValue;  // "plist": its single value
};

struct Reader {
  std::vector<Frame> stack;
  std::optional<PlistValue> result;
  bool sawPlist = false;
};

void fail(GError** error, const std::string& message) {
  g_set_error_literal(error, g_markup_error_quark(), G_MARKUP_ERROR_INVALID_CONTENT,
                      message.c_str());
}

bool isTextElement(std::string_view name) {
  return name == "key" || name == "string" || name == "integer" || name == "real" ||
         name == "data" || name == "date";
}

bool isValueElement(std::string_view name) {
  return name == "dict" || name == "array" || name == "string" || name == "integer" ||
         name == "real" || name == "true" || name == "false" || name == "data" || name == "date";
}

bool isBlank(const char* text, gsize length) {
  for (gsize i = 0; i < length; ++i) {
    if (!g_ascii_isspace(text[i])) return false;
  }
  return true;
}

// Hands a finished value to the element that holds it.
bool deliver(Reader& reader, PlistValue value, GError** error) {
  Frame& parent = reader.stack.back();
  if (parent.element == "plist") {
    if (parent.rootValue) return fail(error, "a plist holds more than one value"), false;
    parent.rootValue = std::move(value);
  } else if (parent.element == "array") {
    parent.array.push_back(std::move(value));
  } else if (parent.element == "dict") {
    if (!parent.pendingKey) return fail(error, "a dict value has no key before it"), false;
    parent.dict.emplace_back(std::move(*parent.pendingKey), std::move(value));
    parent.pendingKey.reset();
  } else {
    return fail(error, "a value inside <" + parent.element + ">"), false;
  }
  return true;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::string trimmed(text);
  g_strstrip(trimmed.data());
  trimmed.resize(std::char_traits<char>::length(trimmed.c_str()));
  if (trimmed.empty()) return std::nullopt;
  gint64 value = 0;
  GErrorSlot error;
  if (!g_ascii_string_to_signed(trimmed.c_str(), 10, G_MININT64, G_MAXINT64, &value, error.out())) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parseReal(std::string_view text) {
  std::string trimmed(text);
  g_strstrip(trimmed.data());
  trimmed.resize(std::char_traits<char>::length(trimmed.c_str()));
  if (trimmed.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double value = g_ascii_strtod(trimmed.c_str(), &end);
  if (end != trimmed.c_str() + trimmed.size() || errno == ERANGE || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<PlistData> parseData(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (g_ascii_isspace(c)) continue;
    if (!g_ascii_isalnum(c) && c != '+' && c != '/' && c != '=') return std::nullopt;
    compact.push_back(c);
  }
  if (compact.size() % 4 != 0) return std::nullopt;
  gsize length = 0;
  GOwned<guchar, g_free> decoded(g_base64_decode(compact.c_str(), &length));
  return PlistData{std::vector<std::uint8_t>(decoded.get(), decoded.get() + length)};
}

void onStart(GMarkupParseContext*, const gchar* name, const gchar**, const gchar**,
             gpointer userData, GError** error) {
  Reader& reader = *static_cast<Reader*>(userData);
  std::string element = name;
  if (reader.stack.empty()) {
    if (element != "plist") return fail(error, "the document element is <" + element + ">, not <plist>");
    if (reader.sawPlist) return fail(error, "more than one <plist> element");
    reader.sawPlist = true;
    reader.stack.push_back(Frame{element});
    return;
  }
  Frame& parent = reader.stack.back();
  if (isTextElement(parent.element) || parent.element == "true" || parent.element == "false") {
    return fail(error, "<" + element + "> inside <" + parent.element + ">");
  }
  if (element == "key") {
    if (parent.element != "dict") return fail(error, "<key> outside a dict");
    if (parent.pendingKey) return fail(error, "two keys in a row in a dict");
  } else if (!isValueElement(element)) {
    return fail(error, "unknown element <" + element + ">");
  } else if (parent.element == "dict" && !parent.pendingKey) {
    return fail(error, "a dict value has no key before it");
  }
  reader.stack.push_back(Frame{element});
}

void onEnd(GMarkupParseContext*, const gchar*, gpointer userData, GError** error) {
  Reader& reader = *static_cast<Reader*>(userData);
  Frame frame = std::move(reader.stack.back());
  reader.stack.pop_back();
  const std::string& element = frame.element;

  if (element == "plist") {
    if (!frame.rootValue) return fail(error, "an empty <plist>");
    reader.result = std::move(frame.rootValue);
    return;
  }
  if (element == "key") {
    Frame& dict = reader.stack.back();
    for (const auto& entry : dict.dict) {
      if (entry.first == frame.text) return fail(error, "the key \"" + frame.text + "\" appears twice");
    }
    dict.pendingKey = std::move(frame.text);
    return;
  }
  if (element == "dict" && frame.pendingKey) {
    return fail(error, "the key \"" + *frame.pendingKey + "\" has no value");
  }

  PlistValue value;
  if (element == "dict") {
    value = PlistValue(std::move(frame.dict));
  } else if (element == "array") {
    value = PlistValue(std::move(frame.array));
  } else if (element == "string") {
    value = PlistValue(std::move(frame.text));
  } else if (element == "true" || element == "false") {
    value = PlistValue(element == "true");
  } else if (element == "integer") {
    std::optional<std::int64_t> number = parseInteger(frame.text);
    if (!number) return fail(error, "not an integer: \"" + frame.text + "\"");
    value = PlistValue(*number);
  } else if (element == "real") {
    std::optional<double> number = parseReal(frame.text);
    if (!number) return fail(error, "not a real number: \"" + frame.text + "\"");
    value = PlistValue(*number);
  } else if (element == "data") {
    std::optional<PlistData> data = parseData(frame.text);
    if (!data) return fail(error, "not base64 data");
    value = PlistValue(std::move(*data));
  } else if (element == "date") {
    value = PlistValue(PlistDate{std::move(frame.text)});
  }
  deliver(reader, std::move(value), error);
}

void onText(GMarkupParseContext*, const gchar* text, gsize length, gpointer userData,
            GError** error) {
  Reader& reader = *static_cast<Reader*>(userData);
  if (reader.stack.empty() || !isTextElement(reader.stack.back().element)) {
    if (!isBlank(text, length)) fail(error, "text outside a text element");
    return;
  }
  reader.stack.back().text.append(text, length);
}

}  // namespace

PlistValue parsePropertyList(std::string_view xml) {
  static const GMarkupParser parser = {onStart, onEnd, onText, nullptr, nullptr};
  Reader reader;
  GOwned<GMarkupParseContext, g_markup_parse_context_free> context(
      g_markup_parse_context_new(&parser, G_MARKUP_PREFIX_ERROR_POSITION, &reader, nullptr));
  GErrorSlot error;
  bool ok = g_markup_parse_context_parse(context.get(), xml.data(), static_cast<gssize>(xml.size()),
                                         error.out()) &&
            g_markup_parse_context_end_parse(context.get(), error.out());
  if (!ok) throw PropertyListError("not a valid property list: " + (error ? error.message() : "unknown error"));
  if (!reader.result) throw PropertyListError("not a valid property list: no <plist> element");
  return std::move(*reader.result);
}

PlistValue readPropertyListFile(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  GErrorSlot error;
  if (!g_file_get_contents(path.c_str(), &contents, &length, error.out())) {
    throw PropertyListReadError(error.message());
  }
  GCharPtr owned(contents);
  return parsePropertyList(std::string_view(contents, length));
}

}  // namespace velmiro::platform
