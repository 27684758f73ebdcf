// The request envelope as the host and the service check it before it goes on,
// and the error envelope both answer with.
//
// A request is at most requestLimit bytes of one JSON object with "version" the
// number 1, "operation" one of the allowed names, "id" a string of 1 to 64
// bytes and "params" an object. Anything else is answered "invalid_request"
// with the empty string as "id", by whichever of the two found it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shared/computer_service_contract.h"

namespace velmiro::ComputerServiceContract {

// The longest request "id", in bytes.
inline constexpr std::size_t idLimit = 64;

struct RequestEnvelope {
  std::string id;
  std::string operation;
};

// The envelope's "id" and "operation" when the bytes pass every check above
// with "operation" in `allowed`; none otherwise.
std::optional<RequestEnvelope> checkRequestEnvelope(std::string_view bytes, const NameSet& allowed);

// {"version": 1, "id": id, "error": {"code": code, "message": code}}.
Json errorEnvelope(const std::string& code, const std::string& id);

}  // namespace velmiro::ComputerServiceContract
