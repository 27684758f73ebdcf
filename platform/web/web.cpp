#include "platform/web/web.h"

namespace velmiro::platform {

ScriptReply::ScriptReply(Sink sink) : state_(std::make_shared<State>(State{std::move(sink)})) {}

bool ScriptReply::resolve(const Json& value) const {
  if (!state_ || state_->answered) return false;
  state_->answered = true;
  auto sink = std::move(state_->sink);
  if (sink) sink(value, std::nullopt);
  return true;
}

bool ScriptReply::resolveWithNoValue() const {
  if (!state_ || state_->answered) return false;
  state_->answered = true;
  auto sink = std::move(state_->sink);
  if (sink) sink(std::nullopt, std::nullopt);
  return true;
}

bool ScriptReply::reject(const std::string& message) const {
  if (!state_ || state_->answered) return false;
  state_->answered = true;
  auto sink = std::move(state_->sink);
  if (sink) sink(std::nullopt, message);
  return true;
}

void NavigationDelegate::didBecomeDownload(WebView&, std::shared_ptr<Download> download) {
  if (download) download->cancel();
}

bool ScriptReply::answered() const { return state_ && state_->answered; }

}  // namespace velmiro::platform
