// An app's list of its objects (GetItems of its AT-SPI cache), and the answers
// it gives in the form the calls it stands for would give them.
#include <algorithm>
#include <iterator>

#include "platform/accessibility/atspi_internal.h"
#include "platform/accessibility/atspi_roles.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

ReplyRef answer(GVariant* value) {
  auto reply = std::make_shared<Reply>();
  reply->done = true;
  reply->value = GVariantRef::adopt(value);
  return reply;
}

}  // namespace

std::shared_ptr<Items> itemsOf(const Reply& reply) {
  if (!reply.value || !g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(a((so)(so)(so)iiassusau))"))) {
    return nullptr;
  }
  auto list = std::make_shared<Items>();
  // (parent, index) of each listed object, to tell which lists of children
  // are whole.
  std::unordered_map<std::string, std::vector<std::pair<int, std::string>>> placed;
  std::unordered_map<std::string, int> counts;
  auto all = GVariantRef::adopt(g_variant_get_child_value(reply.value.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, all.get());
  const char *bus = nullptr, *path = nullptr, *appBus = nullptr, *appPath = nullptr, *parentBus = nullptr,
             *parentPath = nullptr, *name = nullptr, *description = nullptr;
  gint32 index = 0, count = 0;
  guint32 role = 0;
  GVariantIter* interfaces = nullptr;
  GVariantIter* states = nullptr;
  while (g_variant_iter_next(&iter, "((&s&o)(&s&o)(&s&o)iias&su&sau)", &bus, &path, &appBus, &appPath, &parentBus,
                             &parentPath, &index, &count, &interfaces, &name, &role, &description, &states)) {
    Items::Item item;
    item.role = role;
    item.name = name;
    item.description = description;
    const char* interface = nullptr;
    while (g_variant_iter_next(interfaces, "&s", &interface)) item.interfaces.emplace_back(interface);
    g_variant_iter_free(interfaces);
    guint32 word = 0;
    while (g_variant_iter_next(states, "u", &word)) item.states.push_back(word);
    g_variant_iter_free(states);
    counts[path] = count;
    if (index >= 0 && std::string_view(parentBus) == bus) placed[parentPath].emplace_back(index, path);
    list->byPath.emplace(path, std::move(item));
  }
  for (const auto& [parent, count] : counts) {
    if (count < 0) continue;
    list->childCounts.emplace(parent, count);
    // Of a long list only the first children are read: those once all of them
    // are listed.
    std::size_t wanted = static_cast<std::size_t>(std::min(count, kBoundedChildren));
    std::vector<std::string> children(static_cast<std::size_t>(count));
    std::vector<bool> filled(children.size(), false);
    bool whole = true;
    auto it = placed.find(parent);
    std::size_t listed = it == placed.end() ? 0 : it->second.size();
    if (count <= kBoundedChildren ? listed != children.size() : listed < wanted) continue;
    for (std::size_t i = 0; whole && i < listed; ++i) {
      auto [at, path] = it->second[i];
      if (at >= count || filled[static_cast<std::size_t>(at)]) whole = false;
      else {
        filled[static_cast<std::size_t>(at)] = true;
        children[static_cast<std::size_t>(at)] = path;
      }
    }
    for (std::size_t i = 0; whole && i < wanted; ++i) whole = filled[i];
    if (!whole) continue;
    if (children.size() > wanted) {
      list->laterChildren.emplace(parent, std::vector<std::string>(std::make_move_iterator(children.begin() + wanted),
                                                                   std::make_move_iterator(children.end())));
    }
    children.resize(wanted);
    list->children.emplace(parent, std::move(children));
  }
  return list;
}

ReplyRef fromItems(const Node& node, Use use, std::uint64_t generation) {
  if (!node.items || node.items->generation != generation || !node.app) return nullptr;
  const Items& list = *node.items;
  if (pausedNow() - list.read >= kItemsFresh) return nullptr;
  if (use == Use::roleParentRole) {
    if (!node.parentPath) return nullptr;
    auto parent = list.byPath.find(*node.parentPath);
    if (parent == list.byPath.end()) return nullptr;
    return answer(g_variant_new("(u)", parent->second.role));
  }
  auto found = list.byPath.find(node.path);
  if (found == list.byPath.end()) return nullptr;
  const Items::Item& item = found->second;
  switch (callOf(use)) {
    case Use::role:
      return answer(g_variant_new("(u)", item.role));
    case Use::name:
      return answer(g_variant_new("(v)", g_variant_new_string(item.name.c_str())));
    case Use::description:
      return answer(g_variant_new("(v)", g_variant_new_string(item.description.c_str())));
    case Use::valueInterfaces: {
      GVariantBuilder names;
      g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
      for (const auto& name : item.interfaces) g_variant_builder_add(&names, "s", name.c_str());
      return answer(g_variant_new("(as)", &names));
    }
    case Use::positionState: {
      GVariantBuilder words;
      g_variant_builder_init(&words, G_VARIANT_TYPE("au"));
      for (guint32 word : item.states) g_variant_builder_add(&words, "u", word);
      return answer(g_variant_new("(au)", &words));
    }
    case Use::children: {
      auto children = list.children.find(node.path);
      if (children == list.children.end()) return nullptr;
      GVariantBuilder refs;
      g_variant_builder_init(&refs, G_VARIANT_TYPE("a(so)"));
      for (const auto& path : children->second) g_variant_builder_add(&refs, "(so)", node.app->bus.c_str(), path.c_str());
      auto reply = answer(g_variant_new("(a(so))", &refs));
      if (auto count = list.childCounts.find(node.path);
          count != list.childCounts.end() && static_cast<std::size_t>(count->second) > children->second.size()) {
        reply->childCount = count->second;
      }
      return reply;
    }
    default:
      return nullptr;
  }
}

std::optional<std::string> listedChildAt(const Node& node, int index, std::uint64_t generation) {
  if (!node.items || node.items->generation != generation || pausedNow() - node.items->read >= kItemsFresh) {
    return std::nullopt;
  }
  auto found = node.items->laterChildren.find(node.path);
  if (found == node.items->laterChildren.end() || index < kBoundedChildren) return std::nullopt;
  auto at = static_cast<std::size_t>(index - kBoundedChildren);
  if (at >= found->second.size() || found->second[at].empty()) return std::nullopt;
  return found->second[at];
}

std::optional<int> listedChildCount(const Node& node, std::uint64_t generation) {
  if (!node.items || node.items->generation != generation || pausedNow() - node.items->read >= kItemsFresh) {
    return std::nullopt;
  }
  auto found = node.items->childCounts.find(node.path);
  if (found == node.items->childCounts.end()) return std::nullopt;
  return found->second;
}

void readExtentsAhead(Backend& backend, const Node& node) {
  Backend* self = &backend;
  // A node the list tells is not shown has no frame: its extents are not asked.
  if (ReplyRef listed = fromItems(node, Use::positionState, backend.generation())) {
    auto states = statesOf(*listed);
    if (states && !shownIn(*node.app, *states)) {
      backend.notAnElement();
      return;
    }
  }
  // Whether the toolkit shows it goes with its frame.
  if (!backend.hasPending(node, Use::positionState) && !fromItems(node, Use::positionState, backend.generation())) {
    backend.file(node, Use::positionState,
                 backend.sendAhead(node.app->bus, node.path, getState(), timeoutOf(node, 0)));
  }
  backend.file(node, Use::position,
               backend.sendAhead(node.app->bus, node.path, getExtents(), timeoutOf(node, 0),
                                 [self, token = backend.token(), generation = backend.generation()](Reply& r) {
                                   if (!token.alive() || self->generation() != generation) return;
                                   auto frame = extentsOf(r);
                                   if (!frame || !(frame->standardWidth() >= 2 && frame->standardHeight() >= 2)) {
                                     self->notAnElement();
                                   }
                                 }));
}

}  // namespace velmiro::platform::accessibility::atspi
