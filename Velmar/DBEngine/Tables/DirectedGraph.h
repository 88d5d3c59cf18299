// Velmar::DirectedGraph: a small directed graph of keys, used to find a
// cycle in who-waits-for-what before a thread starts waiting for a row set.
//
// Each node with successors has an entry holding its successors in the
// order their edges were added (duplicates allowed); a node that is only a
// successor has no entry.  The graph is built fresh for each question and
// thrown away.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DirectedGraph {
 public:
  using Node = HBKey<255>;

  void AddEdge(const HBAbstractKey& from, const HBAbstractKey& to);
  // True when some path leads from a node back to itself (a self-edge
  // included).  Start nodes are taken in key order.
  bool IsCyclic() const;
  // One depth-first step of IsCyclic: false at once for a node already
  // visited; true when a successor closes a cycle through `path`.
  bool RecursiveIsCyclic(const Node& node, std::set<Node>& visited, std::set<Node>& path) const;

  size_t NodeCount() const { return mEdges.size(); }

 private:
  std::map<Node, std::vector<Node>> mEdges;
};

}  // namespace Velmar
