// The peer's certificates: the Certificate message in the TLS 1.0-1.2 and
// TLS 1.3 layouts, and the check of a received chain.
//
// The check runs in four steps: the list is ordered (each certificate
// followed by its issuer where the list holds it), completed from the last
// certificate up to a self-signed root with issuers from the trusted roots
// and the trust source's certificates, judged link by link with
// X509ChainJudge (names, CA rights, critical extensions, signatures,
// validity), and its root must be a trust anchor of the trust source
// (x509SameAnchor). A root the peer sent is no anchor of its own.
#include <cstring>

#include "toolkit/certstore/trusted_root_registry.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/string_table.h"
#include "toolkit/certstore/sys_certs_holder.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pki/x509_chain_rules.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

// Counts every position orderChain visits, not just the moves it makes, so certificates already in
// place use up steps too.
constexpr std::int32_t kMaxOrderSteps = 25;
// Each pass but the last appends one issuer, and the last must find a self-signed certificate.
// With 20 passes, a list can gain at most 19 issuers and still succeed.
constexpr std::int32_t kMaxCompletionPasses = 20;

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void verboseInfo(LogSink* log, const char* text) {
  if (log && log->verbose()) log->logInfo(text);
}

// Reads three bytes without a length check, so the caller must first make sure they are there. The
// result is at most 0xFFFFFF, and adding a few bytes to it cannot overflow 32 bits.
std::uint32_t be24(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// Fetches the subject name, or the issuer name when subject is false. Log output of the lookup is
// dropped, so a caller that cares about failure must look at the result.
bool dnText(X509Cert& cert, bool subject, bool withLabels, MultiString& out) {
  NullLog quiet;
  return cert.dn_getDN(subject, withLabels, out, quiet, 0);
}

// Whether the trust source vouches for root as a trust anchor: the
// trusted-root registry always; the trust source's certificates and the
// system roots only while TrustSystemCaRoots is on.
bool isTrustAnchor(X509Cert& root, SysCertsHolder* trustSource) {
  const ByteBuffer& der = root.der();
  // Both flags are outputs the registry call requires. Only its return value counts here.
  bool noSet = false;
  bool nameHeld = false;
  if (trustedRootsHoldAnchor(der, noSet, nameHeld)) return true;
  if (!get_TrustSystemCaRoots()) return false;
  // A null trust source, or one without a certificate set, just skips this step; the system roots
  // below are still consulted.
  if (SysCerts* set = trustSource ? trustSource->getSysCerts() : nullptr) {
    for (std::int32_t i = 0; i < set->numCerts(); ++i) {
      ByteBuffer stored;
      if (set->certDerAt(i, stored) &&
          x509SameAnchor(der.getData(), der.getSize(), stored.getData(), stored.getSize()))
        return true;
    }
  }
  ByteBuffer subject;
  if (root.getNameDer(true, subject)) {
    ObjectArray ders;
    ders.ownsElements = 1;
    // The subject name only narrows the search. Different certificates can carry the same name, so
    // each hit must still pass x509SameAnchor before it counts.
    sysTrustedRootsFindBySubjectName(subject.getData(), subject.getSize(), ders);
    for (std::int32_t i = 0; i < ders.size(); ++i) {
      const auto* stored = static_cast<const ByteBuffer*>(ders.at(i));
      if (stored && x509SameAnchor(der.getData(), der.getSize(), stored->getData(), stored->getSize())) return true;
    }
  }
  NullLog quiet;
  return root.isFoundInAnyTrustedCaRootsStore(quiet);
}

// A leaf with extendedKeyUsage must name the purpose it is used for here
// (or any purpose).
bool leafAllowsPurpose(X509Cert& leaf, bool clientMode, LogSink* log) {
  // clientMode means that the certificate being judged belongs to a client, not that this side is
  // one.
  NullLog quiet;
  ByteBuffer value;
  // A certificate without the extension is not restricted to particular purposes, so it passes.
  if (!leaf.getExtensionValue("2.5.29.37", value, quiet)) return true;
  // These are the standard clientAuth and serverAuth purpose OIDs; 2.5.29.37.0 below is
  // anyExtendedKeyUsage.
  const char* wanted = clientMode ? "1.3.6.1.5.5.7.3.2" : "1.3.6.1.5.5.7.3.1";
  std::uint32_t used = 0;
  Asn1Node* seq = DecodeToAsn(value.getData(), value.getSize(), used, quiet);
  bool allowed = false;
  // One matching OID is enough and ends the loop. If the value does not decode, or is not a
  // sequence, the body does not run and allowed stays false, so a malformed extension refuses the
  // leaf instead of counting as absent.
  for (std::int32_t i = 0; seq && seq->isSequence() && i < seq->numChildren() && !allowed; ++i) {
    CharBuilder oid;
    Asn1Node* child = seq->getChild(i);
    if (child && child->getOidString(oid) && oid.getString())
      allowed = std::strcmp(oid.getString(), wanted) == 0 || std::strcmp(oid.getString(), "2.5.29.37.0") == 0;
  }
  // Released only after the loop, because the child nodes are reached through seq.
  if (seq) seq->decRef();
  if (!allowed)
    logErr(log, clientMode ? "The client certificate's extended key usage does not allow client authentication."
                           : "The server certificate's extended key usage does not allow server authentication.");
  return allowed;
}

}  // namespace

