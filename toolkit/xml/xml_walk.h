#pragma once
// The breadth-first walk over a subtree: the start node, then its children
// in order, then their children, and so on. A queue of the nodes whose
// children are still to come replaces recursion, so the walk needs memory
// for about one level's width and no stack, whatever the depth.
#include <cstddef>
#include <vector>

#include "toolkit/xml/xml_tree.h"

namespace xml_walk {

enum class Visit { kDescend, kSkipChildren, kStop };

// Calls visit(node) for every node of the subtree; visit steers the walk.
template <class F>
void breadthFirst(XmlTreeNode* start, F visit) {
  if (visit(start) == Visit::kStop) return;
  std::vector<XmlTreeNode*> queue;
  queue.push_back(start);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    XmlTreeNode* parent = queue[head];
    for (XmlTreeNode* child = parent->firstChild(); child; child = child->nextSibling()) {
      Visit v = visit(child);
      if (v == Visit::kStop) return;
      if (v == Visit::kDescend && child->numChildren() > 0) queue.push_back(child);
    }
    // The visited front of the queue is dropped now and then.
    if (head >= 4096 && head * 2 >= queue.size()) {
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head + 1));
      head = static_cast<std::size_t>(-1);
    }
  }
}

}  // namespace xml_walk
