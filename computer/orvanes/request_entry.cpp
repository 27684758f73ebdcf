#include "computer/orvanes/request_entry.h"

#include <unistd.h>

#include <cerrno>

#include "base/json.h"

namespace velmiro::computer {


ParsedRequest parseRequest(const std::string& input) {
  if (input.size() > kRequestLimit) throw fail("invalid_arguments", kRequestTooLong);
  std::optional<Json> parsed = parseJson(input);
  if (!parsed) throw UnreadableRequest();
  ParsedRequest result;
  result.request = std::move(*parsed);
  const Json& request = result.request;
  if (request.is_array()) throw fail("invalid_arguments", kInvalidRequest);
  if (!request.is_object()) throw UnreadableRequest();
  if (auto it = request.find("operation"); it != request.end() && it->is_string()) {
    result.operation = it->get<std::string>();
  }
  result.appMode = request.contains("app");
  if (auto expected = request.find("expected"); expected != request.end() && expected->is_object()) {
    auto mode = expected->find("mode");
    if (mode != expected->end() && mode->is_string() && *mode == "app") result.appMode = true;
  }
  return result;
}

std::optional<std::string> exactForm(const Json& response) {
  return writeJson(response, JsonWriteOptions{.escapeSlash = true});
}

Json nativeFailure() {
  return Json{{"success", false}, {"error_type", "native_control_failed"}, {"error", kNativeControlFailed}};
}

Json refusal(const ControlError& error) {
  return Json{{"success", false}, {"error_type", error.code()}, {"error", error.message()}, {"dispatched", false}};
}

std::optional<std::string> readRequest() {
  std::string input;
  input.resize(kRequestLimit + 1);
  std::size_t filled = 0;
  while (filled < input.size()) {
    ssize_t n = read(STDIN_FILENO, input.data() + filled, input.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  input.resize(filled);
  return input;
}

void writeAll(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed pipe: nobody reads the response
    written += static_cast<std::size_t>(n);
  }
}

Triage triage(const std::string& input) {
  Triage triage;
  try {
    ParsedRequest parsed = parseRequest(input);
    const auto& operation = parsed.operation;
    if (operation == "apps") {
      triage.server = Server::apps;
    } else if (!parsed.appMode && operation == "observe") {
      triage.server = Server::screen;
    } else if (parsed.appMode || operation == "set_text" || operation == "menu" || operation == "observe") {
      triage.server = Server::platform;
    } else {
      // An input outside app mode is refused before the desktop is asked
      // anything, whatever it is.
      triage.answer = *exactForm(refusal(wholeScreenInputRefused()));
    }
  } catch (const ControlError& error) {
    triage.answer = *exactForm(refusal(error));
  } catch (...) {
    triage.answer = *exactForm(nativeFailure());
  }
  return triage;
}

}  // namespace velmiro::computer
