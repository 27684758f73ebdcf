// The element class of the AT-SPI backend: one accessible object of an app,
// read through the backend of atspi_internal.h. Only this folder includes it.
#pragma once

#include "platform/accessibility/atspi_internal.h"

namespace velmiro::platform::accessibility::atspi {

// One accessible object of an app. Its members are defined by concern:
//   atspi_element.cpp         the reads (role, title, value, frame, children, windows)
//   atspi_element_windows.cpp top-level objects paired with client windows, their place
//   atspi_read_ahead.cpp      readAhead()
//   atspi_element_input.cpp   actions, writes, text queries and hit tests
//   atspi_element_menus.cpp   the menu bar and menu items' shortcuts
//   atspi_focus.cpp           the focused window and element, and being in front
//   atspi_element_keys.cpp    a text's selection and character count, the app's toolkit
class AtspiElement final : public Element {
 public:
  AtspiElement(std::shared_ptr<Backend> backend, Node node, pid_t pid)
      : backend_(std::move(backend)), node_(std::move(node)), pid_(pid) {}
  // The child at `index` of the node that `node` was listed by, its path
  // asked for when it is first used (a child past the first of a long list).
  static std::shared_ptr<AtspiElement> atIndex(std::shared_ptr<Backend> backend, Node node, int index);

  const Node& node() const {
    resolve();
    return node_;
  }

  AxResult<Value> copyAttributeValue(const std::string& attribute) override;
  AxError setAttributeValue(const std::string& attribute, const Value& value) override;
  AxResult<Value> copyParameterizedAttributeValue(const std::string& attribute, const Value& parameter) override;
  ElementRef elementAtPosition(Point point) override;
  AxResult<std::vector<std::string>> copyActionNames() override;
  AxError performAction(const std::string& action) override;
  Invocation invokeAction(const std::string& action, std::chrono::milliseconds bound) override;
  AxError setMessagingTimeout(float seconds) override;
  std::optional<pid_t> pid() override { return pid_; }
  void readAhead(const std::vector<std::string>& attributes) override;
  bool sameElement(const Element& other) const override;
  std::string identity() const override;
  std::optional<Toolkit> toolkit() override;

  // The window number of this accessibility window, and for GTK 4 where its
  // extents start; found once per element tree.
  std::optional<std::uint32_t> windowNumber();

 private:
  template <class T>
  struct Read {
    AxError error = AxError::noValue;
    std::optional<T> value;
  };

  static AxResult<Value> ok(Value v) { return {AxError::success, std::move(v)}; }
  static AxResult<Value> text(const Read<std::string>& r) {
    if (!r.value) return {r.error, {}};
    return ok(Value(*r.value));
  }

  // An element made by atIndex() asks for its path (atspi_element.cpp): one
  // that cannot be had is AT-SPI's null object, which answers no read.
  void resolve() const;

  // Calls of this element (atspi_element.cpp). A read of a call this element
  // made already in this generation takes that answer.
  float timeout() const { return timeoutOf(node_, timeout_); }
  ReplyRef fetch(Use use, Call call);
  // The answer this element holds for the call of this use, in flight or not.
  ReplyRef held(Use use);
  void hold(Use use, ReplyRef reply);
  ReplyRef sendNow(Call call);
  ReplyRef sendTo(const std::string& path, Call call);

  // Reads (atspi_element.cpp).
  Read<int> rawRole(Use use);
  Read<std::string> axRoleOf(Use use);
  bool parentIsMenuBar();
  bool hasTextChild();
  std::optional<std::string> parentReference();
  Read<std::string> stringRead(Use use, const char* property);
  TitleToolkit titleToolkit() const;
  Read<std::string> visibleTitle();
  std::optional<std::string> labelText();
  Read<Rect> frameOf(Use use);
  bool shownByToolkit();
  bool inClosedList();
  Read<std::vector<ElementRef>> childrenOf(Use use);
  AxResult<Value> parent();
  AxResult<Value> windows();
  AxResult<Value> value();
  std::optional<std::tuple<double, double, double>> valueNumbers();

  // Windows (atspi_element_windows.cpp).
  std::shared_ptr<WindowPlace> placeOf();
  Point shadowOffset(const std::string& windowPath, Size overhang);
  // The client window of one of the app's top-level objects, by its path.
  std::optional<WindowMatch> pairedWindow(const std::string& windowPath);
  // A window role, or a top-level object of another role paired with a client
  // window.
  bool actsAsWindow(int role);
  void pairAppWindows();

  // Input (atspi_element_input.cpp).
  // The app's actions under the names input asks for, each with its index;
  // and the index of its "setfocus" action (-1 for none), which no name
  // offers: writing the focused attribute uses it.
  struct InputActions {
    std::vector<std::pair<std::string, int>> named;
    int focus = -1;
  };
  InputActions inputActions();
  std::vector<std::string> actionNames();
  bool hasInterface(const char* name);
  AxError doAction(int index);
  AxResult<Value> selected();
  AxError chooseItem(const std::string& name);
  AxResult<Value> verticalScrollBar();
  AxError write(const std::string& attribute, const Value& value);
  AxResult<Value> textQuery(const std::string& attribute, const Value& parameter);
  ElementRef hitTest(Point point);
  ElementRef hitTestWindow(Point point, bool& inside);

  // Menus (atspi_element_menus.cpp).
  AxResult<Value> menuAttribute(const std::string& attribute);
  void readAheadMenu(const std::string& attribute);
  Read<std::string> menuTitle(Read<std::string> title);
  Read<MenuKey> menuKey(Use use);
  AxResult<Value> menuBar();
  AxResult<Value> ownMenuBar();
  std::optional<Node> findMenuBar();
  bool leadsToMenuItems(const Node& bar);

  // Focus (atspi_focus.cpp).
  AxResult<Value> focusAttribute(const std::string& attribute);
  // Whether the app owns the active window.
  AxResult<Value> frontmost();
  AtspiElement appNode();
  std::shared_ptr<AtspiElement> focusedWindow();
  ElementRef firstFocused();
  bool windowIsActive();
  AxError writeMain(const Value& value);

  // Keys (atspi_element_keys.cpp).
  std::optional<std::int32_t> intProperty(const char* interface, const char* name);
  AxResult<Value> textAttribute(const std::string& attribute);

  std::shared_ptr<Backend> backend_;
  // Filled in by resolve(), which const reads (identity) may need.
  mutable Node node_;
  mutable int unresolvedIndex_ = -1;
  pid_t pid_;
  float timeout_ = 0;
  std::map<Use, ReplyRef> held_;
  std::uint64_t heldGeneration_ = 0;
};

}  // namespace velmiro::platform::accessibility::atspi
