// Test support: reaches the lower half of the connection client directly, for
// the limits that the request queue in front of it never lets a caller reach
// (TandemryClient names this struct its friend).
#pragma once

#include <string>

#include "base/json.h"

#include "app/connection/tandemry_client.h"
#include "base/task.h"

namespace velmiro {

struct TandemryClientTestAccess {
  static Task<Json> performEnvelope(TandemryClient& c, std::string op, Json p) {
    return c.performEnvelope(std::move(op), std::move(p));
  }
};

}  // namespace velmiro
