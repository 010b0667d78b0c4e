// The certificate set fed with any certificates: the input is a list of
// DER blobs, each after a two-byte big-endian length. Every one the set
// takes is indexed; then every finder and the chain builder run over what
// the set holds. A chain never grows past its cap, the set counts exactly
// the adds that succeeded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/certstore/sys_certs.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  SysCertsImpl* set = SysCertsImpl::create();
  if (!set) return 0;
  set->incRef();
  NullLog quiet;
  std::int32_t added = 0;
  for (std::size_t at = 0; at + 2 <= size;) {
    const std::size_t n = (static_cast<std::size_t>(data[at]) << 8) | data[at + 1];
    at += 2;
    if (n > size - at) break;
    ByteBuffer der;
    der.append(data + at, static_cast<std::uint32_t>(n));
    at += n;
    if (set->addCertDer(der, quiet)) ++added;
  }
  if (set->numCerts() != added) std::abort();
  for (std::int32_t i = 0; i < set->numCerts(); ++i) {
    Certificate* cert = set->certAt(i, quiet);
    if (!cert) continue;
    CharBuilder ski;
    if (cert->getSubjectKeyId(ski, quiet)) set->findBySubjectKeyId(ski.getString(), quiet);
    MultiString email, serial, issuerCn, dnValues, dn;
    if (cert->getEmailAddress(email, quiet)) set->findByEmailAddr(email.getUtf8(), true, quiet);
    cert->getSubjectDnValues(dnValues, quiet);
    cert->getSubjectDN(dn, quiet);
    set->findBySubjectDN(dnValues.getUtf8(), dn.getUtf8(), true, quiet);
    if (cert->getSerialNumber(serial, quiet)) {
      cert->getIssuerPart("CN", issuerCn, quiet);
      set->findCertificate(serial.getUtf8(), issuerCn.isEmpty() ? nullptr : issuerCn.getUtf8(), nullptr, quiet);
      ByteBuffer key;
      bool notExportable = false;
      set->findPrivateKey(serial.getUtf8(), issuerCn.getUtf8(), nullptr, key, nullptr, notExportable, quiet);
    }
    set->sysCertsFindIssuer(cert, true, quiet);
    ObjectArray chain;
    bool reachedRoot = false;
    set->buildCertChain(cert, true, true, chain, reachedRoot, quiet);
    if (chain.size() > 32) std::abort();
    chain.deleteAll();
  }
  set->decRef();
  return 0;
}
