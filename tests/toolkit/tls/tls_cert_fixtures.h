#pragma once
// The certificates of tests/toolkit/tls/data/certs (made by
// peers/make_cert_fixtures.sh) as files, DER, parsed certificates, trust
// sources and Certificate message bodies, and a server chain with its key
// for the engine's server side.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/certstore/sys_certs_holder.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace tls_test {

inline std::filesystem::path certDir() { return ks::test::SourceDir() / "tests/toolkit/tls/data/certs"; }
inline std::string certPath(const std::string& name) { return (certDir() / (name + ".pem")).string(); }
inline std::string keyPath(const std::string& name) { return (certDir() / (name + ".key")).string(); }
inline std::string certDer(const std::string& name) { return ks::test::ReadFile(certDir() / (name + ".der")); }

inline ByteBuffer bufferOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

inline std::string be24(std::size_t n) {
  return std::string{static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// A Certificate message body of the DER certificates: the TLS 1.2 layout,
// or the TLS 1.3 one with the context and per-entry extensions given.
inline std::string certificateBody(const std::vector<std::string>& ders, bool tls13 = false,
                                   const std::string& context = "", const std::string& entryExtensions = "") {
  std::string list;
  for (const std::string& d : ders) {
    list += be24(d.size()) + d;
    if (tls13) {
      list += static_cast<char>(entryExtensions.size() >> 8);
      list += static_cast<char>(entryExtensions.size());
      list += entryExtensions;
    }
  }
  std::string body;
  if (tls13) body += static_cast<char>(context.size()) + context;
  return body + be24(list.size()) + list;
}

// A TlsCertificates list of the named fixture certificates, in order.
inline TlsCertificates* certificatesOf(const std::vector<std::string>& names) {
  TlsCertificates* list = TlsCertificates::create();
  NullLog quiet;
  for (const std::string& n : names) {
    const std::string der = certDer(n);
    X509CertRef* ref =
        X509CertRef::newFromDer(reinterpret_cast<const std::uint8_t*>(der.data()), static_cast<std::uint32_t>(der.size()), quiet);
    if (ref) list->certs.append(ref);
  }
  return list;
}

// A trust source holding the named certificates.
struct TrustSource : SysCertsHolder {
  explicit TrustSource(const std::vector<std::string>& names) {
    NullLog quiet;
    for (const std::string& n : names) getSysCerts()->addCertDer(bufferOf(certDer(n)), quiet);
  }
};

// The key of a fixture as DER (PKCS#8 as openssl wrote it).
inline ByteBuffer privateKeyDer(const std::string& name) {
  AsymKey key;
  NullLog quiet;
  CharBuilder pem;
  pem.setString(ks::test::ReadFile(certDir() / (name + ".key")).c_str());
  ByteBuffer der;
  der.setSecure(true);
  if (key.loadPem(0, pem, quiet)) key.toPrivKeyDer(false, der, quiet);
  return der;
}

// A server chain of the named certificates, the first holding its key; one
// reference for the caller.
inline SharedCertChain* serverChainOf(const std::vector<std::string>& names) {
  NullLog quiet;
  ObjectArray holders;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string der = certDer(names[i]);
    Certificate* cert = createFromBinary(reinterpret_cast<const std::uint8_t*>(der.data()),
                                         static_cast<std::uint32_t>(der.size()), nullptr, quiet);
    if (!cert) return nullptr;
    cert->incRef();
    if (i == 0) {
      ByteBuffer key = privateKeyDer(names[i]);
      cert->setPrivateKeyDer(key, quiet);
    }
    holders.append(CertHolder::newFromCertificate(cert, quiet));
    cert->decRef();
  }
  CertChainImpl* chain = CertChainImpl::create();
  chain->injectChain(holders, quiet);
  return SharedCertChain::newFor(chain);
}

}  // namespace tls_test
