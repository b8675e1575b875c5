#include "orvek/core/nodeindex.h"

namespace orvek {

namespace {

uint64_t Key(const fidonode& a, bool nozone) {
  return (static_cast<uint64_t>(nozone ? 0 : a.zone) << 48) | (static_cast<uint64_t>(a.net) << 32) |
         (static_cast<uint64_t>(a.node) << 16) | a.point;
}

// Nodes are only ever added (never unlinked or readdressed) once the configuration has
// been read, so the store's size tells whether the index is still in step.
void Refresh(Orvek& o) {
  auto& ix = o.rec.nodeindex;
  const bool nozone = o.cfg.NOZONE != 0;
  if (ix.built_for == o.rec.node_store.size() && ix.built_for != 0 && (ix.nozone != 0) == nozone)
    return;
  ix.map.clear();
  ix.defaults.clear();
  for (node* n = o.rec.nodes.next; n; n = n->next) {
    if (n->is_default()) {
      ix.defaults.push_back(n);
      continue;
    }
    // emplace keeps the first node that has an address, as the walk would find it.
    for (size_t i = 0; i < n->node.size() && n->node[i].zone != 0; ++i)
      ix.map.emplace(Key(n->node[i], nozone), n);
  }
  ix.built_for = o.rec.node_store.size();
  ix.nozone = nozone ? 1 : 0;
}

}  // namespace

node* nodebyaddr(Orvek& o, const fidonode& addr) {
  Refresh(o);
  const bool nozone = o.cfg.NOZONE != 0;
  if (addr.zone == 0 && !nozone) return nullptr;
  auto it = o.rec.nodeindex.map.find(Key(addr, nozone));
  return it == o.rec.nodeindex.map.end() ? nullptr : it->second;
}

const std::vector<node*>& defaultnodes(Orvek& o) {
  Refresh(o);
  return o.rec.nodeindex.defaults;
}

}  // namespace orvek
