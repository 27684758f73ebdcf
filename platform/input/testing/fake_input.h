// Whether another client holds the keyboard, as a test sets it.
#pragma once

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
};

}  // namespace velmiro::platform::input
