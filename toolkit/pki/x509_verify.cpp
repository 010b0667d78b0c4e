/*
 * Checks one certificate's signature with its issuer's key and, for a root, decides whether it is
 * trusted. The certificate DER is split into the signed body, the signature and the algorithm; the
 * algorithm's OID picks a hash and a key kind, the body is hashed, and the RSA, DSA or ECDSA check
 * gives the verdict. verifyCertSignature runs this first and asks for trust only when a
 * self-issued certificate is signed with its own key. That decision looks at the application's
 * registered roots, then the implicit-trust switch, then the system stores.
 */
#include "toolkit/pki/x509_verify.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/distinguished_name.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pki/x509_chain_rules.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/xml/xml_impl.h"

namespace {

struct SigAlgRow {
  const char* oid;
  CertSigKind kind;
  int hashId;
};

// The hash in the RSASSA-PSS row is only a default, since the real one stands in the algorithm
// parameters and replaces it in checkSignatureWithKey. MD2 and MD5 have rows so that they are
// reported as refused and not as unknown.
const SigAlgRow kSigAlgs[] = {
    {"1.2.840.113549.1.1.5", CertSigKind::Rsa, HashId::kSha1},
    {"1.2.840.113549.1.1.14", CertSigKind::Rsa, HashId::kSha224},
    {"1.2.840.113549.1.1.11", CertSigKind::Rsa, HashId::kSha256},
    {"1.2.840.113549.1.1.12", CertSigKind::Rsa, HashId::kSha384},
    {"1.2.840.113549.1.1.13", CertSigKind::Rsa, HashId::kSha512},
    {"1.2.840.113549.1.1.2", CertSigKind::Refused, HashId::kMd2},
    {"1.2.840.113549.1.1.4", CertSigKind::Refused, HashId::kMd5},
    {"1.2.840.113549.1.1.10", CertSigKind::RsaPss, HashId::kSha1},
    {"1.2.840.10045.4.1", CertSigKind::Ecdsa, HashId::kSha1},
    {"1.2.840.10045.4.3.1", CertSigKind::Ecdsa, HashId::kSha224},
    {"1.2.840.10045.4.3.2", CertSigKind::Ecdsa, HashId::kSha256},
    {"1.2.840.10045.4.3.3", CertSigKind::Ecdsa, HashId::kSha384},
    {"1.2.840.10045.4.3.4", CertSigKind::Ecdsa, HashId::kSha512},
    {"1.2.840.10040.4.3", CertSigKind::Dsa, HashId::kSha1},
    {"2.16.840.1.101.3.4.3.1", CertSigKind::Dsa, HashId::kSha224},
    {"2.16.840.1.101.3.4.3.2", CertSigKind::Dsa, HashId::kSha256},
    {"2.16.840.1.101.3.4.3.3", CertSigKind::Dsa, HashId::kSha384},
    {"2.16.840.1.101.3.4.3.4", CertSigKind::Dsa, HashId::kSha512},
};

// The TBSCertificate DER, the signature bytes, the signature algorithm OID
// and, for PSS, its parameters, from the certificate's DER.
struct SignedParts {
  ByteBuffer tbs;
  ByteBuffer signature;
  CharBuilder algOid;
  // Cleared only for a PSS algorithm whose parameters cannot be used; for other algorithms it
  // stays true and the three fields below are not read.
  bool pssParamsOk = true;
  // SHA-1 for both hashes and a salt of 20 bytes are the RFC 4055 defaults for parameters that are
  // left out.
  int hashId = HashId::kSha1;
  int maskHashId = HashId::kSha1;
  int saltLength = 20;
};

// The salt length is 20 when the parameters leave it out (RFC 4055), and a
// trailer field other than 1 is no PSS we can check.
bool readPssSaltAndTrailer(Asn1Node& alg, int& saltLength) {
  // The parameters are the second child of the AlgorithmIdentifier, after the OID. A PSS algorithm
  // without them is turned down here.
  Asn1Node* params = alg.getChild(1);
  if (!params) return false;
  saltLength = 20;
  for (std::int32_t i = 0; i < params->numChildren(); ++i) {
    Asn1Node* field = params->getChild(i);
    // Each parameter sits in its own context-specific tag (class 2). Tags 0 and 1, the two hashes,
    // are left to parseRsaSsaPssParams; here [2] INTEGER 32 sets the salt length to 32, and [3]
    // INTEGER 1 passes without changing anything.
    if (field->tagClass() != 2) return false;
    Asn1Node* value = field->getChild(0);
    std::int32_t n = 0;
    if (field->tagNumber() == 2 || field->tagNumber() == 3) {
      if (!value || !value->isInteger() || !value->getInt32(n) || n < 0) return false;
      if (field->tagNumber() == 2) saltLength = n;
      if (field->tagNumber() == 3 && n != 1) return false;
    }
  }
  return true;
}

// Returns true once the outer structure decodes, even when a part is absent: the missing part is
// left empty and the callers test for that. The tree is released before returning, so all that is
// needed later is copied into parts.
bool extractSignedParts(const ByteBuffer& der, SignedParts& parts, LogSink& log) {
  Asn1Node* top = decodeToAsnLazy(der.getData(), der.getSize(), log);
  if (!top) {
    log.logError("Failed to ASN decode certificate DER.");
    return false;
  }
  // The first decode is lazy, so the certificate's inner parts have to be opened before its three
  // children can be read.
  if (!top->decodeDeferred(false, log)) {
    log.logError("Failed to decode inner ASN for cert signature verification.");
    top->decRef();
    return false;
  }
  if (top->numChildren() > 0) {
    if (Asn1Node* tbs = top->getChild(0)) tbs->encodeDer(parts.tbs, false, log);
    if (Asn1Node* alg = top->getChild(1)) {
      alg->decodeDeferred(true, log);
      if (alg->numChildren() > 0 && alg->getChild(0)->isOid()) alg->getChild(0)->getOidString(parts.algOid);
      // readPssSaltAndTrailer runs second and starts again from 20, so its salt length is the one
      // that counts.
      if (parts.algOid.getString() && std::strcmp(parts.algOid.getString(), kRsaPssOid) == 0)
        parts.pssParamsOk = parseRsaSsaPssParams(*alg, parts.hashId, parts.maskHashId, parts.saltLength, log) &&
                            readPssSaltAndTrailer(*alg, parts.saltLength);
    }
    if (Asn1Node* sig = top->getChild(2))
      if (sig->isBitString()) sig->getBitStringBytes(parts.signature);
  }
  top->decRef();
  if (log.verbose()) log.logDataSb("CertSignatureAlgorithmOid", parts.algOid);
  return true;
}

// The signature is opened twice. The first pass unpacks the DigestInfo, to fail early on a
// malformed block and to have the embedded hash for the log; the verdict itself comes from
// verifyHash below.
bool checkRsaPkcs1(const RsaKey& key, const ByteBuffer& digest, const ByteBuffer& sig, int hashId, LogSink& log) {
  ByteBuffer opened;
  if (!unsignSslSig(sig.getData(), sig.getSize(), nullptr, 0, key, RsaScheme::kPkcs1v15, hashId, opened, log)) {
    log.logError("Failed to unsign certificate signature.");
    return false;
  }
  std::uint32_t used = 0;
  NullLog quiet;
  Asn1Node* info = DecodeToAsn(opened.getData(), opened.getSize(), used, quiet);
  if (!info) {
    log.logError("Failed to decode signature ASN.1.");
    return false;
  }
  ByteBuffer embedded;
  CharBuilder embeddedAlg;
  Asn1Node* alg = info->getChild(0);
  Asn1Node* octets = info->getChild(1);
  if (alg && alg->getChild(0)) alg->getChild(0)->getOidString(embeddedAlg);
  // The OID and the digest are copied out before the tree is released on the next line.
  if (octets) octets->getContentBytes(embedded);
  info->decRef();
  if (embedded.isEmpty() || embeddedAlg.getSize() == 0) {
    log.logError("Failed to get digest and/or hash algorithm.");
    CharBuilder xml;
    der_to_xml(opened, false, true, xml, nullptr, quiet);
    log.logDataSb("SignatureAsn", xml);
    return false;
  }
  if (log.verbose()) log.logDataSb("HashAlgorithmOid", embeddedAlg);
  // The whole opened block must be the one our hash would give: another
  // hash, a shortened digest or bytes after the DigestInfo all fail here.
  bool valid = false;
  // ran says that the check could be carried out and valid that the signature fits; success needs
  // both. The 0 stands where a PSS caller passes the mask hash, which PKCS #1 v1.5 does not use.
  const bool ran = verifyHash(sig.getData(), sig.getSize(), digest.getData(), digest.getSize(), hashId,
                              RsaScheme::kPkcs1v15, 0, valid, key, log);
  if (log.verbose()) log.logDataInt("signatureVerified", valid ? 1 : 0);
  if (ran && valid) return true;
  log.logDataHex("computedHash", digest.getData(), digest.getSize());
  log.logDataHex("embeddedHash", embedded.getData(), embedded.getSize());
  log.logError("Failed to verify certificate's signature.");
  return false;
}

// Compares the encoded public keys byte for byte, lengths first so that memcmp stays inside both
// buffers. The result is also false when either key cannot be read, and bothRead tells the two
// cases apart.
bool samePublicKey(X509Cert& a, X509Cert& b, bool& bothRead, LogSink& log) {
  ByteBuffer ka, kb;
  NullLog quiet;
  bothRead = a.x509_getPublicKey(ka, quiet) && b.x509_getPublicKey(kb, quiet);
  (void)log;
  return bothRead && ka.getSize() == kb.getSize() && std::memcmp(ka.getData(), kb.getData(), ka.getSize()) == 0;
}

}  // namespace

