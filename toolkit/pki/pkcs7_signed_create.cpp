// SignedData creation: digest the content, one SignerInfo per signing
// certificate, the certificates (with their chains) embedded once per
// subject DN, the ContentInfo written as DER.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/pki/algorithm_identifier.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/cms_options.h"
#include "toolkit/pki/ms_certificate.h"
#include "toolkit/pki/pkcs7_content.h"
#include "toolkit/pki/pkcs7_create.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/pubkey/signature_util.h"

namespace {

constexpr const char* kOidData = "1.2.840.113549.1.7.1";
constexpr const char* kOidSignedData = "1.2.840.113549.1.7.2";
constexpr std::int32_t kMaxChain = 32;

// The signature AlgorithmIdentifier OID of a DSA or ECDSA key for the hash;
// null when the pair has none (MD5, MD2, ...), which fails the signer
// instead of mislabelling it.
const char* dsaOrEcdsaOid(bool ecc, int hashId) {
  switch (hashId) {
    case HashId::kSha1: return ecc ? "1.2.840.10045.4.1" : "1.2.840.10040.4.3";
    case HashId::kSha224: return ecc ? "1.2.840.10045.4.3.1" : "2.16.840.1.101.3.4.3.1";
    case HashId::kSha256: return ecc ? "1.2.840.10045.4.3.2" : "2.16.840.1.101.3.4.3.2";
    case HashId::kSha384: return ecc ? "1.2.840.10045.4.3.3" : "2.16.840.1.101.3.4.3.3";
    case HashId::kSha512: return ecc ? "1.2.840.10045.4.3.4" : "2.16.840.1.101.3.4.3.4";
    default: return nullptr;
  }
}

Asn1Node* hashAlgAsn(int hashId, bool includeNull, LogSink& log) {
  AlgorithmIdentifier alg;
  alg.setHashAlg(hashId);
  return alg.toAsn(log, includeNull);
}

std::string subjectKey(Certificate& cert, LogSink& log) {
  MultiString dn;
  cert.getSubjectDnValues(dn, log);
  return dn.getUtf8();
}

// Leaf first: the certificate, then each issuer found by name among the
// known certificates whose signature over the previous one holds. The root
// (self-signed) is kept only when asked for.
bool buildCertChain(Certificate& leaf, SysCerts* sysCerts, bool includeRoot, std::vector<Certificate*>& chain,
                    LogSink& log) {
  leaf.incRef();
  chain.push_back(&leaf);
  Certificate* current = &leaf;
  ByteBuffer der;
  while (!current->isSelfSigned(log)) {
    if (static_cast<std::int32_t>(chain.size()) >= kMaxChain) {
      log.logError("Aborting because cert chain is too long.");
      return false;
    }
    Certificate* found = nullptr;
    const std::int32_t n = sysCerts ? sysCerts->numCerts() : 0;
    for (std::int32_t i = 0; i < n && !found; ++i) {
      der.clear();
      if (!sysCerts->certDerAt(i, der)) continue;
      Certificate* candidate = certCreateFromDer(der.getData(), der.getSize(), nullptr, nullptr, log);
      if (!candidate) continue;
      candidate->incRef();
      if (current->x509()->issuerNameMatches(*candidate->x509())) {
        found = candidate;
      } else {
        candidate->decRef();
      }
    }
    if (!found) {
      log.logInfo("Unable to build certificate chain to root.");
      return true;
    }
    for (Certificate* seen : chain) {
      if (seen->x509()->der().equals(found->x509()->der())) {
        found->decRef();
        log.logError("Detected an infinite certificate issuer loop.");
        return false;
      }
    }
    if (!current->verifySignedBy(found, log)) {
      found->decRef();
      log.logError("Certificate signature verification failed.");
      return false;
    }
    if (found->isSelfSigned(log) && !includeRoot) {
      found->decRef();
      return true;
    }
    chain.push_back(found);
    current = found;
  }
  return true;
}

class CertsWriter {
 public:
  CertsWriter(Asn1Node* parent, LogSink& log) : m_parent(parent), m_log(log) {}
  std::int32_t added = 0;
  bool ok = true;

  void add(Certificate& cert, const char* serialItem) {
    MultiString serial;
    cert.getSerialNumber(serial, m_log);
    m_log.logData(serialItem, serial.getUtf8());
    const std::string dn = subjectKey(cert, m_log);
    if (m_dns.count(dn)) {
      m_log.logInfo("Skipping this cert because it was already added...");
      m_log.logData("distinguishedName", dn.c_str());
      return;
    }
    m_log.logData("addingCert", dn.c_str());
    if (!addCertToAsn(cert, *m_parent, m_log)) {
      m_log.logError("Failed to add certificate to ASN");
      ok = false;
      return;
    }
    m_dns.insert(dn);
    ++added;
  }
  bool has(Certificate& cert) { return m_dns.count(subjectKey(cert, m_log)) != 0; }

