// SignedData verification: one pass of the content through every digest a
// signer needs, each signer's messageDigest and signature, its certificate
// chain, and the structured report in the log's result object.
#include "toolkit/pki/pkcs7_verify.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/md2.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/io/data_source.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/cms_options.h"
#include "toolkit/pki/pkcs7.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pki/x509_chain_rules.h"
#include "toolkit/pki/x509_name_match.h"
#include "toolkit/pki/x509_verify.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_ops.h"

namespace {

constexpr const char* kOidRsaPss = "1.2.840.113549.1.1.10";
// Upper limit for the walk in verifyCertSignaturesToRoot, which also ends it when certificates
// name each other as issuer in a circle.
constexpr std::int32_t kMaxChainCerts = 20;
constexpr std::uint32_t kReadBufferSize = 5000;
// Must not exceed kReadBufferSize, since reads of this size go into a buffer of that size.
constexpr std::uint32_t kReadPiece = 4096;

// One row per supported digest: its OID in messages, its name in the report, its id for Hasher,
// and the log texts. ContentDigests keeps its state in arrays with the same index as these rows.
struct DigestKind {
  const char* oid;
  const char* name;
  int hashId;
  const char* computing;        // from the digestAlgorithms list
  const char* computingSigner;  // from a SignerInfo
  const char* mismatch;
  const char* hexName;
};

// The order is the index of each digest in ContentDigests.
const DigestKind kDigests[] = {
    {"1.3.14.3.2.26", "sha1", HashId::kSha1, "Computing SHA1 message digest.", "Computing SHA1 message digest.",
     "SHA1 message digest does not match.", "sha1_hash"},
    {"1.2.840.113549.2.5", "md5", HashId::kMd5, "Computing MD5 message digest.", "Computing MD5 message digest.",
     "MD5 message digest does not match.", "md5_hash"},
    {"1.2.840.113549.2.2", "md2", HashId::kMd2, "Computing MD2 message digest.", "Computing MD2 message digest.",
     "MD2 message digest does not match.", "md2_hash"},
    {"2.16.840.1.101.3.4.2.1", "sha256", HashId::kSha256, "Computing SHA256 message digest..",
     "Computing SHA256 message digest.", "SHA256 message digest does not match.", "sha256_hash"},
    {"2.16.840.1.101.3.4.2.2", "sha384", HashId::kSha384, "Computing SHA384 message digest.",
     "Computing SHA384 message digest.", "SHA384 message digest does not match.", "sha384_hash"},
    {"2.16.840.1.101.3.4.2.3", "sha512", HashId::kSha512, "Computing SHA512 message digest.",
     "Computing SHA512 message digest.", "SHA512 message digest does not match.", "sha512_hash"},
};
// Must equal the number of rows in kDigests, as it sizes the arrays of ContentDigests and bounds
// the search by OID.
constexpr int kNumDigests = 6;
// Must follow the MD2 row if rows move. Row 0 is fixed in the same way: the verifiers use
// kDigests[0] as the SHA-1 default for PSS.
constexpr int kMd2Index = 2;

// Gives -1 for a null or unknown OID, so a result must be tested before it is used as an index.
int digestIndexOfOid(const char* oid) {
  for (int i = 0; i < kNumDigests; ++i)
    if (oid && std::strcmp(kDigests[i].oid, oid) == 0) return i;
  return -1;
}

// Every digest the verification needs, fed from one pass of the content.
class ContentDigests {
 public:
  bool started(int i) const { return m_started[i]; }
  // Prepares one digest and may be called again for the same index without resetting it. It has to
  // run before the first update, because content already passed through is not kept.
  bool start(int i) {
    if (m_started[i]) return true;
    if (kDigests[i].hashId == HashId::kMd5) {
      m_md5.init();
    } else if (kDigests[i].hashId == HashId::kMd2) {
      m_md2.init();
    } else {
      // Sha2 is created by output size and covers SHA-1 too, as 160 bits. SHA-512 is what remains
      // after the other ids have been tested.
      const int bits = kDigests[i].hashId == HashId::kSha1     ? 160
                       : kDigests[i].hashId == HashId::kSha256 ? 256
                       : kDigests[i].hashId == HashId::kSha384 ? 384
                                                               : 512;
      m_sha[i].reset(Sha2::create(bits));
      if (!m_sha[i]) return false;
    }
    // Set only once the hasher exists, so update and finish skip a digest whose creation failed.
    m_started[i] = true;
    return true;
  }
  void update(const std::uint8_t* data, std::uint32_t n) {
    for (int i = 0; i < kNumDigests; ++i) {
      if (!m_started[i]) continue;
      // Only the SHA kinds have an object in m_sha; a started digest without one is MD5 or MD2,
      // which the next test tells apart.
      if (m_sha[i])
        m_sha[i]->update(data, n);
      else if (kDigests[i].hashId == HashId::kMd5)
        m_md5.update(data, n);
      else
        m_md2.update(data, n);
    }
  }
  // Call once, after the last update; digest() has no result before that.
  void finish() {
    for (int i = 0; i < kNumDigests; ++i) {
      if (!m_started[i]) continue;
      if (m_sha[i])
        m_sha[i]->final(m_digest[i]);
      else if (kDigests[i].hashId == HashId::kMd5)
        m_md5.final(m_digest[i]);
      else
        m_md2.final(m_digest[i]);
    }
  }
  // For a digest that was not started this points at zero bytes and not at a hash, so test
  // started() first.
  const std::uint8_t* digest(int i) const { return m_digest[i]; }
  static std::uint32_t length(int i) { return Hasher::outputLength(kDigests[i].hashId); }

