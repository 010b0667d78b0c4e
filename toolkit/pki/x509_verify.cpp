#include "toolkit/pki/x509_verify.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/pki/asn1/asn1_node.h"
#include "toolkit/pki/asn1/asn1_xml.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/distinguished_name.h"
#include "toolkit/pki/x509_cert.h"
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
  bool pssParamsOk = true;
  int hashId = HashId::kSha1;
  int maskHashId = HashId::kSha1;
  int saltLength = 20;
};

// The salt length is 20 when the parameters leave it out (RFC 4055), and a
// trailer field other than 1 is no PSS we can check.
bool readPssSaltAndTrailer(Asn1Node& alg, int& saltLength) {
  Asn1Node* params = alg.getChild(1);
  if (!params) return false;
  saltLength = 20;
  for (std::int32_t i = 0; i < params->numChildren(); ++i) {
    Asn1Node* field = params->getChild(i);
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

bool extractSignedParts(const ByteBuffer& der, SignedParts& parts, LogSink& log) {
  Asn1Node* top = decodeToAsnLazy(der.getData(), der.getSize(), log);
  if (!top) {
    log.logError("Failed to ASN decode certificate DER.");
    return false;
  }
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
  const bool ran = verifyHash(sig.getData(), sig.getSize(), digest.getData(), digest.getSize(), hashId,
                              RsaScheme::kPkcs1v15, 0, valid, key, log);
  if (log.verbose()) log.logDataInt("signatureVerified", valid ? 1 : 0);
  if (ran && valid) return true;
  log.logDataHex("computedHash", digest.getData(), digest.getSize());
  log.logDataHex("embeddedHash", embedded.getData(), embedded.getSize());
  log.logError("Failed to verify certificate's signature.");
  return false;
}

bool samePublicKey(X509Cert& a, X509Cert& b, bool& bothRead, LogSink& log) {
  ByteBuffer ka, kb;
  NullLog quiet;
  bothRead = a.x509_getPublicKey(ka, quiet) && b.x509_getPublicKey(kb, quiet);
  (void)log;
  return bothRead && ka.getSize() == kb.getSize() && std::memcmp(ka.getData(), kb.getData(), ka.getSize()) == 0;
}

}  // namespace

CertSigAlg certSigAlgFromOid(const char* oid) {
  for (const SigAlgRow& row : kSigAlgs)
    if (oid && std::strcmp(row.oid, oid) == 0) return {row.kind, row.hashId};
  return {CertSigKind::Unknown, HashId::kNone};
}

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
  SignedParts parts;
  if (!extractSignedParts(m_der, parts, log)) return false;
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
  if (alg.kind == CertSigKind::RsaPss) alg.hashId = parts.hashId;
  const bool rsaAlg = alg.kind == CertSigKind::Rsa || alg.kind == CertSigKind::RsaPss;
  const bool kindMatches = (key.isRsa() && rsaAlg) || (key.isDsa() && alg.kind == CertSigKind::Dsa) ||
                           (key.isEcc() && alg.kind == CertSigKind::Ecdsa);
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
  LockGuard lock(this);
  LogContextGuard context(&log, "verifyCertSignature");
  NullLog quiet;
  MultiString subject;
  dn_getDN(true, false, subject, quiet, 0);
  if (log.verbose()) log.logData("certSubject", subject.getUtf8());
  const bool selfSigned = isSelfSigned(quiet);
  if (selfSigned) {
    if (log.verbose()) log.logInfo("Verifying the signature of a self-signed/root certificate.");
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
  if (!checkSignature(*issuer, log)) return false;
  // A self-issued certificate signed with another key (a CA's key
  // rollover) is an intermediate, not a root.
  if (!selfSigned) return true;
  bool bothRead = false;
  if (issuer != this && !samePublicKey(*issuer, *this, bothRead, quiet)) return true;
  return trustedRootDecision(log);
}

bool X509Cert::trustedRootDecision(LogSink& log) {
  NullLog quiet;
  MultiString subject;
  dn_getDN(true, false, subject, quiet, 0);
  ByteBuffer rootDer;
  bool registryImplicit = true;
  const bool found = trustedRootsFindBySubjectDN(subject.getUtf8(), rootDer, registryImplicit, log);
  if (found && !rootDer.isEmpty()) {
    if (log.verbose()) log.logInfo("This is an explicitly trusted root certificate.");
    X509Cert* root = X509Cert::create();
    if (!root) return false;
    root->incRef();
    if (!root->loadX509Der(rootDer, log)) {
      log.logError("Failed to load root certificate DER.");
      root->decRef();
      return false;
    }
    bool bothRead = false;
    const bool same = samePublicKey(*root, *this, bothRead, log);
    root->decRef();
    if (!bothRead) {
      log.logError("Cannot compare public keys to validate root certificate.");
      return false;
    }
    if (!same) {
      log.logError(
          "The public key of the root cert in the chain is not the same as the public key of the explicitly trusted "
          "root cert.");
      return false;
    }
    if (log.verbose())
      log.logInfo("The public key was successfully validated against the public key of the explicitly trusted root cert.");
    return true;
  }
  // A registry without a set in force says "implicit"; only the
  // application's own switch makes that trust.
  if (implicitTrustSelfSigned()) {
    if (log.verbose()) log.logInfo("This is an implicitly trusted root certificate.");
    return true;
  }
  if (trustSystemCaRoots() && isFoundInAnyTrustedCaRootsStore(log)) return true;
  log.logError("This is not a trusted root certificate.");
  return false;
}

bool X509Cert::isFoundInAnyTrustedCaRootsStore(LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "isFoundInAnyTrustedCaRootsStore");
  for (bool localMachine : {false, true}) {
    SystemStoreCerts* store = openSystemStoreCerts(localMachine, "ROOT", true, log);
    if (!store) continue;
    const bool found = findInRootStore(*store, log);
    delete store;
    if (found) return true;
  }
  return false;
}

