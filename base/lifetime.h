// One guard for callbacks that may outlive the object that scheduled them.
//
// An object holds a `LifetimeGuard` member (declare it last, so it ends first);
// a callback captures `guard.token()` and checks `token.alive()` before touching
// the object. Destroying the guard, or calling `invalidate()`, makes every token
// handed out so far report false; tokens taken afterwards are alive again.
//
//   timer.start([this, token = guard_.token()] { if (token.alive()) tick(); });
//   source = guard_.wrap([this] { tick(); });   // the same, as one callable
#pragma once

#include <memory>
#include <utility>

namespace velmiro {

class LifetimeGuard {
 public:
  class Token {
   public:
    Token() = default;
    bool alive() const { return !flag_.expired(); }
    explicit operator bool() const { return alive(); }

   private:
    friend class LifetimeGuard;
    explicit Token(std::weak_ptr<void> flag) : flag_(std::move(flag)) {}
    std::weak_ptr<void> flag_;
  };

  LifetimeGuard() = default;
  LifetimeGuard(const LifetimeGuard&) = delete;
  LifetimeGuard& operator=(const LifetimeGuard&) = delete;

  Token token() const { return Token(flag_); }
  void invalidate() { flag_ = std::make_shared<char>(0); }

  // A callable that runs `fn` with its arguments only while the guard lives.
  template <typename Fn>
  auto wrap(Fn fn) const {
    return [token = token(), fn = std::move(fn)](auto&&... args) mutable {
      if (token.alive()) fn(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  std::shared_ptr<void> flag_ = std::make_shared<char>(0);
};

}  // namespace velmiro
