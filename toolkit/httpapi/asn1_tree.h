// Building ASN.1 trees for the request messages: each helper takes over the
// child's reference, releasing it when it cannot be placed.
#pragma once

#include <initializer_list>

#include "toolkit/asn1/asn1_node.h"

// Appends the child to parent; a null child or a failed append fails.
inline bool asn1Append(Asn1Node* parent, Asn1Node* child) {
  if (!child) return false;
  if (!parent->appendChild(child)) {
    child->decRef();
    return false;
  }
  return true;
}

// A SEQUENCE of the children in order; null (every child released) when one
// is null or cannot be placed.
inline Asn1Node* asn1SequenceOf(std::initializer_list<Asn1Node*> children) {
  Asn1Node* seq = Asn1Node::newSequence();
  bool ok = seq != nullptr;
  for (Asn1Node* c : children) {
    if (ok && asn1Append(seq, c)) continue;
    if (ok)
      ok = false;
    else if (c)
      c->decRef();
  }
  if (!ok && seq) {
    seq->decRef();
    return nullptr;
  }
  return seq;
}

