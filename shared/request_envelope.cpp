#include "shared/request_envelope.h"

namespace velmiro::ComputerServiceContract {

std::optional<RequestEnvelope> checkRequestEnvelope(std::string_view bytes, const NameSet& allowed) {
  if (bytes.size() > requestLimit) return std::nullopt;
  // The envelope goes on as it came: its members are checked, the rest of it
  // is read by the same strict reader but not built.
  auto parsed = parseJsonMembers(bytes, {"version", "operation", "id", "params"});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  if (wholeNumberAt(*parsed, "version") != 1) return std::nullopt;
  auto operation = stringAt(*parsed, "operation");
  if (!operation || !allowed.contains(*operation)) return std::nullopt;
  auto id = stringAt(*parsed, "id");
  if (!id || id->empty() || id->size() > idLimit) return std::nullopt;
  if (!objectAt(*parsed, "params")) return std::nullopt;
  return RequestEnvelope{std::move(*id), std::move(*operation)};
}

Json errorEnvelope(const std::string& code, const std::string& id) {
  return {{"version", 1}, {"id", id}, {"error", {{"code", code}, {"message", code}}}};
}

}  // namespace velmiro::ComputerServiceContract