 private:
  Asn1Node* m_parent;
  LogSink& m_log;
  std::set<std::string> m_dns;
};

// The signature over h (the hash of the signed attributes or the content
// digest), by key kind; the AlgorithmIdentifier naming it goes to algOut.
bool signOne(Certificate& cert, AsymKey& key, bool provider, bool usePss, int hashId, const char* hashOid,
             bool includeNull, const ByteBuffer& h, Asn1Node*& algOut, ByteBuffer& sig, LogSink& log) {
  algOut = nullptr;
  if (key.isRsa()) {
    RsaKey* rsa = key.getRsaKey();
    if (usePss) {
      int salt = rsa ? pssSaltLength(hashId, key.getBitLength()) : 20;
      algOut = AlgorithmIdentifier::pssToAsn(hashOid, salt, log);
    } else {
      AlgorithmIdentifier alg;
      alg.oid.setString("1.2.840.113549.1.1.1");
      algOut = alg.toAsn(log, includeNull);
    }
    if (!algOut) return false;
    if (provider) {
      if (!msCngSignWithCert(cert, true, usePss, hashId, key.getBitLength(), h.getData(), h.getSize(), sig, log)) {
        log.logError("Failed to sign digest of authenticated attributes.");
        return false;
      }
    } else if (!rsa) {
      log.logError("Invalid RSA DER private key.");
      return false;
    } else if (usePss) {
      if (!signPss(h.getData(), h.getSize(), *rsa, hashId, -1, sig, log)) {
        log.logError("Failed to sign digest of authenticated attributes.");
        return false;
      }
    } else {
      // padAndSignHash builds the DigestInfo (with its NULL) itself; the
      // NULL-less form is signed from the DigestInfo DER we make.
      AsnHold info(asnSequence({hashAlgAsn(hashId, includeNull, log), Asn1Node::newOctetString(h.getData(), h.getSize())}));
      ByteBuffer infoDer;
      if (!info || !info->encodeDer(infoDer, false, log) || !signSslSig(infoDer.getData(), infoDer.getSize(), *rsa, sig, log)) {
        log.logError("Failed to sign digest of authenticated attributes.");
        return false;
      }
    }
    log.logDataInt("rsaSigLen", static_cast<std::int32_t>(sig.getSize()));
    return true;
  }
  const bool ecc = key.isEcc();
  if (!ecc && !key.isDsa()) {
    log.logError("The signing certificate's key cannot sign CMS signatures here.");
    return false;
  }
  const char* oid = dsaOrEcdsaOid(ecc, hashId);
  if (!oid) {
    log.logError(ecc ? "The hash has no ECDSA signature algorithm." : "The hash has no DSA signature algorithm.");
    return false;
  }
  algOut = Asn1Node::newSequence();
  if (!algOut || !algOut->appendChild(Asn1Node::newOid(oid))) return false;
  if (provider) {
    // The provider gives r || s as CNG does; the CMS value is SEQUENCE { r, s }.
    ByteBuffer raw;
    const bool made =
        msCngSignWithCert(cert, false, false, hashId, key.getBitLength(), h.getData(), h.getSize(), raw, log);
    const int half = int(raw.getSize() / 2);
    if (!made || half == 0 || raw.getSize() % 2 ||
        !SigUtil::writeDerSig(raw.getData(), raw.getData() + half, half, sig)) {
      log.logError("Failed to sign digest of authenticated attributes.");
      return false;
    }
  } else if (ecc) {
    if (!key.getEccKey()) {
      log.logError("Invalid ECC DER private key.");
      return false;
    }
    if (!key.getEccKey()->eccSignHash(h.getData(), h.getSize(), nullptr, true, sig, log)) {
      log.logError("Failed to ECC sign digest of authenticated attributes.");
      return false;
    }
  } else {
    if (!key.getDsaKey()) {
      log.logError("Invalid DSA DER private key.");
      return false;
    }
    if (!dsaSignHashDer(h.getData(), h.getSize(), *key.getDsaKey(), sig, log)) {
      log.logError("Failed to DSA sign digest of authenticated attributes.");
      return false;
    }
  }
  log.logDataInt(ecc ? "eccSigLen" : "dsaSigLen", static_cast<std::int32_t>(sig.getSize()));
  return true;
}

// One SignerInfo, or null (logged) when no signature could be made.
Asn1Node* makeSignerInfo(Certificate& cert, const ByteBuffer& digest, bool usePss, int hashId, const char* hashOid,
                         bool includeNull, CmsOptions& options, LogSink& log) {
  if (!cert.hasPrivateKey(true, log)) {
    log.logError("Certificate does not have the associated private key.");
    MultiString dn;
    cert.getSubjectDN(dn, log);
    log.logData("CertDN", dn.getUtf8());
    return nullptr;
  }
  AsymKey key;
  bool provider = false;
  {
    ByteBuffer keyDer;
    keyDer.setSecure(true);
    if (cert.getPrivateKeyDer(keyDer, log) && keyDer.getSize()) {
      if (!key.loadAnyDer(keyDer, log)) {
        log.logError("Unable to load private key DER.");
        return nullptr;
      }
    } else {
      LogContextGuard context(&log, "cngGetPublicKey");
      if (log.verbose()) log.logInfo("The private key is not exportable, will use MS CNG...");
      ByteBuffer pub;
      if (!cert.getPublicKeyDer(pub, log)) {
        log.logError("Unable to get certificate's public key DER.");
        return nullptr;
      }
      if (!key.loadAnyDer(pub, log)) {
        log.logError("Unable to load public key DER.");
        return nullptr;
      }
      provider = true;
    }
  }
  Asn1Node* sid = makeIssuerAndSerial(cert, log);
  if (!sid) {
    log.logError("Failed to create IssuerAndSerial ASN.1");
    return nullptr;
  }
  AsnHold info(asnSequence({Asn1Node::newInteger(1), sid, hashAlgAsn(hashId, includeNull, log)}));
  if (!info) return nullptr;
  ByteBuffer h;
  Asn1Node* attrs = createAuthenticatedAttributes(digest, cert, options, log);
  if (attrs) {
    ByteBuffer attrsDer;
    const bool encoded = attrs->encodeDer(attrsDer, false, log);
    attrs->setHeader(2, false, 0);
    info->appendChild(attrs);
    if (!encoded || !Hasher::hashBytes(attrsDer.getData(), attrsDer.getSize(), hashId, h)) return nullptr;
  } else {
    CharBuilder hex;
    ByteBuffer::encodeHex(digest.getData(), digest.getSize(), false, hex);
    log.logData("signerInfo_messageDigest", hex.getString());
    h.append(digest.getData(), digest.getSize());
  }
  Asn1Node* sigAlg = nullptr;
  ByteBuffer sig;
  const bool signedOk = signOne(cert, key, provider, usePss, hashId, hashOid, includeNull, h, sigAlg, sig, log);
  if (sigAlg) info->appendChild(sigAlg);
  if (!signedOk) return nullptr;
  info->appendChild(Asn1Node::newOctetString(sig.getData(), sig.getSize()));
  bool ok = true;
  Asn1Node* unsignedAttrs = createUnauthenticatedAttributes(sig, options, ok, log);
  if (!ok) {
    if (unsignedAttrs) unsignedAttrs->decRef();
    log.logError("Some or all of the unauthenticated attributes could not be created.");
    return nullptr;
  }
  if (unsignedAttrs) {
    unsignedAttrs->setHeader(2, false, 1);
    info->appendChild(unsignedAttrs);
  }
  info->incRef();
  return info.get();
}

}  // namespace

