// A pasteboard in memory, for tests.
#pragma once

#include <optional>
#include <string>

#include "platform/pasteboard/pasteboard.h"

namespace velmiro::platform {

class FakePasteboard final : public Pasteboard {
 public:
  void clearContents() override {
    text.reset();
    ++clears;
  }
  void setString(const std::string& t) override { text = t; }
  std::optional<std::string> text;
  int clears = 0;
};

}  // namespace velmiro::platform