// A null OID gives Unknown, with no hash. Callers must test for Unknown and Refused before they
// use hashId, because a Refused row still carries its MD2 or MD5 id.
CertSigAlg certSigAlgFromOid(const char* oid) {
  for (const SigAlgRow& row : kSigAlgs)
    if (oid && std::strcmp(row.oid, oid) == 0) return {row.kind, row.hashId};
  return {CertSigKind::Unknown, HashId::kNone};
}

// The hash covers the TBSCertificate alone, the part the issuer signs, so it differs from a
// thumbprint, which is taken over the whole certificate. out is emptied first and stays empty when
// the DER cannot be split.
bool X509Cert::getCertHash(int hashId, ByteBuffer& out, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "getCertHash");
  out.clear();
  SignedParts parts;
  if (!extractSignedParts(m_der, parts, log)) return false;
  if (parts.tbs.isEmpty()) {
    log.logError("Failed to get certificate DER.");
    return false;
  }
  return Hasher::hashBytes(parts.tbs.getData(), parts.tbs.getSize(), hashId, out);
}

bool X509Cert::checkSignature(X509Cert& issuer, LogSink& log) {
  ByteBuffer issuerKey;
  if (!issuer.x509_getPublicKey(issuerKey, log)) {
    log.logError("Failed to get issuer public key.");
    return false;
  }
  return checkSignatureWithKey(issuerKey, log);
}

