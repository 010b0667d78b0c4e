#pragma once
// A reference to an XML object (on a node of a document) released when the
// scope ends; XML navigation hands out new objects.
#include "toolkit/xml/xml_impl.h"

struct XmlRef {
  explicit XmlRef(XmlImpl* p) : p(p) {}
  ~XmlRef() {
    if (p) ImplBase::releaseChecked(p);
  }
  XmlRef(const XmlRef&) = delete;
  XmlRef& operator=(const XmlRef&) = delete;
  explicit operator bool() const { return p != nullptr; }
  XmlImpl* p;
};
