// Whether another client holds the keyboard, as a test sets it.
#pragma once

#include <functional>

#include "platform/input/input.h"

namespace velmiro::platform::input {

class FakeInput final : public Input {
 public:
  bool secure = false;
  int secureQueries = 0;
  bool secureInputEnabled() override {
    ++secureQueries;
    return secure;
  }
  // Whether a client holds the keyboard or pointer, asked each time.
  std::function<bool()> grabbed;
  bool inputGrabbed() override { return grabbed && grabbed(); }
};

}  // namespace velmiro::platform::input
