// Test support: how a finished request failed.
#pragma once

#include <optional>

#include "base/task.h"
#include "platform/http/http_client.h"

namespace velmiro::platform {

// The kind of the HttpError the finished task failed with; none when it did
// not fail (any other error is let through).
template <class T>
std::optional<HttpError::Kind> failureKind(const TaskHandle<T>& handle) {
  try {
    handle.get();
  } catch (const HttpError& e) {
    return e.kind();
  }
  return std::nullopt;
}

}  // namespace velmiro::platform