// Gives null when the entry is missing or is not an X509CertRef. Callers that can carry on without
// the certificate pass a null log, which keeps the error text out of the log. The callers here do
// not release the returned pointer.
X509Cert* TlsCertificates::certAt(std::int32_t index, LogSink* log) const {
  auto* ref = dynamic_cast<X509CertRef*>(certs.at(index));
  X509Cert* cert = ref ? ref->getX509Cert() : nullptr;
  if (!cert) logErr(log, "Certificate not available in TlsCertificates object.");
  return cert;
}

// On success the list holds the new wrapper; on failure the wrapper is deleted here, and a null
// cert also gives false. The caller's own reference to cert is untouched, and validateCerts drops
// its reference after the call.
bool TlsCertificates::appendCert(X509Cert* cert) {
  X509CertRef* ref = cert ? X509CertRef::newFor(cert) : nullptr;
  if (ref && certs.append(ref)) return true;
  delete ref;
  return false;
}

void TlsCertificates::logCertificates(LogSink* log) const {
  if (!log) return;
  LogContextGuard all(log, "certificates");
  NullLog quiet;
  for (std::int32_t i = 0; i < numCerts(); ++i) {
    X509Cert* cert = certAt(i, nullptr);
    if (!cert) continue;
    LogContextGuard one(log, "certificate");
    MultiString text;
    if (cert->getSubjectCN(text, quiet)) log->logData("CN", text.getUtf8());
    if (cert->getSerialNumber(text, quiet)) log->logData("SerialNumber", text.getUtf8());
    if (cert->getIssuerCN(text, quiet)) log->logData("IssuerCN", text.getUtf8());
    CharBuilder id;
    if (cert->getAuthorityKeyIdentifier(id, quiet)) log->logDataSb("AuthorityKeyIdentifier", id);
    id.clear();
    if (cert->getSubjectKeyIdentifier(id, quiet)) log->logDataSb("SubjectKeyIdentifier", id);
  }
}

