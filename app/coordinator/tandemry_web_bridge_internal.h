// What the page bridge's own files share: reads of a page message's params
// and the step helper of its operations. Private to tandemry_web_bridge*.cpp.
#pragma once

#include <exception>
#include <initializer_list>
#include <optional>
#include <string>

#include "app/coordinator/tandemry_web_bridge.h"
#include "base/json.h"
#include "base/task.h"

namespace velmiro::tandemry_bridge {

using Replier = TandemryWebBridge::Replier;

// The code the page gets for an error: a TandemryError's own, "unavailable"
// for any other.
std::string codeOf(const std::exception_ptr& error);
// The sentence of a "background_disabled" error, for the coordinator to show.
std::optional<std::string> backgroundSentence(const std::exception_ptr& error);
bool isUuid(const Json& value);
// Whether `params` has no key outside `allowed` (and, with allRequired, every
// allowed key).
bool keysAre(const Json& params, std::initializer_list<const char*> allowed, bool allRequired);
// {"userId": null, "deviceIds": [], "verified": false}
Json accountClear();

// Answers a failed step with its error's code.
inline auto answerCode(const Replier& reply) {
  return [reply](const std::exception_ptr& error) { reply.error(codeOf(error)); };
}
// For a step after which the operation goes on whatever changed meanwhile.
inline constexpr auto kNeverStale = [] { return false; };

// Awaits one step of a page operation and answers the page when the operation
// cannot go on: a step that failed is answered by `failed(error)`; an
// operation that went stale while the step ran (`stale()` true) with
// "cancelled". The step's value comes back only when neither happened; none
// means the operation ends here. `failed` and `stale` are named callables of
// the caller (never temporaries inside the co_await).
template <class T, class Failed, class Stale>
Task<std::optional<typename Outcome<T>::Stored>> awaitStep(Task<T> step, Replier reply, const Failed& failed,
                                                            const Stale& stale) {
  Outcome<T> outcome = co_await outcomeOf(std::move(step));
  if (outcome.error) {
    failed(outcome.error);
    co_return std::nullopt;
  }
  if (stale()) {
    reply.error("cancelled");
    co_return std::nullopt;
  }
  co_return std::move(outcome.value);
}

}  // namespace velmiro::tandemry_bridge
