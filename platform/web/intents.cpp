#include "platform/web/intents.h"

#include <algorithm>
#include <iterator>

namespace velmiro::platform {

bool IntentStore::knownKind(const std::string& kind) {
  static const char* kinds[] = {"link", "form", "open", "getUserMedia", "alert", "confirm", "prompt"};
  return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

bool IntentStore::sameURL(const std::string& a, const std::string& b) {
  return a == b || a + "/" == b || b + "/" == a;
}

bool IntentStore::add(const SecurityOrigin& origin, const Json& body, std::int64_t now) {
  if (!body.is_object()) return false;
  auto kind = body.find("intent");
  auto facts = body.find("facts");
  if (kind == body.end() || !kind->is_string() || facts == body.end() || !facts->is_object()) return false;
  std::string k = kind->get<std::string>();
  if (!knownKind(k)) return false;
  if (auto url = facts->find("url"); url != facts->end() && !url->is_string()) return false;
  pending_[k] = Intent{k, *facts, origin, now};
  return true;
}

std::optional<IntentStore::Intent> IntentStore::take(const std::string& kind, const std::optional<std::string>& url,
                                                     std::int64_t now, bool keep) {
  auto it = pending_.find(kind);
  if (it == pending_.end()) return std::nullopt;
  if (now - it->second.at > lifetimeUs(kind) || now < it->second.at) {
    pending_.erase(it);
    return std::nullopt;
  }
  if (url) {
    auto named = it->second.facts.find("url");
    if (named == it->second.facts.end() || !named->is_string()) return std::nullopt;
    const auto& text = named->get_ref<const std::string&>();
    // A form's request carries its fields in the query (a GET) or none at all.
    auto stem = [&](const std::string& u) { return kind == "form" ? u.substr(0, u.find_first_of("?#")) : u; };
    if (url->empty() ? !text.empty() : (text.empty() || !sameURL(stem(text), stem(*url)))) return std::nullopt;
  }
  Intent out = it->second;
  if (!keep) pending_.erase(it);
  return out;
}

}  // namespace velmiro::platform
