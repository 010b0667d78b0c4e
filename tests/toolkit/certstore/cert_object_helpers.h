#pragma once
// Small helpers the certificate-object tests share: an owned object, its
// log as text and its certificate's DER.
#include <string>

#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

namespace certobjtest {

// Owns one reference to a new certificate object.
struct Obj {
  CertImpl* c = CertImpl::create();
  ~Obj() { c->decRef(); }
  CertImpl* operator->() const { return c; }
};

inline std::string logOf(CertImpl& c) {
  CharBuilder text;
  c.getLog().getText(text);
  return text.getString() ? text.getString() : "";
}

inline std::string derOf(CertImpl& c) {
  ByteBuffer der;
  c.ExportCertDer(der);
  return std::string(reinterpret_cast<const char*>(der.getData()), der.getSize());
}

}  // namespace certobjtest