 private:
  bool m_started[kNumDigests] = {};
  std::unique_ptr<Sha2> m_sha[kNumDigests];
  Md5 m_md5;
  Md2 m_md2;
  std::uint8_t m_digest[kNumDigests][Hasher::kMaxOutputLength] = {};
};

// The report's PathPrefix, put back when the scope ends.
class ReportPrefix {
 public:
  ReportPrefix(JsonObjectImpl* report, const char* prefix) : m_report(report) {
    if (!m_report) return;
    // The old prefix is saved before the new one is set, so a report object shared with other code
    // gets its own prefix back on each way out of the scope. A null report makes the whole object
    // do nothing.
    m_report->getPathPrefix(m_saved);
    m_report->setPathPrefix(prefix ? prefix : "");
  }
  ~ReportPrefix() {
    if (m_report) m_report->setPathPrefix(m_saved);
  }
  // A copy would put the prefix back a second time, possibly after other code had changed it.
  ReportPrefix(const ReportPrefix&) = delete;
  ReportPrefix& operator=(const ReportPrefix&) = delete;

 private:
  JsonObjectImpl* m_report;
  MultiString m_saved;
};

void reportString(JsonObjectImpl* report, const char* path, const char* value) {
  // Empty values are left out, so a missing member in the report means that the message gave no
  // value.
  if (!report || !value || !*value) return;
  NullLog quiet;
  report->updateString(path, value, quiet);
}

void reportString(JsonObjectImpl* report, const char* path, MultiString& value) {
  reportString(report, path, value.getUtf8());
}

void reportDigestName(JsonObjectImpl* report, const char* path, const char* oid) {
  CharBuilder oidText;
  oidText.append(oid ? oid : "");
  const int id = Hasher::idFromOid(oidText);
  // An OID that Hasher does not know adds no name; the OID itself is reported separately.
  if (id == HashId::kNone) return;
  CharBuilder name;
  Hasher::displayNameNoDash(id, name);
  reportString(report, path, name.getString());
}

// Copies one SignerInfo into the report. The [i] in the paths stands for the index set with setI,
// so the caller must set it first or the values land under another signer.
void signerToResultJson(SignerInfo& s, JsonObjectImpl* report) {
  if (!report) return;
  NullLog quiet;
  reportString(report, "signerInfo[i].cert.subjectKeyIdentifier", s.subjectKeyIdentifier);
  reportString(report, "signerInfo[i].cert.serialNumber", s.serialNumber);
  reportString(report, "signerInfo[i].cert.issuerCN", s.issuerCN);
  reportString(report, "signerInfo[i].cert.issuerDN", s.issuerDN);
  // Written directly and not through reportString, so this member appears even when the OID is
  // empty.
  report->updateString("signerInfo[i].cert.digestAlgOid", s.digestAlgOid.getUtf8(), quiet);
  reportDigestName(report, "signerInfo[i].cert.digestAlgName", s.digestAlgOid.getUtf8());
  reportString(report, "signerInfo[i].contentType", s.contentType);
  reportString(report, "signerInfo[i].signingTime", s.signingTime);
  if (!s.messageDigest.isEmpty()) {
    CharBuilder b64;
    b64.appendBase64(s.messageDigest.getData(), s.messageDigest.getSize());
    reportString(report, "signerInfo[i].messageDigest", b64.getString());
  }
  report->updateString("signerInfo[i].signingAlgOid", s.signatureAlgOid.getUtf8(), quiet);
  // Other signature algorithms get no signingAlgName and are known in the report by their OID
  // alone.
  const char* alg = s.signatureAlgOid.getUtf8();
  if (std::strcmp(alg, kOidRsaPss) == 0) {
    report->updateString("signerInfo[i].signingAlgName", "RSASSA-PSS", quiet);
    reportString(report, "signerInfo[i].pss.hashAlg", s.pssHashAlgOid);
    reportString(report, "signerInfo[i].pss.maskGenAlg", s.pssMgfAlgOid);
    reportString(report, "signerInfo[i].pss.maskGenHashAlg", s.pssMgfHashAlgOid);
    report->updateInt("signerInfo[i].pss.saltLen", s.pssSaltLen, quiet);
  } else if (std::strcmp(alg, "1.2.840.113549.1.1.1") == 0) {
    report->updateString("signerInfo[i].signingAlgName", "RSA-PKCSV-1_5", quiet);
  } else if (std::strcmp(alg, "1.2.840.113549.1.1.11") == 0) {
    report->updateString("signerInfo[i].signingAlgName", "RSA-SHA256-PKCSV-1_5", quiet);
  }
}

// Serial numbers as hex, compared without case and leading zero bytes.
bool sameSerial(const char* a, const char* b) {
  // Drops leading zero bytes while something follows them: "0001A2" becomes "01A2", and "0000"
  // stops at "00", so a zero serial does not become empty.
  auto skip = [](const char* p) {
    while (p[0] == '0' && p[1] == '0' && p[2]) p += 2;
    return p;
  };
  a = skip(a ? a : "");
  b = skip(b ? b : "");
  const std::size_t na = std::strlen(a), nb = std::strlen(b);
  // An odd-length text has lost its leading zero digit.
  if (na % 2 != nb % 2) {
    // Example: "1A2" and "01A2" have lengths 3 and 4, the longer starts with 0, and the rest is
    // equal, so they match. The line below does the same with the sides exchanged.
    if (na % 2 && a[0] != '0') return na + 1 == nb && b[0] == '0' && strcasecmp(a, b + 1) == 0;
    if (nb % 2 && b[0] != '0') return nb + 1 == na && a[0] == '0' && strcasecmp(a + 1, b) == 0;
  }
  return strcasecmp(a, b) == 0;
}

// Each certificate of the set in turn, loaded; the first the test accepts
// comes back with a reference for the caller.
template <class Accept>
X509Cert* findInSet(SysCerts& sysCerts, Accept&& accept) {
  NullLog quiet;
  const std::int32_t n = sysCerts.numCerts();
  for (std::int32_t i = 0; i < n; ++i) {
    ByteBuffer der;
    // A certificate that cannot be fetched or parsed is passed over, so one bad entry does not
    // hide the others.
    if (!sysCerts.certDerAt(i, der)) continue;
    X509Cert* cert = X509Cert::create();
    if (!cert) return nullptr;
    // This reference goes to the caller on a match and is dropped below otherwise.
    cert->incRef();
    if (cert->loadX509Der(der, quiet) && accept(*cert)) return cert;
    cert->decRef();
  }
  return nullptr;
}

// The issuer of cert among the set's certificates and the trusted roots:
// of those whose subject matches its issuer name, the one
// x509PreferredIssuer ranks first. A reference for the caller, or null.
X509Cert* findIssuerOf(X509Cert& cert, SysCerts& sysCerts) {
  // Holds one reference for each candidate. They go to x509TakePreferredIssuer at the end, and
  // nothing here releases them afterwards.
  std::vector<X509Cert*> candidates;
  NullLog quiet;
  const auto consider = [&](const ByteBuffer& der) {
    X509Cert* c = X509Cert::create();
    if (!c) return;
    c->incRef();
    // Only names are compared here. Whether the candidate really signed cert is left to the
    // ranking and to verifyCertChain.
    if (c->loadX509Der(der, quiet) && cert.issuerNameMatches(*c))
      candidates.push_back(c);
    else
      c->decRef();
  };
  const std::int32_t n = sysCerts.numCerts();
  for (std::int32_t i = 0; i < n; ++i) {
    ByteBuffer der;
    if (sysCerts.certDerAt(i, der)) consider(der);
  }
  ByteBuffer issuerName;
  ObjectArray roots;
  roots.ownsElements = 1;
  bool implicit = true;
  // The argument false selects the issuer's name and not the subject's. Roots found under it join
  // the same list as the set's certificates, so neither source wins merely by being searched
  // first.
  if (cert.getNameDer(false, issuerName) && trustedRootsFindByName(issuerName, roots, implicit))
    for (std::int32_t i = 0; i < roots.size(); ++i) consider(*static_cast<const ByteBuffer*>(roots.at(i)));
  return x509TakePreferredIssuer(cert, candidates);
}

// Releases a certificate at the end of the scope, which covers the many early continue and return
// paths in the loops that use it.
struct CertRelease {
  X509Cert* cert;
  ~CertRelease() {
    if (cert) cert->decRef();
  }
};

// The DigestInfo opened from an RSA v1.5 signature: its digest OID and
// digest.
bool unsignSignature(SignerInfo& signer, AsymKey& key, CharBuilder& digestOid, ByteBuffer& out, LogSink& log) {
  // Both callers use only the digest OID from this step. The opened digest is not what decides:
  // checkSignature later verifies the signature against a freshly computed digest.
  LogContextGuard context(&log, "unsignSignature");
  digestOid.clear();
  out.clear();
  // DSA and ECDSA signatures do not contain a digest that can be opened, so the OID comes from the
  // SignerInfo and out gets the signature itself.
  if (key.isDsa() || key.isEcc()) {
    digestOid.append(signer.digestAlgOid.getUtf8());
    out.appendBuffer(signer.signature);
    return true;
  }
  if (!key.isRsa()) {
    log.logError("Unrecognized key");
    return false;
  }
  if (!key.getRsaKey()) return false;
  ByteBuffer opened;
  if (!unsignSslSig(signer.signature.getData(), signer.signature.getSize(), nullptr, 0, *key.getRsaKey(),
                    RsaScheme::kPkcs1v15, 0, opened, log)) {
    log.logError("Failed to RSA unsign digest.");
    return false;
  }
  std::uint32_t used = 0;
  Asn1Node* info = DecodeToAsn(opened.getData(), opened.getSize(), used, log);
  if (!info) {
    log.logError("Failed to decode digest ASN.1.");
    return false;
  }
  // Failures are collected here and not returned at once, so the decoded tree is released in one
  // place below.
  bool ok = true;
  // Bytes after the DigestInfo are refused, since they would be signed data that no later step
  // looks at.
  if (used != opened.getSize()) {
    log.logError("ASN.1 has additional data.");
    log.logDataUint("asnSize", opened.getSize());
    log.logDataUint("numAsnBytesConsumed", used);
    ok = false;
  }
  Asn1Node* alg = info->getChild(0);
  Asn1Node* octets = info->getChild(1);
  // The expected form is a sequence of two: an algorithm sequence starting with an OID, then an
  // octet string. Empty values fail as well.
  ok = ok && info->isSequence() && info->numChildren() == 2 && alg && alg->getChild(0) &&
       alg->getChild(0)->getOidString(digestOid) && octets && octets->isOctetString() &&
       octets->getContentBytes(out) && digestOid.getSize() != 0 && !out.isEmpty();
  info->decRef();
  if (!ok) {
    log.logError("Invalid digest ASN.1");
    log.logDataHex("ASN1_data", opened.getData(), opened.getSize());
    // Both outputs may be partly filled when a later condition fails, so they are emptied again.
    digestOid.clear();
    out.clear();
  }
  return ok;
}

// Invalid lets verifySignature go on to the next signer; Abort, for a key that cannot be used,
// makes it return false at once. verifySignerWithCert treats the two alike.
enum class SigResult { Valid, Invalid, Abort };

// The signature over digest by the key's kind; withAttrs picks the messages
// (those of a signer without signed attributes end in a second full stop).
SigResult checkSignature(SignerInfo& signer, AsymKey& key, bool pss, int hashId, const ByteBuffer& digest,
                         bool withAttrs, LogSink& log) {
  // With an empty dot the text stays "DSA signature verified."; without attributes it becomes "DSA
  // signature verified..".
  const char* dot = withAttrs ? "" : ".";
  auto line = [&](bool error, const char* text) {
    CharBuilder msg;
    msg.append(text);
    msg.append(dot);
    if (error)
      log.logError(msg.getString());
    else
      log.logInfo(msg.getString());
  };
  NullLog quiet;
  if (key.isDsa()) {
    if (!key.getDsaKey()) {
      line(true, "Invalid DSA DER public key.");
      return SigResult::Abort;
    }
    if (!verifyDsaCertSig(key, digest, signer.signature, quiet)) {
      line(true, "DSA signature is invalid.");
      return SigResult::Invalid;
    }
    line(false, "DSA signature verified.");
    return SigResult::Valid;
  }
  if (key.isEcc()) {
    if (!key.getEccKey()) {
      line(true, "Invalid ECC DER public key.");
      return SigResult::Abort;
    }
    if (!verifyEcdsaCertSig(key, digest, signer.signature, quiet)) {
      line(true, "ECC signature is invalid.");
      return SigResult::Invalid;
    }
    line(false, "ECC signature verified.");
    return SigResult::Valid;
  }
  if (!key.isRsa() || !key.getRsaKey()) return SigResult::Abort;
  if (pss) {
    CharBuilder mgfOid;
    mgfOid.append(signer.pssMgfHashAlgOid.getUtf8());
    // A PSS signature that leaves out the mask generation hash means SHA-1, the default of RFC
    // 4055. A hash that is named but unknown becomes kNone and fails without a verification
    // attempt.
    const int mgfHash = mgfOid.getSize() ? Hasher::idFromOid(mgfOid) : HashId::kSha1;
    const bool ok = mgfHash != HashId::kNone &&
                    verifyRsaPss(signer.signature.getData(), signer.signature.getSize(), digest.getData(),
                                 digest.getSize(), hashId, mgfHash, signer.pssSaltLen, *key.getRsaKey(), quiet);
    if (withAttrs) {
      if (ok)
        log.logInfo("RSASSA-PSS signature of authenticated attributes is valid.");
      else
        log.logError("RSASSA-PSS signature of authenticated attributes is invalid.");
    } else if (!ok) {
      log.logError("RSASSA-PSS signature validation failed.");
    }
    return ok ? SigResult::Valid : SigResult::Invalid;
  }
  // The whole opened block must be the type-1 block of our DigestInfo:
  // a shortened or padded digest, another hash or trailing bytes fail.
  bool valid = false;
  const bool ran = verifyHash(signer.signature.getData(), signer.signature.getSize(), digest.getData(),
                              digest.getSize(), hashId, RsaScheme::kPkcs1v15, 0, valid, *key.getRsaKey(), quiet);
  // Both results are needed: ran tells that the operation completed, valid that the signature
  // matched.
  if (ran && valid) {
    if (withAttrs) log.logInfo("Digest of authenticated attributes DER matches.");
    return SigResult::Valid;
  }
  if (withAttrs) {
    log.logError("Authenticated attributes DER digest does not match the decrypted digest.");
    log.logDataHex("aaDigest", digest.getData(), digest.getSize());
    log.logDataUint("aaDigestSize", digest.getSize());
  } else {
    log.logError("Calculated digest does not match the decrypted digest.");
  }
  return SigResult::Invalid;
}

// Empty text is stored too, because each entry must stay at the same index as its certificate in
// signerCerts.
void appendTime(ObjectArray& times, const char* text) {
  CharBuilder* t = new (std::nothrow) CharBuilder();
  if (!t) return;
  t->append(text ? text : "");
  // If the list did not take the object, it still belongs to this function.
  if (!times.append(t)) delete t;
}

// Gives null for a null entry or one of another type; callers treat that as a signer without such
// attributes.
const ByteBuffer* bufferAt(const ObjectArray& list, std::int32_t i) {
  return dynamic_cast<const ByteBuffer*>(list.at(i));
}

}  // namespace

