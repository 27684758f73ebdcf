// The accessibility of other apps over AT-SPI2, spoken over D-Bus on the
// session's accessibility bus: the app element of a process, and the factory
// that puts the backend together with the session's window system.
#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/accessibility_bus.h"
#include "platform/accessibility/atspi_element.h"
#include "platform/dbus/dbus_call.h"

namespace velmiro::platform::accessibility {
namespace {

using namespace atspi;

class SystemAccessibility final : public Accessibility {
 public:
  explicit SystemAccessibility(std::shared_ptr<WindowSystem> windows) : windows_(std::move(windows)) {}

  ElementRef applicationElement(pid_t pid) override {
    if (!backend_) {
      backend_ = std::make_shared<Backend>(windows_);
      backend_->setDeadline(deadline_);
    }
    Node node;
    node.path = kRootPath;
    node.app = findApp(pid);
    if (!node.app) return std::make_shared<AtspiElement>(backend_, std::move(node), pid);
    return makeElement(backend_, std::move(node));
  }

  std::optional<bool> appTreesRequested() override { return accessibility::appTreesRequested(); }

  void setDeadline(Deadline deadline) override {
    deadline_ = deadline;
    if (backend_) backend_->setDeadline(deadline);
  }

 protected:
  std::optional<WindowNumberGetter> lookUpWindowNumberGetter() override {
    return WindowNumberGetter([](Element& window, std::uint32_t* number) {
      auto* element = dynamic_cast<AtspiElement*>(&window);
      if (!element || !number) return AxError::illegalArgument;
      auto found = element->windowNumber();
      if (!found) return AxError::noValue;
      *number = *found;
      return AxError::success;
    });
  }

 private:
  // The registry's child whose bus name belongs to the process.
  std::shared_ptr<App> findApp(pid_t pid) {
    if (!backend_->connected()) return nullptr;
    auto list = backend_->send(kRegistry, kRootPath, getChildren(), kDefaultTimeout);
    backend_->wait(*list);
    if (!list->value) return nullptr;
    std::vector<std::pair<std::string, ReplyRef>> owners;
    for (const auto& [bus, path] : referencesOf(*list)) {
      owners.emplace_back(bus, backend_->send(dbus::kBusName, dbus::kBusPath,
                                              {dbus::kBusInterface, dbus::kOwnerPidMethod,
                                               dbus::ownerPidParameters(bus), "(u)"},
                                              kDefaultTimeout));
    }
    std::optional<std::string> found;
    for (auto& [bus, reply] : owners) {
      backend_->wait(*reply);
      if (found || !reply->value) continue;
      if (dbus::ownerPidOf(reply->value.get()) == std::optional<pid_t>(pid)) found = bus;
    }
    if (!found) return nullptr;
    auto& app = backend_->apps[*found];
    if (!app) {
      app = std::make_shared<App>();
      app->bus = *found;
      app->pid = pid;
      auto toolkit = backend_->send(*found, kRootPath, getProperty(ATSPI_DBUS_INTERFACE_APPLICATION, "ToolkitName"),
                                    kDefaultTimeout);
      auto version = backend_->send(*found, kRootPath, getProperty(ATSPI_DBUS_INTERFACE_APPLICATION, "Version"),
                                    kDefaultTimeout);
      // The app's own socket, where it offers one (GTK 3 does): its calls
      // then pass no bus on their way.
      auto direct = backend_->send(*found, kRootPath,
                                   {ATSPI_DBUS_INTERFACE_APPLICATION, "GetApplicationBusAddress", nullptr, "(s)"},
                                   kDefaultTimeout);
      backend_->wait(*toolkit);
      backend_->wait(*version);
      backend_->wait(*direct);
      if (auto address = textOf(*direct); address && !address->empty()) {
        app->directAddress = *address;
        backend_->connectDirect(*found, *address, kDefaultTimeout);
      }
      auto name = stringProperty(*toolkit);
      auto number = stringProperty(*version);
      app->gtk4 = name == "GTK" && number && number->starts_with("4.");
      app->windowCoordinates = app->gtk4 || windows_->windowRelativeExtents();
      app->toolkit = Toolkit{name.value_or(""), number.value_or("")};
    }
    return app;
  }

  std::shared_ptr<WindowSystem> windows_;
  std::shared_ptr<Backend> backend_;
  Deadline deadline_;
};

}  // namespace

std::unique_ptr<Accessibility> makeSystemAccessibility(std::unique_ptr<WindowSystem> windows) {
  return std::make_unique<SystemAccessibility>(std::move(windows));
}

// Without a display the X11 window system answers as a session without windows.
std::unique_ptr<Accessibility> makeSystemAccessibility() { return makeSystemAccessibility(makeX11WindowSystem()); }

}  // namespace velmiro::platform::accessibility
