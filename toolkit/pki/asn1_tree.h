#pragma once
// Small helpers for building and holding Asn1Node trees.
#include <initializer_list>

#include "toolkit/asn1/asn1_node.h"

// The parent with the children appended in order; null, with the parent and
// every child released, when any of them is null (a creator ran out of
// memory or refused its input).
inline Asn1Node* asnWith(Asn1Node* parent, std::initializer_list<Asn1Node*> children) {
  bool whole = parent != nullptr;
  for (Asn1Node* child : children) whole = whole && child;
  if (!whole) {
    if (parent) parent->decRef();
    for (Asn1Node* child : children)
      if (child) child->decRef();
    return nullptr;
  }
  for (Asn1Node* child : children) parent->appendChild(child);
  return parent;
}

inline Asn1Node* asnSequence(std::initializer_list<Asn1Node*> children) {
  return asnWith(Asn1Node::newSequence(), children);
}

// Drops one reference to the node at scope exit.
class AsnHold {
 public:
  explicit AsnHold(Asn1Node* node) : m_node(node) {}
  AsnHold(const AsnHold&) = delete;
  AsnHold& operator=(const AsnHold&) = delete;
  ~AsnHold() {
    if (m_node) m_node->decRef();
  }
  Asn1Node* get() const { return m_node; }
  Asn1Node* operator->() const { return m_node; }
  explicit operator bool() const { return m_node != nullptr; }

 private:
  Asn1Node* m_node;
};