// Reuses the result object the log already holds, so later calls add to the same report. Null is
// possible, when creation fails or the held object is of another class, and the reporting helpers
// above accept it.
JsonObjectImpl* pkcs7Report(LogSink& log) {
  if (ImplBase* held = log.resultJsonObject()) return dynamic_cast<JsonObjectImpl*>(held);
  JsonObjectImpl* made = JsonObjectImpl::create();
  if (made) log.setResultJsonObject(made);
  return made;
}

// Looks by subject key identifier first, then by serial and issuer. A key identifier without a
// match is not final, though the second search needs a serial number and stops without one. The
// caller must release the certificate it gets.
X509Cert* getSignerInfoCert(SignerInfo& signer, SysCerts& sysCerts, LogSink& log) {
  LogContextGuard context(&log, "getSignerInfoCert");
  NullLog quiet;
  const char* ski = signer.subjectKeyIdentifier.getUtf8();
  if (*ski) {
    log.logInfo("Finding cert by the Subject Key Identifier...");
    log.logData("subjectKeyIdentifier", ski);
    X509Cert* hit = findInSet(sysCerts, [&](X509Cert& c) {
      CharBuilder id;
      return c.getSubjectKeyIdentifier(id, quiet) && id.equals(ski);
    });
    if (hit) return hit;
  }
  const char* issuerCN = signer.issuerCN.getUtf8();
  const char* issuerDN = signer.issuerDN.getUtf8();
  if (!*issuerCN) {
    log.logInfo("Warning: Issuer CN is emtpy.");
    log.logData("issuerDN", issuerDN);
  } else {
    log.logData("issuerCN", issuerCN);
  }
  const char* serial = signer.serialNumber.getUtf8();
  if (!*serial) {
    log.logInfo("Serial number is emtpy.");
    return nullptr;
  }
  log.logData("serialNum", serial);
  const ByteBuffer& issuerName = signer.issuerName;
  X509Cert* hit = findInSet(sysCerts, [&](X509Cert& c) {
    MultiString text;
    // The serial is the first filter; the issuer is then compared by the best form available: the
    // DER name, else the CN, else the DN text.
    if (!c.getSerialNumber(text, quiet) || !sameSerial(text.getUtf8(), serial)) return false;
    // The issuer as a name where the message gives one, else as its text.
    if (!issuerName.isEmpty()) {
      ByteBuffer name;
      return c.getNameDer(false, name) &&
             x509NamesMatch(name.getData(), name.getSize(), issuerName.getData(), issuerName.getSize());
    }
    if (*issuerCN) {
      text.clear();
      c.getIssuerCN(text, quiet);
      return std::strcmp(text.getUtf8(), issuerCN) == 0;
    }
    // Used only when the SignerInfo gave neither a DER name nor a CN.
    return c.dn_getDN(false, false, text, quiet, 0) && std::strcmp(text.getUtf8(), issuerDN) == 0;
  });
  if (!hit) log.logInfo("Cannot find the signing certificate.");
  return hit;
}