// Everything that can rule the signature out without arithmetic is checked first: parts present,
// PSS parameters, key, algorithm, and key against algorithm. Only then is the body hashed and the
// signature verified.
bool X509Cert::checkSignatureWithKey(const ByteBuffer& issuerKey, LogSink& log) {
  LockGuard lock(this);
  SignedParts parts;
  if (!extractSignedParts(m_der, parts, log)) return false;
  // All three parts are tested before giving up, so that one log shows everything that is missing.
  bool ok = true;
  if (parts.tbs.isEmpty()) {
    log.logError("Failed to get certificate DER.");
    ok = false;
  }
  if (parts.signature.isEmpty()) {
    log.logError("Failed to get signature bytes.");
    ok = false;
  }
  if (parts.algOid.getSize() == 0) {
    log.logError("Failed to get signature algorithm OID.");
    ok = false;
  }
  if (!ok) return false;
  if (!parts.pssParamsOk) {
    log.logError("Failed to parse RSASSA-PSS params.");
    return false;
  }
  AsymKey key;
  if (!key.loadAnyDer(issuerKey, log)) {
    log.logError("Invalid DER public key.");
    return false;
  }
  CertSigAlg alg = certSigAlgFromOid(parts.algOid.getString());
  if (alg.kind == CertSigKind::Refused) {
    log.logError("MD2 and MD5 certificate signatures are not accepted.");
    return false;
  }
  if (alg.kind == CertSigKind::Unknown) {
    log.logError("Unsupported certificate signature algorithm.");
    log.logDataSb("CertSignatureAlgorithmOid", parts.algOid);
    return false;
  }
  // From here alg.hashId is the hash for the body under every algorithm. A PSS signature with
  // SHA-256 in its parameters would otherwise be checked against a SHA-1 digest, the table's
  // default.
  if (alg.kind == CertSigKind::RsaPss) alg.hashId = parts.hashId;
  const bool rsaAlg = alg.kind == CertSigKind::Rsa || alg.kind == CertSigKind::RsaPss;
  const bool kindMatches = (key.isRsa() && rsaAlg) || (key.isDsa() && alg.kind == CertSigKind::Dsa) ||
                           (key.isEcc() && alg.kind == CertSigKind::Ecdsa);
  // The algorithm comes from this certificate and the key from the issuer, so they can disagree:
  // an ECDSA OID with an RSA key stops here. The switch below relies on this, since it
  // dereferences getRsaKey() without a test.
  if (!kindMatches) {
    log.logError("Unrecognized public key type.");
    return false;
  }
  ByteBuffer digest;
  if (!Hasher::hashBytes(parts.tbs.getData(), parts.tbs.getSize(), alg.hashId, digest)) return false;
  switch (alg.kind) {
    case CertSigKind::Rsa:
      return checkRsaPkcs1(*key.getRsaKey(), digest, parts.signature, alg.hashId, log);
    case CertSigKind::RsaPss:
      if (log.verbose()) {
        log.logDataInt("pssHashAlg", parts.hashId);
        log.logDataInt("pssMgfHashAlg", parts.maskHashId);
        log.logDataInt("pssSaltLen", parts.saltLength);
      }
      if (!verifyRsaPss(parts.signature.getData(), parts.signature.getSize(), digest.getData(), digest.getSize(),
                        parts.hashId, parts.maskHashId, parts.saltLength, *key.getRsaKey(), log)) {
        log.logError("Failed to verify certificate's signature.");
        return false;
      }
      return true;
    case CertSigKind::Dsa:
      return verifyDsaCertSig(key, digest, parts.signature, log);
    case CertSigKind::Ecdsa:
      log.logDataInt("modulusBitLen", key.getBitLength());
      return verifyEcdsaCertSig(key, digest, parts.signature, log);
    default:
      return false;
  }
}