// A list that would loop (two certificates naming each other) is left as
// it stands after kMaxOrderSteps steps; the judgement refuses it later.
void TlsCertificates::orderChain(LogSink*) {
  // Walks the list and, where a certificate is not followed by its issuer, moves the issuer
  // directly behind it. Example: leaf, root, intermediate. At index 0 the next entry is not the
  // leaf's issuer, the search finds the intermediate at 2 and moves it to 1, and the walk goes on
  // there with the root now in its right place.
  NullLog quiet;
  std::int32_t steps = 0;
  for (std::int32_t i = 0; i < numCerts(); ++i) {
    if (++steps > kMaxOrderSteps) break;
    X509Cert* cert = certAt(i, nullptr);
    if (!cert) continue;
    const bool last = i + 1 == numCerts();
    if (!last) {
      X509Cert* next = certAt(i + 1, nullptr);
      if (next && cert->isIssuedBy(*next, quiet)) continue;
    } else if (cert->isSelfSigned(quiet)) {
      // A self-signed certificate at the end needs no issuer behind it.
      continue;
    }
    for (std::int32_t j = 0; j < numCerts(); ++j) {
      if (j == i) continue;
      X509Cert* candidate = certAt(j, nullptr);
      if (!candidate || !cert->isIssuedBy(*candidate, quiet)) continue;
      ObjectBase* moved = certs.removeAt(j);
      std::int32_t at = i;
      // Removing an entry in front of the current certificate shifts that certificate down by one.
      // Example: root, leaf with i = 1 and j = 0. After the removal the leaf is at 0, so the root
      // goes in at 1 and the order becomes leaf, root.
      if (j < i) --at;
      // Once removed, the entry is no longer held by the list, so a failed insert must delete it.
      if (!certs.insertAt(at + 1, moved)) delete moved;
      // The loop's increment then lands on the issuer just moved, whose own issuer is looked for
      // next.
      i = at;
      break;
    }
  }
}

bool Tls::processTlsCertificates(const std::uint8_t* body, std::uint32_t length, LogSink* log) {
  LogContextGuard ctx(log, "processTlsCertificates");
  LockGuard lock(this);
  // Version 3.4 is TLS 1.3 on the wire. Its message starts with a request context, and every
  // certificate in it is followed by an extension block.
  const bool tls13 = negotiatedMajor == 3 && negotiatedMinor == 4;
  const bool verbose = log && log->verbose();
  // The minimum is the three-byte list length, plus the context length byte in TLS 1.3. The
  // subtractions below rely on it, since length - pos would wrap around if pos could pass length.
  if (!body || length < (tls13 ? 4u : 3u)) {
    logErr(log, "Zero-length Certificate message");
    return false;
  }
  std::uint32_t pos = 0;
  if (tls13) {
    const std::uint32_t contextLength = body[0];
    if (verbose) log->logDataUint("requestContextLen", contextLength);
    // Cleared before the length test, so a context from an earlier message does not survive an
    // empty one.
    tls13CertRequestContext.clear();
    pos = 1;
    if (contextLength != 0) {
      // The 3 covers the list length that must follow the context, so a context filling the rest
      // of the message is refused here.
      if (length - pos < contextLength + 3) {
        logErr(log, "Invalid Certificate handshake message.");
        return false;
      }
      tls13CertRequestContext.append(body + pos, contextLength);
      pos += contextLength;
    }
    if (length - pos < 3) {
      logErr(log, "Invalid Certificate handshake message.");
      return false;
    }
  }
  const std::uint32_t total = be24(body + pos);
  pos += 3;
  // The match must be exact: bytes left over after the list are refused just like a list that is
  // cut short.
  if (total != length - pos) {
    logErr(log, "Total certificate message length is incorrect.");
    if (log) {
      log->logDataUint("totalLen", total);
      log->logDataUint("msgLen", length - pos);
    }
    return false;
  }
  TlsCertificates* list = TlsCertificates::create();
  if (!list) return false;
  // From here on, failures must leave through this lambda, which releases the list together with
  // the certificates already in it. A null text adds no message of its own.
  auto fail = [&](const char* text) {
    if (text) logErr(log, text);
    releaseMsg(list);
    return false;
  };
  NullLog quiet;
  while (pos < length) {
    if (length - pos < 3) return fail("Certificate message too short (1)");
    const std::uint32_t n = be24(body + pos);
    pos += 3;
    // Comparing with the bytes left, instead of adding n to pos, keeps the test free of overflow.
    if (n > length - pos) return fail("Certificate message too short (2)");
    LogSink& certLog = log ? *log : quiet;
    X509CertRef* ref = X509CertRef::newFromDer(body + pos, n, certLog);
    if (!ref) return fail(nullptr);
    if (!list->certs.append(ref)) {
      // The list did not take the wrapper, so releasing the list would not free it.
      delete ref;
      return fail(nullptr);
    }
    pos += n;
    if (verbose) {
      LogContextGuard one(log, "Certificate");
      X509Cert* cert = ref->getX509Cert();
      MultiString text;
      if (dnText(*cert, true, false, text)) log->logData("certDN", text.getUtf8());
      if (cert->getSerialNumber(text, quiet)) log->logData("certSerial", text.getUtf8());
      if (cert->getIssuerCN(text, quiet)) log->logData("certIssuerCN", text.getUtf8());
    }
    // The extensions are bounds-checked and stepped over, not interpreted. Example: a 1000-byte
    // certificate with no extensions takes 3 + 1000 + 2 = 1005 bytes.
    if (tls13) {
      if (length - pos < 2) return fail("Certificate message too short (3)");
      const std::uint32_t extLength = (std::uint32_t(body[pos]) << 8) | body[pos + 1];
      pos += 2;
      if (verbose) log->logDataUint("certExtensionsLen", extLength);
      if (extLength > length - pos) return fail("Certificate message too short (4)");
      pos += extLength;
    }
  }
  if (log) log->logDataInt("numCertificates", list->numCerts());
  if (list->numCerts() == 0 && log) log->logInfo("Warning, no certificates were received!");
  // A successful append hands the list to the handshake queue; otherwise it is still held here and
  // must be released.
  if (handshakeQueue.append(list)) return true;
  return fail(nullptr);
}