// Collects the chain by following issuer names from start up to a self-signed certificate, then
// has the whole chain checked at once. Nothing is verified during the walk, so reaching a root is
// not yet a success.
bool verifyCertSignaturesToRoot(X509Cert& start, SysCerts& sysCerts, LogSink& log) {
  LogContextGuard context(&log, "verifyCertSignaturesToRoot");
  NullLog quiet;
  ObjectArray chain;
  chain.ownsElements = 1;
  X509Cert* cert = &start;
  // Start belongs to the caller, so it gets an extra reference here; the loop can then release it
  // like the issuers it finds itself.
  cert->incRef();
  for (;;) {
    // Keeps its own copy of the pointer, so the assignment to cert at the end of a turn does not
    // change which certificate is released.
    CertRelease release{cert};
    // Twenty certificates may be collected; a chain whose twentieth is not self-signed fails on
    // the next turn.
    if (chain.size() >= kMaxChainCerts) {
      log.logError("Too many certs in chain.");
      return false;
    }
    if (!appendX509Cert(chain, cert, log)) return false;
    {
      LogContextGuard inner(&log, "verifyCertSignature");
      MultiString subject;
      cert->dn_getDN(true, false, subject, quiet, 0);
      log.logData("certToVerify", subject.getUtf8());
    }
    // Self-signed only ends the walk. Whether this root is acceptable is decided by
    // verifyCertChain.
    if (cert->isSelfSigned(quiet)) {
      if (log.verbose()) log.logInfo("This is the root certificate.");
      break;
    }
    MultiString issuerDn;
    if (!cert->dn_getDN(false, false, issuerDn, quiet, 0)) {
      log.logError("Cannot get issuer DN.");
      return false;
    }
    X509Cert* issuer = findIssuerOf(*cert, sysCerts);
    if (!issuer) {
      log.logError("Failed to find issuer certificate.");
      log.logData("issuerDN", issuerDn.getUtf8());
      return false;
    }
    cert = issuer;
  }
  // The chain's own checks: signatures, CA rights of each issuer, and a
  // root that something other than the message vouches for.
  if (!verifyCertChain(chain, log)) {
    log.logError("Certificate signature verification failed.");
    return false;
  }
  return true;
}

