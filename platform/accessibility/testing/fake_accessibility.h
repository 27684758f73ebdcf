// In-memory accessibility trees for tests, built from a small description:
//
//   auto window = FakeElement::make("AXWindow")
//       ->add(FakeElement::make("AXButton")->frame({10, 10, 80, 24})->set("AXTitle", "OK"));
//
// Each element counts the reads of each attribute, so tests can tell what a
// walk did not read.
#pragma once

#include <map>

#include "platform/accessibility/accessibility.h"

namespace velmiro::platform::accessibility {

class FakeElement final : public Element, public std::enable_shared_from_this<FakeElement> {
 public:
  using Ref = std::shared_ptr<FakeElement>;

  // An element with "AXRole" set to `role` (none leaves the role unreadable).
  static Ref make(std::optional<std::string> role = std::nullopt, pid_t pid = 1);

  Ref set(const std::string& attribute, Value value);
  Ref set(const std::string& attribute, const char* text) { return set(attribute, Value(std::string(text))); }
  // Makes reads of `attribute` fail with `error`.
  Ref failing(const std::string& attribute, AxError error);
  // Lets the next `reads` reads of `attribute` succeed and makes the later
  // ones fail with `error`.
  Ref failingAfter(const std::string& attribute, int reads, AxError error);
  // Sets "AXPosition" and "AXSize".
  Ref frame(Rect rect);
  // Appends to "AXChildren".
  Ref add(const Ref& child);
  Ref actions(std::vector<std::string> names);
  // Makes children reads return this list of possibly other elements (for cycles).
  Ref children(std::vector<ElementRef> list);

  int reads(const std::string& attribute) const;
  int totalReads() const;
  float messagingTimeout() const { return timeout_; }
  const std::vector<std::string>& performed() const { return performed_; }
  std::optional<Value> written(const std::string& attribute) const;

  AxResult<Value> copyAttributeValue(const std::string& attribute) override;
  AxError setAttributeValue(const std::string& attribute, const Value& value) override;
  AxResult<Value> copyParameterizedAttributeValue(const std::string& attribute,
                                                  const Value& parameter) override;
  AxResult<std::vector<std::string>> copyActionNames() override;
  AxError performAction(const std::string& action) override;
  Invocation invokeAction(const std::string& action, std::chrono::milliseconds bound) override;
  AxError setMessagingTimeout(float seconds) override;
  std::optional<pid_t> pid() override { return pid_; }
  bool sameElement(const Element& other) const override { return this == &other; }
  ElementRef elementAtPosition(Point point) override { return hitTest ? hitTest(point) : nullptr; }

  std::optional<Toolkit> toolkit() override { return toolkitOfApp; }
  // An app on the accessibility bus whose toolkit did not say its name; none
  // for an app off the bus.
  std::optional<Toolkit> toolkitOfApp = Toolkit{};

  // Whether invoked actions are answered within their bound (an app that runs
  // a modal loop before it answers is not), and the connection an invocation
  // hands over (-1 for none).
  bool answersActions = true;
  int heldConnection = -1;

  // Answers elementAtPosition when set.
  std::function<ElementRef(Point)> hitTest;

  // Parameterized attributes answer through this function when set.
  std::function<AxResult<Value>(const std::string&, const Value&)> parameterized;
  // Settable attributes; others refuse writes with attributeUnsupported.
  std::vector<std::string> settable;
  // Runs after each accepted write (an app reacting to it).
  std::function<void(const std::string& attribute, const Value& value)> onWrite;

 private:
  explicit FakeElement(pid_t pid) : pid_(pid) {}

  pid_t pid_;
  std::map<std::string, Value> attributes_;
  std::map<std::string, AxError> failures_;
  std::map<std::string, std::pair<int, AxError>> laterFailures_;
  std::map<std::string, Value> written_;
  mutable std::map<std::string, int> reads_;
  std::optional<std::vector<std::string>> actions_;
  std::vector<std::string> performed_;
  float timeout_ = 0;
};

// Apps of fake elements by process, with an optional window-number getter.
class FakeAccessibility final : public Accessibility {
 public:
  std::map<pid_t, ElementRef> apps;
  std::optional<WindowNumberGetter> getter;
  int getterLookups = 0;

  // What the desktop's accessibility setting says; none: unreadable.
  std::optional<bool> treesRequested = false;

  ElementRef applicationElement(pid_t pid) override;
  std::optional<bool> appTreesRequested() override { return treesRequested; }

 protected:
  std::optional<WindowNumberGetter> lookUpWindowNumberGetter() override {
    ++getterLookups;
    return getter;
  }
};

}  // namespace velmiro::platform::accessibility