// A store certificate vouches only when it is this certificate's subject
// with this certificate's public key; a matching key identifier or a name
// that merely contains ours is not enough.
bool X509Cert::findInRootStore(SystemStoreCerts& store, LogSink& log) {
  NullLog quiet;
  MultiString subject;
  dn_getDN(true, false, subject, quiet, 0);
  for (std::int32_t i = 0; i < store.numCerts(); ++i) {
    X509Cert* candidate = store.certAt(i);
    if (!candidate) continue;
    MultiString other;
    candidate->dn_getDN(true, false, other, quiet, 0);
    if (std::strcmp(other.getUtf8(), subject.getUtf8()) != 0) continue;
    bool bothRead = false;
    if (!samePublicKey(*candidate, *this, bothRead, quiet)) continue;
    CharBuilder ski;
    if (getSubjectKeyIdentifier(ski, quiet))
      log.logDataSb("foundRootBySubjectKeyID", ski);
    else
      log.logData("foundRootBySubjectDN", subject.getUtf8());
    return true;
  }
  return false;
}

// ---- Issuer checks

namespace {

const char* const kKnownExtensions[] = {
    "2.5.29.14",          // subjectKeyIdentifier
    "2.5.29.15",          // keyUsage
    "2.5.29.17",          // subjectAltName
    "2.5.29.18",          // issuerAltName
    "2.5.29.19",          // basicConstraints
    "2.5.29.31",          // cRLDistributionPoints
    "2.5.29.32",          // certificatePolicies
    "2.5.29.35",          // authorityKeyIdentifier
    "2.5.29.37",          // extKeyUsage
    "1.3.6.1.5.5.7.1.1",  // authorityInfoAccess
};

// The Extensions of the certificate as a node tree with a reference, or
// null when it has none.
Asn1Node* extensionsOf(X509Cert& cert, LogSink& log) {
  LockGuard lock(&cert);
  XmlTreeNode* exts = cert.nodeAtPath("sequence|/A/contextSpecific,tag,3|sequence");
  if (!exts) return nullptr;
  XmlImpl* wrap = XmlImpl::create();
  XmlImpl* on = wrap ? wrap->wrapNode(exts) : nullptr;
  ImplBase::releaseChecked(wrap);
  if (!on) return nullptr;
  Asn1Node* node = asn1FromXml(*on, log);
  ImplBase::releaseChecked(on);
  return node;
}

}  // namespace

bool hasUnknownCriticalExtension(X509Cert& cert, LogSink& log) {
  NullLog quiet;
  Asn1Node* exts = extensionsOf(cert, quiet);
  if (!exts) return false;
  bool unknown = false;
  for (std::int32_t i = 0; i < exts->numChildren() && !unknown; ++i) {
    Asn1Node* ext = exts->getChild(i);
    Asn1Node* critical = ext->getChild(1);
    if (!critical || critical->tagNumber() != 1 || critical->tagClass() != 0 || !critical->getBoolean()) continue;
    CharBuilder oid;
    if (ext->getChild(0)) ext->getChild(0)->getOidString(oid);
    bool known = false;
    for (const char* k : kKnownExtensions)
      if (oid.getString() && std::strcmp(oid.getString(), k) == 0) known = true;
    if (!known) {
      log.logError("The certificate has a critical extension that is not supported.");
      log.logDataSb("criticalExtension", oid);
      unknown = true;
    }
  }
  exts->decRef();
  return unknown;
}