// ---- Pkcs7_SignedData

X509Cert* Pkcs7_SignedData::signerCertAt(std::int32_t i) const { return x509CertAt(signerCerts, i); }

// The index is that of signerCerts. A signer without a recorded time gives true with empty text;
// false means that there is no entry.
bool Pkcs7_SignedData::signingTimeAt(std::int32_t i, CharBuilder& out) const {
  out.clear();
  const CharBuilder* t = dynamic_cast<const CharBuilder*>(signingTimes.at(i));
  if (!t) return false;
  out.appendSb(*t);
  return true;
}

// The index is that of signerInfos, which differs from the index in signerCerts once a signer has
// been skipped.
bool Pkcs7_SignedData::signatureAt(std::int32_t i, ByteBuffer& out) const {
  out.clear();
  SignerInfo* s = signerInfoAt(i);
  if (!s) return false;
  out.appendBuffer(s->signature);
  return true;
}

// Checks the chains of the certificates that the last verifySignature collected and stops at the
// first failure. With none collected it returns true.
bool Pkcs7_SignedData::verifySigningCertSignatures(SysCerts& sysCerts, LogSink& log) {
  LogContextGuard context(&log, "verifySigningCertSignatures");
  for (std::int32_t i = 0; i < signerCerts.size(); ++i) {
    X509Cert* cert = x509CertAt(signerCerts, i);
    if (!cert || !verifyCertSignaturesToRoot(*cert, sysCerts, log)) {
      log.logError("Failed to verify signing certificate signature.");
      return false;
    }
  }
  return true;
}

bool Pkcs7_SignedData::verifyOpaqueSignature(ByteBuffer& out, const ObjectArray& signedAttrs,
                                             const ObjectArray& unsignedAttrs, const char* reportPrefix,
                                             CmsOptions& options, SysCerts& sysCerts, LogSink& log) {
  // The content is handed out before it is checked, so out is filled even when the result is
  // false, and callers must go by the return value.
  out.clear();
  out.appendBuffer(content);
  MemDataSource source;
  source.setData(content.getData(), content.getSize());
  return verifySignature(source, signedAttrs, unsignedAttrs, reportPrefix, options, sysCerts, log);
}

