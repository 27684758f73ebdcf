#include "tests/notification_server/activation_token.h"

#include <wayland-client.h>

#include <cstring>

#include "protocols/xdg-activation-v1-client.h"

namespace velmiro::testing {
namespace {

struct Asked {
  xdg_activation_v1* activation = nullptr;
  std::optional<std::string> token;
};

void announced(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* asked = static_cast<Asked*>(data);
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0 && !asked->activation) {
    asked->activation = static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
}
void removed(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistry{announced, removed};

void given(void* data, xdg_activation_token_v1*, const char* token) {
  static_cast<Asked*>(data)->token = token ? token : "";
}
constexpr xdg_activation_token_v1_listener kToken{given};

}  // namespace

std::optional<std::string> compositorActivationToken() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  Asked asked;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &asked);
  wl_display_roundtrip(display);
  if (asked.activation) {
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(asked.activation);
    xdg_activation_token_v1_add_listener(token, &kToken, &asked);
    xdg_activation_token_v1_commit(token);
    // The compositor answers the commit at once.
    wl_display_roundtrip(display);
    xdg_activation_token_v1_destroy(token);
    xdg_activation_v1_destroy(asked.activation);
  }
  wl_registry_destroy(registry);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  if (asked.token && asked.token->empty()) return std::nullopt;
  return asked.token;
}

}  // namespace velmiro::testing