bool X509Cert::verifyCertSignature(X509Cert* issuer, LogSink& log) {
  // checkSignatureWithKey takes the same lock again further down this call, so the lock must allow
  // re-entry by its own thread.
  LockGuard lock(this);
  LogContextGuard context(&log, "verifyCertSignature");
  NullLog quiet;
  MultiString subject;
  dn_getDN(true, false, subject, quiet, 0);
  if (log.verbose()) log.logData("certSubject", subject.getUtf8());
  const bool selfIssued = isSelfIssued();
  if (selfIssued) {
    if (log.verbose()) log.logInfo("Verifying the signature of a self-signed/root certificate.");
    // A self-issued certificate given no issuer is checked with its own key. An issuer that was
    // passed in is kept, which is how a key rollover reaches the comparison further down.
    if (!issuer) issuer = this;
  } else if (issuer && log.verbose()) {
    MultiString issuerDn, serial;
    issuer->dn_getDN(true, false, issuerDn, quiet, 0);
    issuer->getSerialNumber(serial, quiet);
    log.logData("issuerDN", issuerDn.getUtf8());
    log.logData("issuerSerialNumber", serial.getUtf8());
  }
  if (!issuer) {
    log.logError("Cannot verify certificate without issuer's public key.");
    return false;
  }
  // The signature comes before any question of trust. For a certificate that is not self-issued it
  // is the whole answer: true means signed by this issuer, not that the issuer is trusted.
  if (!checkSignature(*issuer, log)) return false;
  // A self-issued certificate signed with another key (a CA's key
  // rollover) is an intermediate, not a root.
  if (!selfIssued) return true;
  bool bothRead = false;
  // A CA's new key certified by its old one has equal subject and issuer names but different keys,
  // so it returns true here without a trust decision. The same key in another certificate object
  // still counts as a root and goes on.
  if (issuer != this && !samePublicKey(*issuer, *this, bothRead, quiet)) return true;
  return trustedRootDecision(log);
}