// Works in passes: start the digests, read the content once, compare each messageDigest, then
// check each signer's signature and certificate chain. The result needs every digest comparison to
// hold and at least one signer to verify completely. Results for the accessors are kept in
// signerCerts, signingTimes and the certChains flags.
bool Pkcs7_SignedData::verifySignature(DataSource& source, const ObjectArray& signedAttrs,
                                       const ObjectArray& unsignedAttrs, const char* reportPrefix,
                                       CmsOptions& options, SysCerts& sysCerts, LogSink& log) {
  LogContextGuard context(&log, "verifySignature");
  // Results of an earlier call are dropped first, so the accessors do not mix signers of two
  // verifications.
  signerCerts.deleteAll();
  signingTimes.deleteAll();
  verifyCertChains = 0;
  certChainsChecked = 0;
  certChainsVerified = 0;
  const std::int32_t numSigners = signerInfos.size();
  log.logDataInt("numSigners", numSigners);
  log.logDataInt("numDigestAlgorithms", digestAlgorithms.size());
  JsonObjectImpl* report = pkcs7Report(log);
  ReportPrefix prefix(report, reportPrefix);
  NullLog quiet;
  // The size lookup takes the whole path: it does not add the prefix.
  CharBuilder listPath;
  listPath.append(reportPrefix ? reportPrefix : "");
  listPath.append("digestAlgorithms");
  // New entries follow those already in the report: with two present, the next goes to
  // digestAlgorithms[2]. A negative size counts as no entries.
  std::int32_t nextAlg = report ? report->sizeOfArray(listPath.getString(), quiet) : 0;
  if (nextAlg < 0) nextAlg = 0;

  ContentDigests digests;
  for (std::int32_t i = 0; i < digestAlgorithms.size(); ++i) {
    AlgorithmIdentifier* alg = static_cast<AlgorithmIdentifier*>(digestAlgorithms.at(i));
    const char* oid = alg && alg->oid.getString() ? alg->oid.getString() : "";
    const int k = digestIndexOfOid(oid);
    // A digest that is listed twice is computed and reported once.
    if (k >= 0 && digests.started(k)) continue;
    CharBuilder path;
    path.append("digestAlgorithms[");
    path.appendInt(nextAlg++);
    path.append("]");
    // An unsupported algorithm in the list is reported but does not fail here; it matters only if
    // a signer depends on it.
    if (k < 0) {
      reportString(report, path.getString(), oid);
      log.logError("Unsupported PKCS7 digest algorithm.");
      log.logData("digestOid", oid);
      continue;
    }
    log.logInfo(kDigests[k].computing);
    if (!digests.start(k)) return false;
    reportString(report, path.getString(), kDigests[k].name);
  }

  // A signer may use a digest that the message's list leaves out. It must be started now, because
  // the content is read only once and a detached source may not be readable again.
  for (std::int32_t i = 0; i < numSigners; ++i) {
    SignerInfo* signer = signerInfoAt(i);
    // Comes before signerToResultJson, whose paths contain [i].
    if (report) report->setI(i);
    signerToResultJson(*signer, report);
    const int k = digestIndexOfOid(signer->digestAlgOid.getUtf8());
    if (k >= 0) {
      if (!digests.started(k)) {
        log.logInfo(kDigests[k].computingSigner);
        if (!digests.start(k)) return false;
      }
    } else if (!signer->messageDigest.isEmpty()) {
      log.logInfo("Unrecognized sigInfo digest algorithm");
      log.logData("sigInfoDigestAlgOid", signer->digestAlgOid.getUtf8());
      // With a messageDigest that cannot be recomputed, the content cannot be tied to this signer,
      // so the whole verification ends.
      return false;
    }
  }

  {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kReadBufferSize]);
    if (!buffer) {
      log.logError("Failed to allocate memory for hashing.");
      return false;
    }
    std::int64_t total = 0;
    bool end = false;
    while (!end && !source.endOfStream()) {
      std::uint32_t n = 0;
      if (!source.readSource(buffer.get(), kReadPiece, &n, &end, nullptr, 0, &log)) {
        // What was read before the failure is not the content.
        log.logError("Failed to read the content to be verified.");
        return false;
      }
      // A read of no bytes without the end flag also ends the loop, which would otherwise spin on
      // a source that has nothing more to give.
      if (n == 0 && !end) break;
      // Runs before end is tested again, so bytes delivered together with the end flag are still
      // hashed.
      digests.update(buffer.get(), n);
      total += n;
    }
    digests.finish();
    log.logDataInt64("numBytesDigested", total);
    if (log.verbose())
      for (int d = 0; d < kNumDigests; ++d)
        log.logDataHex(kDigests[d].hexName, digests.digest(d), ContentDigests::length(d));
  }

  bool allDigestsMatched = true;
  log.logDataInt("numSigners", numSigners);
  for (std::int32_t i = 0; i < numSigners; ++i) {
    SignerInfo* signer = signerInfoAt(i);
    log.logData("signerDigestAlgOid", signer->digestAlgOid.getUtf8());
    log.logDataUint("messageDigestSize", signer->messageDigest.getSize());
    const ByteBuffer* attrs = bufferAt(signedAttrs, i);
    const bool withAttrs = (attrs && !attrs->isEmpty()) || signer->hasSignedAttributes;
    // Without signed attributes an empty messageDigest is normal: the signature then covers the
    // content digest directly, and it is checked in the signer loop.
    if (signer->messageDigest.isEmpty()) {
      log.logError("SignerInfo message digest is empty.");
      // Signed attributes without a messageDigest bind nothing to the
      // content (RFC 5652 5.3).
      if (withAttrs) allDigestsMatched = false;
      continue;
    }
    const int k = digestIndexOfOid(signer->digestAlgOid.getUtf8());
    if (k < 0) {
      log.logError("Unrecognized digest algorithm OID in SignerInfo.");
      log.logData("oid", signer->digestAlgOid.getUtf8());
      allDigestsMatched = false;
      continue;
    }
    const std::uint32_t len = ContentDigests::length(k);
    // The size is compared first, so memcmp does not read past a shorter messageDigest.
    if (signer->messageDigest.getSize() != len ||
        std::memcmp(signer->messageDigest.getData(), digests.digest(k), len) != 0) {
      log.logError(kDigests[k].mismatch);
      if (kDigests[k].hashId == HashId::kSha1) {
        log.logDataHex("computedHash", digests.digest(k), len);
        log.logDataHex("receivedHash", signer->messageDigest.getData(), signer->messageDigest.getSize());
      }
      allDigestsMatched = false;
    }
  }

  // One verified signer is enough, unlike the digests, where a single mismatch fails the whole
  // call.
  bool anySignerVerified = false;
  bool chainsAllVerified = true;
  for (std::int32_t i = 0; i < numSigners; ++i) {
    LogContextGuard signerContext(&log, "Signer");
    SignerInfo* signer = signerInfoAt(i);
    bool verified = false;
    X509Cert* cert = getSignerInfoCert(*signer, sysCerts, log);
    if (!cert) {
      log.logInfo("Cannot find the signing certificate.");
      // Nothing is added to signerCerts for this signer, so later certificates have a lower index
      // than their SignerInfo.
      continue;
    }
    CertRelease release{cert};
    ByteBuffer keyDer;
    if (!cert->x509_getPublicKey(keyDer, log)) {
      log.logInfo("Failed to get public key..");
      // The certificate is still recorded although the signer fails, with an empty time to keep
      // both lists in step.
      appendX509Cert(signerCerts, cert, log);
      appendTime(signingTimes, "");
      continue;
    }
    AsymKey key;
    if (!key.loadAnyDer(keyDer, log)) {
      log.logError("Invalid public key DER.");
      continue;
    }
    const bool pss = std::strcmp(signer->signatureAlgOid.getUtf8(), kOidRsaPss) == 0;
    CharBuilder digestOid;
    ByteBuffer unsigned_;
    if (pss) {
      // PSS parameters that leave the hash out mean SHA-1 (RFC 4055).
      digestOid.append(*signer->pssHashAlgOid.getUtf8() ? signer->pssHashAlgOid.getUtf8() : kDigests[0].oid);
      if (!key.isRsa()) {
        log.logError("RSASSA-PSS signature with a key that is not RSA.");
        continue;
      }
    } else if (!unsignSignature(*signer, key, digestOid, unsigned_, log)) {
      log.logInfo("Failed to unsign digest.");
      appendX509Cert(signerCerts, cert, log);
      appendTime(signingTimes, "");
      continue;
    }
    if (key.isDsa()) log.logInfo("Verifying DSA signature...");
    if (key.isEcc()) log.logInfo("Verifying ECC signature...");
    log.logDataSb("digestOid", digestOid);
    // This is the hash the signature uses: from the PSS parameters, from the opened DigestInfo, or
    // from the SignerInfo for DSA and ECC keys.
    const int k = digestIndexOfOid(digestOid.getString());
    const ByteBuffer* attrs = bufferAt(signedAttrs, i);
    const bool withAttrs = attrs && !attrs->isEmpty();
    CharBuilder signingTime;
    SigResult result = SigResult::Invalid;
    // Cleared when the signer must fail whatever the signature says. The code goes on, so its
    // certificate and attributes still reach the results. It also guards kDigests[k], as k may be
    // negative here.
    bool usable = true;
    if (k < 0) {
      log.logError("Unrecognized signature digest OID");
      log.logDataSb("digestOID", digestOid);
      usable = false;
    } else if (k == kMd2Index) {
      log.logError("MD2 signatures are not accepted.");
      usable = false;
    } else if (key.isRsa() && !pss && std::strcmp(digestOid.getString(), signer->digestAlgOid.getUtf8()) != 0) {
      // The signed DigestInfo must name the hash the SignerInfo names.
      log.logError("The signature's digest algorithm differs from the SignerInfo's.");
      usable = false;
    }
    if (withAttrs) {
      LogContextGuard attrContext(&log, "authenticatedAttributes");
      bool fatal = false;
      processCmsSignerAttributes(i, *attrs, true, options, sysCerts, report, fatal, log);
      signingTimeFromAttrs(*attrs, signingTime, log);
      // RFC 5652 requires both attributes when signed attributes are present.
      if (signer->contentType.isEmpty() || signer->messageDigest.isEmpty()) {
        log.logError("The signed attributes lack contentType or messageDigest.");
        usable = false;
      }
      if (usable) {
        ByteBuffer aaDigest;
        // The signature covers the DER of the attributes and not the content. The content is tied
        // in by the messageDigest attribute, which the pass above compared.
        if (!Hasher::hashBytes(attrs->getData(), attrs->getSize(), kDigests[k].hashId, aaDigest)) return false;
        result = checkSignature(*signer, key, pss, kDigests[k].hashId, aaDigest, true, log);
      }
    } else if (usable) {
      LogContextGuard attrContext(&log, "noAuthenticatedAttributes");
      ByteBuffer contentDigest;
      contentDigest.append(digests.digest(k), ContentDigests::length(k));
      // The signature's hash can be one that neither the list nor a SignerInfo named, for example
      // from PSS parameters. It was then not computed over the content, and the bytes copied above
      // are no digest.
      if (!digests.started(k)) {
        log.logError("Unrecognized signature digest OID");
        log.logDataSb("digestOID", digestOid);
        usable = false;
      } else {
        result = checkSignature(*signer, key, pss, kDigests[k].hashId, contentDigest, false, log);
      }
    }
    if (result == SigResult::Abort) return false;
    verified = usable && result == SigResult::Valid;
    // Certificate and time are added together, also for a signer whose signature failed.
    appendX509Cert(signerCerts, cert, log);
    appendTime(signingTimes, signingTime.getString());
    if (withAttrs) {
      LogContextGuard attrContext(&log, "unauthenticatedAttributes");
      const ByteBuffer* more = bufferAt(unsignedAttrs, i);
      bool fatal = false;
      if (more && !more->isEmpty()) processCmsSignerAttributes(i, *more, false, options, sysCerts, report, fatal, log);
      // Unsigned attributes are processed after the signature check and can still void the signer.
      if (fatal) verified = false;
    }
    // The chain is followed only for a signature that holds, so certChainsChecked stays 0 when no
    // signer gets this far.
    if (verified) {
      // A signature is worth only what its certificate is worth.
      certChainsChecked = 1;
      if (!verifyCertSignaturesToRoot(*cert, sysCerts, log)) {
        log.logError("Signing certificate(s) not verified.");
        chainsAllVerified = false;
        verified = false;
      } else {
        log.logInfo("Signing certificates verified.");
      }
    }
    if (verified) anySignerVerified = true;
  }
  // 1 only if at least one chain was checked and none failed. It can be 0 while the call returns
  // true, when one signer's chain fails and another signer verifies.
  certChainsVerified = certChainsChecked && chainsAllVerified ? 1 : 0;

  if (allDigestsMatched)
    log.logInfo("All digests verified.");
  else
    log.logError("One more more digests did not match.");
  if (!anySignerVerified) log.logError("Failed to verify signature.");
  return anySignerVerified && allDigestsMatched;
}

