// X509Cert loading and every getter on arbitrary bytes; a certificate that
// loads is also checked against itself and walked as a chain of one.
#include <cstddef>
#include <cstdint>

#include "toolkit/core/log_sink.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pki/x509_chain_rules.h"
#include "toolkit/pki/x509_verify.h"

// Loads the input as DER and, only if that succeeds, runs the readers, the self checks and the
// chain check one after another on the same certificate. Nothing compares their results, so a
// fault shows only as a crash, a hang or a sanitizer report. The store and the certificate are
// reference counted, and the loaded and the rejected path both reach the same two releases at the
// end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  NullLog log;
  SysCerts* set = SysCerts::create();
  set->incRef();
  X509Cert* cert = X509Cert::create();
  cert->incRef();
  if (cert->loadX509DerAlt(data, static_cast<std::uint32_t>(size), set, log)) {
    // The getters below write into these same four objects, which are not emptied here between
    // calls, so a getter may meet what an earlier one left.
    MultiString s;
    ByteBuffer b;
    CharBuilder c;
    CalendarTime t;
    cert->getVersion(s, log);
    cert->getSerialNumber(s, log);
    cert->getSerialHexRaw(s, log);
    cert->getSignatureValue(b, log);
    cert->getSignatureAlgOid(s, log);
    cert->getTbsSignatureAlgOid(s, log);
    cert->getPublicKeyAlgOid(s, log);
    cert->getSubjectCN(s, log);
    cert->getIssuerE(s, log);
    for (int style = 0; style < 4; ++style) {
      cert->dn_getDN(true, true, s, log, style);
      cert->dn_getDN_reverse(false, true, s, log, style);
    }
    if (Asn1Node* name = cert->getDnAsn(true, log)) name->decRef();
    cert->getSubjectKeyIdentifier(c, log);
    cert->getAuthorityKeyIdentifier(c, log);
    cert->getRfc822Name(s, log);
    cert->getEmailAddress(s, log);
    cert->getValidityTime(true, t, log);
    cert->isOutsideValidity(log);
    cert->x509_getPublicKey(b, log);
    cert->x509GetKeyModulus(c, log);
    cert->getSpkiXml(c, log);
    cert->isSelfSigned(log);
    cert->isIssuedBy(*cert, log);
    cert->getCertHash(7, b, log);
    cert->verifyCertSignature(cert, log);
    hasUnknownCriticalExtension(*cert, log);
    isAllowedIssuer(*cert, 1, false, log);
    ObjectArray chain;
    appendX509Cert(chain, cert, log);
    verifyCertChain(chain, log);
    // Emptied while cert still has its own reference, which is released below.
    chain.deleteAll();
  }
  cert->decRef();
  set->decRef();
  return 0;
}