Asn1Node* makeIssuerAndSerial(Certificate& cert, LogSink& log) {
  MultiString serial;
  if (!cert.getSerialNumber(serial, log) || serial.getUtf8Sb().getSize() == 0) {
    log.logError("Failed to get certificate's serial number");
    return nullptr;
  }
  log.logData("issuerSerialNum", serial.getUtf8());
  ByteBuffer bytes;
  if (!bytes.appendEncoded(serial.getUtf8(), "hex") || bytes.getSize() == 0) {
    log.logError("Failed to get certificate's serial number");
    return nullptr;
  }
  Asn1Node* issuer = cert.getIssuerNameAsn(log);
  if (!issuer) return nullptr;
  return asnSequence({issuer, Asn1Node::newUnsignedInteger(bytes.getData(), bytes.getSize())});
}

bool addCertToAsn(Certificate& cert, Asn1Node& parent, LogSink& log) {
  ByteBuffer der;
  if (!cert.appendDer(der) || der.getSize() == 0) return false;
  Asn1Node* node = decodeToAsnLazy(der.getData(), der.getSize(), log);
  if (!node) return false;
  return parent.appendChild(node);
}

bool createPkcs7Signature(DataSource& content, bool detached, bool usePss, int hashId, bool includeChain,
                          bool includeRoot, CmsOptions& options, const ObjectArray& certs, SysCerts* sysCerts,
                          ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "createPkcs7Signature");
  const bool includeNull = !options.icpBrasil() && options.includeAlgorithmIdNull();
  CharBuilder hashName;
  Hasher::displayName(hashId, hashName);
  log.logData("hashAlgorithm", hashName.getString());
  CharBuilder hashOid;
  if (!hashAlgToOid(hashId, hashOid)) {
    log.logError("Unsupported hash algorithm for PKCS7 signature.");
    return false;
  }
  ByteBuffer digest;
  ByteBuffer held;
  if (!Hasher::hashDataSource(content, hashId, detached ? nullptr : &held, digest, options.progressMonitor(), log)) {
    log.logError("Failed to digest data for PKCS7 signature.");
    return false;
  }
  out.clear();
  log.logDataInt("isDetachedSignature", detached ? 1 : 0);
  if (!detached) log.logDataInt64("dataContentSize", held.getSize());
  log.logDataInt("numSigningCerts", certs.size());

  AsnHold signerInfos(Asn1Node::newSet());
  if (!signerInfos) return false;
  bool ok = true;
  std::int32_t made = 0;
  for (std::int32_t i = 0; i < certs.size(); ++i) {
    Certificate* cert = CertHolder::certAt(certs, i, log);
    if (!cert) continue;
    cert->incRef();
    Asn1Node* info = makeSignerInfo(*cert, digest, usePss, hashId, hashOid.getString(), includeNull, options, log);
    cert->decRef();
    if (!info) {
      ok = false;
      continue;
    }
    signerInfos->appendChild(info);
    ++made;
  }
  // Success always means a signature exists for every signing certificate.
  if (!ok || made == 0) {
    log.logError("Failed to create one or more SignerInfos...");
    return false;
  }

  Asn1Node* digestAlgs = asnWith(Asn1Node::newSet(), {hashAlgAsn(hashId, includeNull, log)});
  Asn1Node* encap = asnSequence({Asn1Node::newOid(kOidData)});
  if (!digestAlgs || !encap) {
    if (digestAlgs) digestAlgs->decRef();
    if (encap) encap->decRef();
    return false;
  }
  if (!detached) {
    Asn1Node* wrapped = pkcs7ConstructedData()
                            ? makeChunkedContent(held.getData(), held.getSize())
                            : asnWith(Asn1Node::newContextConstructed(0),
                                      {Asn1Node::newOctetString(held.getData(), held.getSize())});
    held.clearAndFree();
    if (!wrapped || !encap->appendChild(wrapped)) {
      encap->decRef();
      digestAlgs->decRef();
      return false;
    }
  }
  AsnHold signedData(asnSequence({Asn1Node::newInteger(1), digestAlgs, encap}));
  if (!signedData) return false;

  Asn1Node* certSet = Asn1Node::newContextConstructed(0);
  if (!certSet) return false;
  CertsWriter writer(certSet, log);
  bool chains = includeChain;
  for (std::int32_t i = 0; i < certs.size(); ++i) {
    Certificate* cert = CertHolder::certAt(certs, i, log);
    if (!cert) continue;
    cert->incRef();
    if (writer.has(*cert)) {
      cert->decRef();
      continue;
    }
    if (chains && cert->isSelfSigned(log)) {
      log.logInfo("This is a self-signed certificate...");
      writer.add(*cert, "AddingCertWithSerialNumber");
    } else if (chains) {
      std::vector<Certificate*> chain;
      if (!buildCertChain(*cert, sysCerts, includeRoot, chain, log)) {
        log.logError("Failed to build certificate chain");
        ok = false;
      }
      log.logDataInt("numCertsInChain", static_cast<std::int32_t>(chain.size()));
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) writer.add(**it, "AddingCertWithSerialNum");
      for (Certificate* c : chain) c->decRef();
    } else {
      log.logInfo("Not embedding certificate chain..");
      writer.add(*cert, "AddingCertWithSerialNumber");
    }
    cert->decRef();
  }
  log.logDataInt("numCertsAdded", writer.added);
  if (writer.added > 0) {
    signedData->appendChild(certSet);
  } else {
    certSet->decRef();
  }
  signerInfos->incRef();
  signedData->appendChild(signerInfos.get());
  if (!ok || !writer.ok) return false;

  signedData->incRef();
  AsnHold contentInfo(
      asnSequence({Asn1Node::newOid(kOidSignedData), asnWith(Asn1Node::newContextConstructed(0), {signedData.get()})}));
  if (!contentInfo) return false;
  ByteBuffer der;
  if (!contentInfo->encodeDer(der, false, log)) return false;
  out.append(der.getData(), der.getSize());
  return true;
}