// Checks one signer against a certificate chosen by the caller, over content in memory. It neither
// follows the certificate's chain nor writes to the report, so trust in cert is the caller's
// matter. digestMismatch separates changed content from the other causes of false.
bool Pkcs7_SignedData::verifySignerWithCert(std::int32_t signerIndex, X509Cert& cert, const std::uint8_t* content,
                                            std::uint32_t n, const ObjectArray& signedAttrs, bool& digestMismatch,
                                            LogSink& log) {
  LogContextGuard context(&log, "verifySignerWithCert");
  digestMismatch = false;
  SignerInfo* signer = signerInfoAt(signerIndex);
  if (!signer) return false;
  ByteBuffer keyDer;
  AsymKey key;
  if (!cert.x509_getPublicKey(keyDer, log) || !key.loadAnyDer(keyDer, log)) return false;
  const bool pss = std::strcmp(signer->signatureAlgOid.getUtf8(), kOidRsaPss) == 0;
  CharBuilder digestOid;
  ByteBuffer opened;
  if (pss) {
    if (!key.isRsa()) return false;
    digestOid.append(*signer->pssHashAlgOid.getUtf8() ? signer->pssHashAlgOid.getUtf8() : kDigests[0].oid);
  } else if (!unsignSignature(*signer, key, digestOid, opened, log)) {
    return false;
  }
  const int k = digestIndexOfOid(digestOid.getString());
  // The same limits as in verifySignature: a known digest, not MD2, and for RSA v1.5 the same hash
  // in signature and SignerInfo.
  if (k < 0 || k == kMd2Index) return false;
  if (key.isRsa() && !pss && std::strcmp(digestOid.getString(), signer->digestAlgOid.getUtf8()) != 0) return false;
  ByteBuffer contentDigest;
  if (!Hasher::hashBytes(content, n, kDigests[k].hashId, contentDigest)) return false;
  const ByteBuffer* attrs = bufferAt(signedAttrs, signerIndex);
  if (attrs && !attrs->isEmpty()) {
    if (signer->contentType.isEmpty() || signer->messageDigest.isEmpty()) return false;
    // Compared before the signature, because a valid signature over the attributes says nothing
    // about content they do not match.
    if (!signer->messageDigest.equals(contentDigest)) {
      digestMismatch = true;
      return false;
    }
    ByteBuffer aaDigest;
    if (!Hasher::hashBytes(attrs->getData(), attrs->getSize(), kDigests[k].hashId, aaDigest)) return false;
    return checkSignature(*signer, key, pss, kDigests[k].hashId, aaDigest, true, log) == SigResult::Valid;
  }
  // The parsed message had signed attributes but their DER is not in the list. Checking the
  // signature against the bare content would ignore them, so the signer is refused.
  if (signer->hasSignedAttributes) return false;
  return checkSignature(*signer, key, pss, kDigests[k].hashId, contentDigest, false, log) == SigResult::Valid;
}

