// The PEM object's writer: keys, certificate requests, CRLs and
// certificates as PEM blocks, each ended by CR LF, with the attribute
// lines of an item directly before its BEGIN line, where the reader looks
// for them.
#include <cstring>

#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pem_impl.h"
#include "toolkit/text/text_codec.h"

namespace {

bool endsWithCrlf(const CharBuilder& out) { return out.endsWith("\r\n"); }

// One CSR or CRL block from its stored base64 text.
bool appendStoredBlock(const CharBuilder& stored, const char* label, CharBuilder& out) {
  // Starts the block on a line of its own when earlier text lacks a line end; an empty out gets no
  // leading CR LF.
  if (out.getSize() != 0 && !endsWithCrlf(out)) out.append("\r\n");
  out.append3("-----BEGIN ", label, "-----\r\n");
  ByteBuffer der;
  // Decoding and encoding again gives 64-character lines, however the stored text was wrapped.
  TextCodec::decodeBase64(stored.getString(), stored.getSize(), der);
  TextCodec codec;
  codec.setLineLength(64);
  // The encoded text may end with none, one or several line ends. The loop cuts one CR LF at a
  // time while two stand at the end, and the append adds a missing one, so exactly one comes
  // before the END line.
  bool ok = codec.encodeBase64Lines(der.getData(), der.getSize(), out);
  while (out.endsWith("\r\n\r\n")) out.shorten(2);
  if (!endsWithCrlf(out)) out.append("\r\n");
  return out.append3("-----END ", label, "-----\r\n") && ok;
}

}  // namespace

// Rewrites the ", " before a label in the table as "/", once per label: "CN=a, O=b, C=US" becomes
// "CN=a/O=b/C=US". The leading slash is left to the caller.
void dnToSlashForm(CharBuilder& dn) {
  static constexpr const char* kLabels[] = {"CN", "SN", "SERIALNUMBER", "C", "L", "ST", "S",  "STREET",
                                            "O",  "OU", "T",            "G", "E", "UID", "DC"};
  for (const char* label : kLabels) {
    CharBuilder from;
    // The comma, blank and equals sign are part of the search text, so "S" does not match inside
    // ", ST=".
    from.append3(", ", label, "=");
    const std::int64_t at = dn.indexOf(from.getString());
    if (at < 0) continue;
    CharBuilder to;
    to.append2("/", label);
    to.append("=");
    // Copied out before truncateTo cuts the same buffer.
    CharBuilder rest(dn.getString() + at + from.getSize());
    dn.truncateTo(std::uint32_t(at));
    dn.appendSb(to);
    dn.appendSb(rest);
  }
}

void logPemExOptions(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
                     LogSink& log) {
  log.logDataBool("bExtendedAttrs", extendedAttrs);
  log.logDataBool("bNoKeys", noKeys);
  log.logDataBool("bNoCerts", noCerts);
  log.logDataBool("bNoCaCerts", noCaCerts);
  log.logData("encryptAlg", encryptAlg ? encryptAlg : "");
}

// Shared by PemImpl::toPem and PfxImpl::toPemText. It appends to out without clearing it: bag
// attributes first, then key attributes, then the key block.
bool appendPrivateKeyItem(const AsymKey& key, const SafeBagAttributes& attrs, bool extendedAttrs, bool pkcs1,
                          const char* encryptAlg, const char* password, CharBuilder& out, LogSink& log) {
  if (extendedAttrs) {
    attrs.exportPemBagAttributes(out, log);
    key.writeKeyAttributes(out, log);
  }
  // No algorithm name, null or empty, means an unencrypted key, and the password is then not used.
  if (!encryptAlg || !*encryptAlg) return key.toPrivateKeyPem(pkcs1, out, log);
  int cipherId = 0;
  int keyBits = 0;
  int blockSize = 0;
  // An unknown name is not an error: the key is then encrypted with kDes at 192 key bits and
  // 8-byte blocks.
  if (!cipherFromName(encryptAlg, cipherId, keyBits, blockSize)) {
    cipherId = CipherId::kDes;
    keyBits = 192;
    blockSize = 8;
  }
  return key.toPrivateKeyEncryptedPem(pkcs1, password, cipherId, keyBits, blockSize, out, log);
}

