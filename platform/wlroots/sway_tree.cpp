#include "platform/wlroots/sway_tree.h"

#include <algorithm>

#include "platform/wlroots/sway_ipc.h"

namespace velmiro::platform::wayland {
namespace {

constexpr const char* kScratchpad = "__i3_scratch";
constexpr const char* kInternalOutput = "__i3";

Rect rectAt(const Json& node, const char* key) {
  const Json* r = objectAt(node, key);
  if (!r) return {};
  return Rect{numberAt(*r, "x").value_or(0), numberAt(*r, "y").value_or(0), numberAt(*r, "width").value_or(0),
              numberAt(*r, "height").value_or(0)};
}

struct Walk {
  std::string output;
  std::string workspace;
  bool scratchpad = false;
};

struct Collected {
  std::vector<TreeWindow> tiled;
  std::vector<TreeWindow> floating;
  std::vector<TreeWindow> fullscreen;
};

TreeWindow windowOf(const Json& node, const Walk& walk, bool floating) {
  TreeWindow w;
  w.id = static_cast<std::uint32_t>(integerAt(node, "id").value_or(0));
  if (auto pid = integerAt(node, "pid"); pid && *pid > 0) w.pid = static_cast<pid_t>(*pid);
  w.title = stringAt(node, "name");
  w.xwayland = stringAt(node, "shell") == std::optional<std::string>("xwayland");
  w.appId = stringAt(node, "app_id");
  if (const Json* properties = objectAt(node, "window_properties")) {
    if (!w.appId) w.appId = stringAt(*properties, "class");
    w.instance = stringAt(*properties, "instance");
  }
  Rect rect = rectAt(node, "rect");
  Rect content = rectAt(node, "window_rect");
  Rect title = rectAt(node, "deco_rect");
  w.frame = Rect{rect.x + content.x, rect.y + content.y, content.width, content.height};
  // The title bar sits right above the container's rectangle.
  w.outer = title.height > 0 ? Rect{rect.x, rect.y - title.height, rect.width, rect.height + title.height} : rect;
  w.focused = boolAt(node, "focused") == true;
  w.visible = boolAt(node, "visible") == true && !walk.scratchpad;
  w.floating = floating;
  w.fullscreen = integerAt(node, "fullscreen_mode").value_or(0) > 0;
  w.scratchpad = walk.scratchpad;
  w.output = walk.output;
  w.workspace = walk.workspace;
  return w;
}

// A container holds windows, or other containers (splits) that do.
bool isWindow(const Json& node) {
  const Json* nodes = arrayAt(node, "nodes");
  const Json* floating = arrayAt(node, "floating_nodes");
  bool leaf = (!nodes || nodes->empty()) && (!floating || floating->empty());
  return leaf && (integerAt(node, "pid").has_value() || objectAt(node, "window_properties"));
}

void collect(const Json& node, const Walk& walk, bool floating, Collected& into) {
  std::string type = stringAt(node, "type").value_or("");
  if (type == "con" || type == "floating_con") {
    if (isWindow(node)) {
      // A window is named by its id everywhere: one whose id no window number
      // holds (negative, zero or past 32 bits) is left out rather than cut to
      // a number that may be another window's.
      auto id = integerAt(node, "id");
      if (!id || *id <= 0 || *id > static_cast<std::int64_t>(UINT32_MAX)) return;
      TreeWindow w = windowOf(node, walk, floating);
      if (w.fullscreen) {
        into.fullscreen.push_back(std::move(w));
      } else {
        (floating ? into.floating : into.tiled).push_back(std::move(w));
      }
      return;
    }
  }
  if (const Json* nodes = arrayAt(node, "nodes")) {
    for (const auto& child : *nodes) collect(child, walk, floating, into);
  }
  if (const Json* nodes = arrayAt(node, "floating_nodes")) {
    for (const auto& child : *nodes) collect(child, walk, true, into);
  }
}

}  // namespace

WindowTree parseSwayTree(const Json& root) {
  WindowTree tree;
  const Json* outputs = arrayAt(root, "nodes");
  if (!outputs) return tree;
  std::vector<TreeWindow> hidden;
  std::vector<TreeWindow> shown;
  for (const auto& output : *outputs) {
    std::string name = stringAt(output, "name").value_or("");
    bool internal = name == kInternalOutput;
    if (!internal) tree.outputs.push_back(SwayOutput{name, rectAt(output, "rect")});
    const Json* workspaces = arrayAt(output, "nodes");
    if (!workspaces) continue;
    for (const auto& workspace : *workspaces) {
      Walk walk{internal ? "" : name, stringAt(workspace, "name").value_or(""), false};
      walk.scratchpad = walk.workspace == kScratchpad;
      Collected found;
      collect(workspace, walk, false, found);
      std::vector<TreeWindow> ordered;
      for (auto* part : {&found.tiled, &found.floating, &found.fullscreen}) {
        for (auto& w : *part) ordered.push_back(std::move(w));
      }
      bool visible = std::any_of(ordered.begin(), ordered.end(), [](const TreeWindow& w) { return w.visible; });
      auto& into = visible ? shown : hidden;
      for (auto& w : ordered) into.push_back(std::move(w));
    }
  }
  tree.windows = std::move(hidden);
  for (auto& w : shown) tree.windows.push_back(std::move(w));
  return tree;
}

std::optional<WindowTree> readSwayTree(SwayIpc& ipc) {
  auto reply = ipc.request(SwayMessage::getTree);
  if (!reply || !reply->is_object()) return std::nullopt;
  return parseSwayTree(*reply);
}

std::optional<WindowTree> readSessionSwayTree() {
  auto reply = sessionSwayRequest(SwayMessage::getTree);
  if (!reply || !reply->is_object()) return std::nullopt;
  return parseSwayTree(*reply);
}

}  // namespace velmiro::platform::wayland