// A root is trusted when a trusted store holds the same certificate, or
// at least the same subject with the same key (x509SameAnchor).
bool X509Cert::trustedRootDecision(LogSink& log) {
  // The registry is searched by subject name, and when it holds that name its answer is final: a
  // registered root with another key fails here, even if implicit trust is on or a system store
  // has the certificate.
  ByteBuffer subject;
  getNameDer(true, subject);
  ObjectArray registered;
  registered.ownsElements = 1;
  bool registryImplicit = true;
  if (trustedRootsFindByName(subject, registered, registryImplicit) && registered.size() > 0) {
    if (log.verbose()) log.logInfo("This is an explicitly trusted root certificate.");
    for (std::int32_t i = 0; i < registered.size(); ++i) {
      const auto* der = static_cast<const ByteBuffer*>(registered.at(i));
      // Several registered roots can share one subject, so a mismatch only moves on to the next;
      // failure is reported after the last.
      if (!x509SameAnchor(m_der.getData(), m_der.getSize(), der->getData(), der->getSize())) continue;
      if (log.verbose())
        log.logInfo(
            "The public key was successfully validated against the public key of the explicitly trusted root cert.");
      return true;
    }
    log.logError(
        "The public key of the root cert in the chain is not the same as the public key of the explicitly trusted "
        "root cert.");
    return false;
  }
  // A registry without a set in force says "implicit"; only the
  // application's own switch makes that trust.
  if (implicitTrustSelfSigned()) {
    if (log.verbose()) log.logInfo("This is an implicitly trusted root certificate.");
    return true;
  }
  // The system stores are opened only when the application allows them, and last, after the
  // answers that need no store.
  if (trustSystemCaRoots() && isFoundInAnyTrustedCaRootsStore(log)) return true;
  log.logError("This is not a trusted root certificate.");
  return false;
}

bool X509Cert::isFoundInAnyTrustedCaRootsStore(LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "isFoundInAnyTrustedCaRootsStore");
  // The current user's ROOT store is tried before the local machine's. A store that cannot be
  // opened is skipped, so the result is false only when neither yields a match.
  for (bool localMachine : {false, true}) {
    SystemStoreCerts* store = openSystemStoreCerts(localMachine, "ROOT", true, log);
    if (!store) continue;
    const bool found = findInRootStore(*store, log);
    // The store is closed before the result is looked at, so both outcomes release it.
    delete store;
    if (found) return true;
  }
  return false;
}

// A store certificate vouches only as a trust anchor (x509SameAnchor): a
// matching key identifier or name alone is not enough.
bool X509Cert::findInRootStore(SystemStoreCerts& store, LogSink& log) {
  NullLog quiet;
  for (std::int32_t i = 0; i < store.numCerts(); ++i) {
    X509Cert* candidate = store.certAt(i);
    if (!candidate ||
        !x509SameAnchor(m_der.getData(), m_der.getSize(), candidate->der().getData(), candidate->der().getSize()))
      continue;
    CharBuilder ski;
    // The match is already decided at this point. The key identifier, or the subject name when
    // there is none, only serves to name the root in the log.
    if (getSubjectKeyIdentifier(ski, quiet)) {
      log.logDataSb("foundRootBySubjectKeyID", ski);
    } else {
      MultiString subject;
      dn_getDN(true, false, subject, quiet, 0);
      log.logData("foundRootBySubjectDN", subject.getUtf8());
    }
    return true;
  }
  return false;
}

