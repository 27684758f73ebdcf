#include "platform/accessibility/testing/fake_accessibility.h"

#include <algorithm>

#include "platform/accessibility/ax_names.h"

namespace velmiro::platform::accessibility {

FakeElement::Ref FakeElement::make(std::optional<std::string> role, pid_t pid) {
  Ref element(new FakeElement(pid));
  if (role) element->attributes_[kAttrRole] = *role;
  return element;
}

FakeElement::Ref FakeElement::set(const std::string& attribute, Value value) {
  attributes_[attribute] = std::move(value);
  return shared_from_this();
}

FakeElement::Ref FakeElement::failing(const std::string& attribute, AxError error) {
  failures_[attribute] = error;
  return shared_from_this();
}

FakeElement::Ref FakeElement::failingAfter(const std::string& attribute, int reads, AxError error) {
  laterFailures_[attribute] = {this->reads(attribute) + reads, error};
  return shared_from_this();
}

FakeElement::Ref FakeElement::frame(Rect rect) {
  set(kAttrPosition, GeometryValue(Point{rect.x, rect.y}));
  return set(kAttrSize, GeometryValue(Size{rect.width, rect.height}));
}

FakeElement::Ref FakeElement::add(const Ref& child) {
  auto& slot = attributes_[kAttrChildren];
  if (!std::holds_alternative<std::vector<ElementRef>>(slot)) slot = std::vector<ElementRef>{};
  std::get<std::vector<ElementRef>>(slot).push_back(child);
  return shared_from_this();
}

FakeElement::Ref FakeElement::actions(std::vector<std::string> names) {
  actions_ = std::move(names);
  return shared_from_this();
}

FakeElement::Ref FakeElement::children(std::vector<ElementRef> list) {
  return set(kAttrChildren, std::move(list));
}

int FakeElement::reads(const std::string& attribute) const {
  auto it = reads_.find(attribute);
  return it == reads_.end() ? 0 : it->second;
}

int FakeElement::totalReads() const {
  int total = 0;
  for (const auto& [_, n] : reads_) total += n;
  return total;
}

std::optional<Value> FakeElement::written(const std::string& attribute) const {
  auto it = written_.find(attribute);
  if (it == written_.end()) return std::nullopt;
  return it->second;
}

AxResult<Value> FakeElement::copyAttributeValue(const std::string& attribute) {
  ++reads_[attribute];
  if (auto f = failures_.find(attribute); f != failures_.end()) return {f->second, std::nullopt};
  if (auto f = laterFailures_.find(attribute); f != laterFailures_.end() && reads_[attribute] > f->second.first) {
    return {f->second.second, std::nullopt};
  }
  auto it = attributes_.find(attribute);
  if (it == attributes_.end()) return {AxError::attributeUnsupported, std::nullopt};
  if (std::holds_alternative<std::monostate>(it->second)) return {AxError::noValue, std::nullopt};
  return {AxError::success, it->second};
}

AxError FakeElement::setAttributeValue(const std::string& attribute, const Value& value) {
  if (std::find(settable.begin(), settable.end(), attribute) == settable.end()) {
    return AxError::attributeUnsupported;
  }
  written_[attribute] = value;
  attributes_[attribute] = value;
  if (onWrite) onWrite(attribute, value);
  return AxError::success;
}

AxResult<Value> FakeElement::copyParameterizedAttributeValue(const std::string& attribute,
                                                             const Value& parameter) {
  ++reads_[attribute];
  if (!parameterized) return {AxError::parameterizedAttributeUnsupported, std::nullopt};
  return parameterized(attribute, parameter);
}

AxResult<std::vector<std::string>> FakeElement::copyActionNames() {
  ++reads_["(actions)"];
  if (!actions_) return {AxError::noValue, std::nullopt};
  return {AxError::success, *actions_};
}

AxError FakeElement::performAction(const std::string& action) {
  if (!actions_ || std::find(actions_->begin(), actions_->end(), action) == actions_->end()) {
    return AxError::actionUnsupported;
  }
  performed_.push_back(action);
  return AxError::success;
}

Invocation FakeElement::invokeAction(const std::string& action, std::chrono::milliseconds bound) {
  (void)bound;
  AxError error = performAction(action);
  if (error != AxError::success) return Invocation{error, true, -1};
  return Invocation{AxError::success, answersActions, heldConnection};
}

AxError FakeElement::setMessagingTimeout(float seconds) {
  timeout_ = seconds;
  return AxError::success;
}

ElementRef FakeAccessibility::applicationElement(pid_t pid) {
  auto it = apps.find(pid);
  if (it != apps.end()) return it->second;
  // An app that exposes nothing: every read fails.
  auto absent = FakeElement::make(std::nullopt, pid);
  absent->toolkitOfApp = std::nullopt;
  return absent;
}

}  // namespace velmiro::platform::accessibility