bool isAllowedIssuer(X509Cert& issuer, std::int32_t caCertsBelow, bool trustedRoot, LogSink& log) {
  NullLog quiet;
  MultiString version;
  issuer.getVersion(version, quiet);
  const bool v3 = std::strcmp(version.getUtf8(), "3") == 0;
  if (!v3) {
    if (trustedRoot) return true;
    log.logError("The issuer is not a version 3 CA certificate.");
    return false;
  }
  ByteBuffer value;
  bool isCa = false;
  std::int32_t pathLen = -1;
  if (issuer.getExtensionValue("2.5.29.19", value, quiet)) {
    std::uint32_t used = 0;
    Asn1Node* bc = DecodeToAsn(value.getData(), value.getSize(), used, quiet);
    if (bc && bc->isSequence()) {
      std::int32_t at = 0;
      Asn1Node* first = bc->getChild(0);
      if (first && first->tagNumber() == 1 && first->tagClass() == 0) {
        isCa = first->getBoolean();
        at = 1;
      }
      Asn1Node* len = bc->getChild(at);
      std::int32_t n = 0;
      if (len && len->isInteger() && len->getInt32(n) && n >= 0) pathLen = n;
    }
    if (bc) bc->decRef();
  }
  if (!isCa) {
    log.logError("The issuer is not a CA certificate (basicConstraints).");
    return false;
  }
  value.clear();
  if (issuer.getExtensionValue("2.5.29.15", value, quiet)) {
    std::uint32_t used = 0;
    Asn1Node* ku = DecodeToAsn(value.getData(), value.getSize(), used, quiet);
    ByteBuffer bits;
    const bool read = ku && ku->isBitString() && ku->getBitStringBytes(bits);
    if (ku) ku->decRef();
    // keyCertSign is bit 5: 0x04 of the first byte.
    if (!read || bits.isEmpty() || !(bits.byteAt(0) & 0x04)) {
      log.logError("The issuer's key usage does not allow certificate signing.");
      return false;
    }
  }
  if (pathLen >= 0 && caCertsBelow > pathLen) {
    log.logError("The issuer's path length constraint is exceeded.");
    log.logDataInt("pathLenConstraint", pathLen);
    return false;
  }
  return true;
}

namespace {

bool selfIssued(X509Cert& cert) {
  LockGuard lock(&cert);
  return dnNamesMatch(cert.nodeAtPath("sequence|sequence[1]"), cert.nodeAtPath("sequence|sequence[3]"));
}

bool nameChains(X509Cert& cert, X509Cert& issuer) {
  LockGuard lockA(&cert);
  LockGuard lockB(&issuer);
  return dnNamesMatch(cert.nodeAtPath("sequence|sequence[1]"), issuer.nodeAtPath("sequence|sequence[3]"));
}

}  // namespace

bool verifyCertChain(const ObjectArray& chain, LogSink& log) {
  LogContextGuard context(&log, "verifyCertChain");
  const std::int32_t n = chain.size();
  if (n == 0) return false;
  std::int32_t caBelow = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    X509Cert* cert = x509CertAt(chain, i);
    if (!cert) return false;
    if (hasUnknownCriticalExtension(*cert, log)) return false;
    if (i == n - 1) {
      if (!cert->isSelfSigned(log)) {
        log.logError("The chain does not end in a self-signed root.");
        return false;
      }
      return cert->verifyCertSignature(nullptr, log);
    }
    X509Cert* issuer = x509CertAt(chain, i + 1);
    if (!issuer) return false;
    if (!nameChains(*cert, *issuer)) {
      log.logError("The issuer's subject does not match the certificate's issuer name.");
      log.logDataInt("chainIndex", i);
      return false;
    }
    // The CA certificates below the issuer: this one, unless it is the leaf
    // or a self-issued one (a key rollover).
    if (i > 0 && !selfIssued(*cert)) ++caBelow;
    const bool issuerIsRoot = i + 1 == n - 1;
    if (!isAllowedIssuer(*issuer, caBelow, issuerIsRoot, log)) {
      log.logDataInt("chainIndex", i + 1);
      return false;
    }
    if (!cert->verifyCertSignature(issuer, log)) {
      log.logDataInt("chainIndex", i);
      return false;
    }
  }
  return false;
}
