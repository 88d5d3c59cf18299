#include "Velmar/DBEngine/Tables/DirectedGraph.h"

namespace Velmar {

void DirectedGraph::AddEdge(const HBAbstractKey& from, const HBAbstractKey& to) {
  mEdges[Node(from)].emplace_back(to);
}

bool DirectedGraph::IsCyclic() const {
  std::set<Node> visited;
  std::set<Node> path;
  for (const auto& [node, successors] : mEdges) {
    if (RecursiveIsCyclic(node, visited, path)) return true;
  }
  return false;
}

bool DirectedGraph::RecursiveIsCyclic(const Node& node, std::set<Node>& visited,
                                      std::set<Node>& path) const {
  if (!visited.insert(node).second) return false;
  path.insert(node);
  auto found = mEdges.find(node);
  if (found != mEdges.end()) {
    for (const Node& next : found->second) {
      if (RecursiveIsCyclic(next, visited, path) || path.count(next) != 0) {
        path.erase(node);
        return true;
      }
    }
  }
  path.erase(node);
  return false;
}

}  // namespace Velmar