// The list is changed on the way: orderChain may reorder it and completion appends issuers to it.
// Those stages must come first, because the path walk expects each certificate's issuer at the
// next index.
bool Tls::validateCerts(TlsCertificates& list, bool clientMode, SysCertsHolder* trustSource, LogSink* log) {
  LogContextGuard ctx(log, "validateCerts");
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  const bool verbose = log && log->verbose();
  list.orderChain(log);
  const std::int32_t count = list.numCerts();
  if (verbose) {
    log->logDataInt("certListSize", count);
    list.logCertificates(log);
  }
  const bool haveCaNames = acceptableCaNames && acceptableCaNames->size() > 0;
  if (clientMode && count == 0 && haveCaNames) {
    logErr(log, "The server requires a valid client certificate, but the client provided none.");
    return false;
  }
  if (count == 0) return true;

  // Completion: from the last certificate up to a self-signed one.
  std::int32_t p = count - 1;
  // Example: for leaf, intermediate, p starts at 1. The first pass appends the intermediate's
  // issuer and moves p to 2; if that one is self-signed, the second pass ends the loop.
  for (std::int32_t pass = 1;; ++pass) {
    if (pass > kMaxCompletionPasses) {
      logErr(log, "The chain of authentication is too long.  This is likely an infinite loop..");
      return false;
    }
    X509Cert* cert = list.certAt(p, log);
    if (!cert) return false;
    LogContextGuard one(log, "validatingCert");
    if (verbose) {
      MultiString subject;
      dnText(*cert, true, false, subject);
      log->logDataInt("i", p);
      log->logData("subjectDN", subject.getUtf8());
    }
    // The only way out of the loop without failing, so the last entry is self-signed afterwards.
    if (cert->isSelfSigned(quiet)) break;
    if (log) log->logInfo("This certificate is NOT the root in the chain of authority.");
    MultiString issuerValues;
    MultiString issuerLabelled;
    dnText(*cert, false, false, issuerValues);
    dnText(*cert, false, true, issuerLabelled);
    if (log) log->logData("issuerDN", issuerValues.getUtf8());

    X509Cert* issuer = nullptr;  // one reference when found
    ByteBuffer rootDer;
    bool noSet = false;
    const bool inRegistry = trustedRootsFindBySubjectDN(issuerValues.getUtf8(), rootDer, noSet) && rootDer.getSize();
    if (verbose) log->logDataInt("issuerIsTrustedRoot", inRegistry ? 1 : 0);
    if (inRegistry) {
      X509Cert* found = X509Cert::create();
      // This is the reference that issuer carries when loading succeeds and that is dropped after
      // the append. If loading fails, it is released at once.
      if (found) found->incRef();
      if (found && found->loadX509Der(rootDer, quiet)) {
        issuer = found;
        if (log) log->logInfo("Found issuer in TrustedRoots.");
      } else {
        if (found) found->decRef();
        if (log) log->logInfo("Issuer not found in TrustedRoots.");
      }
    }
    if (!issuer && trustSource && trustSource->getSysCerts()) {
      SysCerts* set = trustSource->getSysCerts();
      Certificate* found = nullptr;
      CharBuilder aki;
      // The key identifier is tried first because several CA certificates can share one subject
      // name, for instance after a key change. The name is the fallback when there is no
      // identifier or no hit.
      if (cert->getAuthorityKeyIdentifier(aki, quiet) && aki.getSize())
        found = set->findBySubjectKeyId(aki.getString(), quiet);
      if (!found) found = set->findBySubjectDN(issuerValues.getUtf8(), issuerLabelled.getUtf8(), true, quiet);
      if (found && found->x509()) {
        // With the option off, only self-signed certificates from this set are passed over;
        // intermediates from it may still complete the chain.
        if (!get_TrustSystemCaRoots() && found->x509()->isSelfSigned(quiet)) {
          if (log)
            log->logInfo(
                "Ignoring the root cert found in the system certificates because TrustSystemCaRoots is false.");
        } else {
          issuer = found->x509();
          issuer->incRef();
          if (log) log->logInfo("Found issuer in system certs.");
        }
      }
    }
    if (!issuer) {
      if (log) log->logData("issuerDN_notFound", issuerValues.getUtf8());
      logErr(log, "Unable to build certificate chain to root..");
      return false;
    }
    const bool appended = list.appendCert(issuer);
    // Dropped whether or not the append worked, so that the failure return below does not leak it.
    issuer->decRef();
    if (!appended) return false;
    ++p;
  }
  if (log) log->logInfo("This certificate is the root in the chain of authentication.");
  if (get_RejectSelfSigned() && count == 1) {
    logErr(log, "Rejecting self-signed TLS server certificate because TrustedRoots.RejectSelfSigned is true.");
    return false;
  }

  // The path from the leaf to the first self-signed certificate, each
  // certificate followed by its issuer.
  const std::int32_t n = list.numCerts();
  X509ChainJudge judge;
  std::int32_t rootIndex = -1;
  // Stops at the first self-signed certificate, which need not be the last entry. What lies beyond
  // it is handled separately further down.
  for (std::int32_t i = 0; i < n && rootIndex < 0; ++i) {
    X509Cert* cert = list.certAt(i, log);
    if (!cert) return false;
    // Tested before the self-signed test, so the root's validity period is checked as well.
    if (cert->isOutsideValidity(quiet)) {
      MultiString subject;
      dnText(*cert, true, false, subject);
      if (log) log->logData("expiredCert", subject.getUtf8());
      return false;
    }
    if (cert->isSelfSigned(quiet)) {
      rootIndex = i;
      break;
    }
    X509Cert* issuer = i + 1 < n ? list.certAt(i + 1, nullptr) : nullptr;
    if (!issuer || !cert->issuerNameMatches(*issuer)) {
      logErr(log, "Unable to find issuer certificate..");
      return false;
    }
    if (!judge.step(*cert, issuer, sink)) return false;
  }
  if (rootIndex < 0) {
    logErr(log, "Unable to find issuer certificate..");
    return false;
  }
  X509Cert* root = list.certAt(rootIndex, log);
  // The root's own signature was checked by isSelfSigned; what the judge
  // asks of every certificate it asks of the root here.
  if (hasUnknownCriticalExtension(*root, sink)) return false;

  if (clientMode) {
    if (log) log->logInfo("Checking this CA cert against the list of acceptable CA DNs..");
    MultiString rootDn;
    dnText(*root, true, true, rootDn);
    if (log) log->logData("ClientCert_Root_CA_DN", rootDn.getUtf8());
    if (haveCaNames) {
      bool matched = false;
      for (std::int32_t i = 0; i < acceptableCaNames->size() && !matched; ++i) {
        CharBuilder name;
        if (!acceptableCaNames->get(i, name)) continue;
        if (verbose) log->logDataSb("AcceptableCA", name);
        // The comparison is an exact string match on the labelled form of the name, so both sides
        // must be written the same way. One matching name is enough.
        matched = name.getString() && rootDn.getUtf8() && std::strcmp(name.getString(), rootDn.getUtf8()) == 0;
      }
      if (!matched) {
        logErr(log, "Client's root CA DN does not match any acceptable CA DN.");
        return false;
      }
    }
  }
  // Roots appended during completion go through this test just like roots the peer sent.
  if (!isTrustAnchor(*root, trustSource)) {
    logErr(log, "The root certificate is not one of the trusted roots.");
    logErr(log, "Unable to build certificate chain to root..");
    return false;
  }
  // The purpose check relies on the leaf being at index 0.
  X509Cert* leaf = list.certAt(0, log);
  if (!leaf || !leafAllowsPurpose(*leaf, clientMode, log)) return false;

  // Certificates beyond the path must still hold: an issuer in the list, a
  // signature that verifies, a current validity period.
  std::int32_t selfSigned = 1;
  for (std::int32_t i = rootIndex + 1; i < n; ++i) {
    X509Cert* cert = list.certAt(i, log);
    if (!cert) return false;
    X509Cert* issuer = nullptr;
    if (cert->isSelfSigned(quiet)) {
      // The count starts at one for the root of the path. Example: leaf, root, second root gives 2
      // and is rejected below, even when both signatures verify.
      ++selfSigned;
      issuer = cert;
    } else {
      // Searches the whole list, path included, since an extra certificate's issuer may stand
      // before it.
      for (std::int32_t j = 0; j < n && !issuer; ++j) {
        X509Cert* candidate = list.certAt(j, nullptr);
        if (candidate && cert->isIssuedBy(*candidate, quiet)) issuer = candidate;
      }
    }
    if (!issuer) {
      logErr(log, "Unable to find issuer certificate..");
      return false;
    }
    if (!cert->checkSignatureBy(*issuer, sink)) return false;
    if (cert->isOutsideValidity(quiet)) {
      MultiString subject;
      dnText(*cert, true, false, subject);
      if (log) log->logData("expiredCert", subject.getUtf8());
      return false;
    }
  }
  if (selfSigned > 1) {
    logErr(log, "Found multiple self-signed certificates, rejecting..");
    return false;
  }
  if (log) log->logInfo("All certificate signatures verified.");
  return true;
}

