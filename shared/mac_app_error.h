// An error that carries one finished sentence for the user, shown unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace velmiro {

class MacAppError : public std::runtime_error {
 public:
  // The one kind of error: a complete user-facing sentence.
  static MacAppError message(std::string sentence) { return MacAppError(std::move(sentence)); }

  // The sentence, unchanged.
  std::string errorDescription() const { return what(); }

 private:
  explicit MacAppError(std::string sentence) : std::runtime_error(std::move(sentence)) {}
};

}  // namespace velmiro
