// The one connect attempt the coordinator tracks: started by the native connect
// button (the page is asked to connect) or announced by the page itself.
#pragma once

#include <optional>
#include <string>

#include "base/uuid.h"

namespace velmiro {

struct TandemryAttemptState {
  // Renewed by startPage() and cancel(); compared after an asynchronous step to
  // learn whether the attempt was replaced or cancelled meanwhile.
  Uuid generation = Uuid::random();
  std::optional<std::string> attemptID;
  bool pagePending = false;

  struct Cancelled {
    std::optional<std::string> attemptID;
    bool notifyPage = false;
  };

  bool isPending() const { return pagePending || attemptID.has_value(); }
  Uuid startPage() {
    generation = Uuid::random();
    pagePending = true;
    return generation;
  }
  void began(std::string id) { attemptID = std::move(id); }
  void completed() {
    attemptID.reset();
    pagePending = false;
  }
  void cancelled(const std::string& id) {
    if (attemptID && *attemptID == id) completed();
  }
  Cancelled cancel() {
    Cancelled out{attemptID, attemptID.has_value() || pagePending};
    generation = Uuid::random();
    completed();
    return out;
  }
};

}  // namespace velmiro