// ---- Pkcs7 entry points

bool Pkcs7::verifyOpaqueSignature(ByteBuffer& out, CmsOptions& options, SysCerts& sysCerts, LogSink& log) {
  // Cleared before the type test, so a message that is not SignedData gives empty output.
  out.clear();
  if (!signedData) {
    log.logError("Cannot verify opaque signature -- not a PKCS7 SignedData object.");
    log.logDataInt("m_type", contentType);
    return false;
  }
  // The prefix goes in front of the report paths, giving for example
  // pkcs7.verify.signerInfo[i].contentType.
  return signedData->verifyOpaqueSignature(out, signedAttrsDer, unsignedAttrsDer, "pkcs7.verify.", options, sysCerts,
                                           log);
}

bool Pkcs7::unOpaqueSign(CmsOptions& options, SysCerts& sysCerts, ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "unOpaqueSign");
  return verifyOpaqueSignature(out, options, sysCerts, log);
}

// The content comes from source alone; content held inside the message is not used.
bool Pkcs7::verifyDetachedSignature(DataSource& source, CmsOptions& options, SysCerts& sysCerts, LogSink& log) {
  if (!signedData) {
    log.logError("Cannot verify detached signature -- not a PKCS7 SignedData object.");
    log.logDataInt("m_type", contentType);
    return false;
  }
  return signedData->verifySignature(source, signedAttrsDer, unsignedAttrsDer, "pkcs7.verify.", options, sysCerts,
                                     log);
}

// Counts the certificates recorded by the last verification, which can be fewer than the signers.
std::int32_t Pkcs7::numSignerCerts() const { return signedData ? signedData->numSignerCerts() : 0; }

X509Cert* Pkcs7::signerCertAt(std::int32_t i) const { return signedData ? signedData->signerCertAt(i) : nullptr; }

bool Pkcs7::signingTimeAt(std::int32_t i, CharBuilder& out) const {
  // Cleared here as well, since without signedData the call below does not run and old text would
  // remain.
  out.clear();
  return signedData && signedData->signingTimeAt(i, out);
}

// Takes a signer index and needs no earlier verification, as the signature comes from the parsed
// SignerInfo.
bool Pkcs7::signatureAt(std::int32_t i, ByteBuffer& out) const {
  out.clear();
  return signedData && signedData->signatureAt(i, out);
}