bool Tls::validateServerCerts(SysCertsHolder* trustSource, LogSink* log) {
  LogContextGuard ctx(log, "validateServerCerts");
  TlsCertificates* list = nullptr;
  {
    // The lock covers only reading the pointer and taking a reference. The reference keeps the
    // list alive during validation, which runs after this lock is released, even if serverCerts is
    // replaced meanwhile.
    LockGuard lock(this);
    list = serverCerts;
    if (list) list->incRef();
  }
  if (!list) {
    verboseInfo(log, "There are no server certificates to validate.");
    return false;
  }
  const bool ok = validateCerts(*list, false, trustSource, log);
  list->decRef();
  return ok;
}

std::int32_t Tls::numServerCerts() {
  LockGuard lock(this);
  return serverCerts ? serverCerts->numCerts() : 0;
}

X509Cert* Tls::getServerCert(std::int32_t index, LogSink* log) {
  LockGuard lock(this);
  return serverCerts ? serverCerts->certAt(index, log) : nullptr;
}

// Creates the settings on the first call, copying the minimum RSA key size at that moment. Later
// calls keep the existing object, so a later change to minRsaKeyBits does not reach it through
// here. False means the allocation failed.
bool Tls::ensureTlsSettings() {
  LockGuard lock(this);
  if (!settingsCopy) {
    settingsCopy.reset(new (std::nothrow) TlsSettings());
    if (settingsCopy) settingsCopy->minRsaKeySize = minRsaKeyBits;
  }
  return settingsCopy != nullptr;
}
