#include "platform/accessibility/accessibility.h"

namespace velmiro::platform::accessibility {
namespace {

class UnreachableElement final : public Element {
 public:
  explicit UnreachableElement(pid_t pid) : pid_(pid) {}
  AxResult<Value> copyAttributeValue(const std::string&) override { return {AxError::cannotComplete, {}}; }
  AxError setAttributeValue(const std::string&, const Value&) override { return AxError::cannotComplete; }
  AxResult<Value> copyParameterizedAttributeValue(const std::string&, const Value&) override {
    return {AxError::cannotComplete, {}};
  }
  AxResult<std::vector<std::string>> copyActionNames() override { return {AxError::cannotComplete, {}}; }
  AxError performAction(const std::string&) override { return AxError::cannotComplete; }
  AxError setMessagingTimeout(float) override { return AxError::success; }
  std::optional<pid_t> pid() override { return pid_; }
  bool sameElement(const Element& other) const override { return this == &other; }

 private:
  pid_t pid_;
};

class SystemAccessibility final : public Accessibility {
 public:
  ElementRef applicationElement(pid_t pid) override { return std::make_shared<UnreachableElement>(pid); }

 protected:
  std::optional<WindowNumberGetter> lookUpWindowNumberGetter() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<Accessibility> makeSystemAccessibility() {
  return std::make_unique<SystemAccessibility>();
}

}  // namespace velmiro::platform::accessibility