bool appendCertificateSection(const ObjectArray& holders, bool extendedAttrs, bool noCaCerts, CharBuilder& out,
                              LogSink& log) {
  std::int32_t count = holders.size();
  log.logDataInt("numCerts", count);
  // Relies on the client certificate being first in the list: of three holders only index 0 is
  // written.
  if (noCaCerts && count > 1) {
    log.logInfo("Only exporting the client cert...");
    count = 1;
  }
  NullLog quiet;
  for (std::int32_t i = 0; i < count; ++i) {
    Certificate* cert = CertHolder::certAt(holders, i, quiet);
    // A holder that yields no certificate is skipped and does not fail the export.
    if (!cert) continue;
    LogContextGuard certContext(&log, "certificate");
    MultiString subject;
    MultiString issuer;
    cert->getSubjectDN(subject, log);
    cert->getIssuerDN(issuer, log);
    log.logDataMs("subjectDN", subject);
    log.logDataMs("issuerDN", issuer);
    CharBuilder subjectSlash(subject.getUtf8());
    CharBuilder issuerSlash(issuer.getUtf8());
    dnToSlashForm(subjectSlash);
    dnToSlashForm(issuerSlash);
    if (extendedAttrs) {
      if (cert->bagAttributes.hasAny()) cert->bagAttributes.exportPemBagAttributes(out, log);
      if (subjectSlash.getSize() != 0) {
        out.append("subject=/");
        out.appendSb(subjectSlash);
        out.append("\r\n");
      }
      // A self-signed certificate has its subject as issuer, so the line would say nothing new.
      if (issuerSlash.getSize() != 0 && !cert->isSelfSigned(quiet)) {
        out.append("issuer=/");
        out.appendSb(issuerSlash);
        out.append("\r\n");
      }
    }
    if (!cert->appendPem(out, log)) return false;
  }
  return true;
}

// Items are written in a fixed order, and the first failure skips the rest while out keeps what
// came before. noKeys drops public and private keys alike; requests and CRLs are written whatever
// the options.
bool PemImpl::toPem(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
                    const char* password, CharBuilder& out, LogSink& log) {
  LogContextGuard context(&log, "toPem");
  out.setSecure(true);
  out.clear();
  bool result = true;
  if (!noKeys) {
    log.logDataInt("numPublicKeys", std::int32_t(m_publicKeys.size()));
    const bool publicPkcs1 = publicKeyPkcs1();
    for (auto& key : m_publicKeys) {
      result = key->toKeyPem(publicPkcs1, out, log);
      if (!result) break;
    }
    if (result) {
      log.logDataInt("numPrivateKeys", std::int32_t(m_privateKeys.size()));
      const bool privatePkcs1 = privateKeyPkcs1();
      for (auto& bag : m_privateKeys) {
        result = appendPrivateKeyItem(bag->privateKey, bag->bagAttributes, extendedAttrs, privatePkcs1, encryptAlg,
                                      password, out, log);
        if (!result) break;
      }
    }
  }
  if (result) {
    log.logDataInt("numCsrs", std::int32_t(m_csrs.size()));
    for (auto& csr : m_csrs) {
      result = appendStoredBlock(*csr, "CERTIFICATE REQUEST", out);
      if (!result) break;
    }
  }
  if (result) {
    log.logDataInt("numCrls", std::int32_t(m_crls.size()));
    for (auto& crl : m_crls) {
      result = appendStoredBlock(*crl, "X509 CRL", out);
      if (!result) break;
    }
  }
  if (result && !noCerts) result = appendCertificateSection(m_certs, extendedAttrs, noCaCerts, out, log);
  return result;
}
