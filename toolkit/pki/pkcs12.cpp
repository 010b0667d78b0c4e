// The PFX container model: key bags, certificates, the known subjects and
// key fingerprints, the primary certificate and chain merging.
#include "toolkit/pki/pkcs12.h"

#include <new>

#include "toolkit/core/context_log.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"

Pkcs12KeyBag* Pkcs12KeyBag::create() { return new (std::nothrow) Pkcs12KeyBag(); }

Pkcs12KeyBag* Pkcs12KeyBag::clone(LogSink& log) const {
  Pkcs12KeyBag* copy = create();
  if (!copy) return nullptr;
  if (!copy->bagAttributes.copyFrom(bagAttributes) || !copy->privateKey.copyFrom(privateKey, log)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// The id is the 16-byte MD5 digest of the public key's DER, so the same key gets the same id each
// time. An earlier id is replaced.
bool Pkcs12KeyBag::setLocalKeyIdFromPublicKey(LogSink& log) {
  ByteBuffer publicDer;
  if (privateKey.isEmpty() || !privateKey.toPubKeyDer(true, publicDer, log)) return false;
  std::uint8_t digest[Md5::kDigestSize];
  Md5::digestBuffer(publicDer, digest);
  bagAttributes.localKeyId.clear();
  return bagAttributes.localKeyId.append(digest, sizeof digest);
}

// Both lists own their elements: a bag or holder appended to them must not be deleted by anyone
// else.
Pkcs12::Pkcs12() { certs.ownsElements = 1; keyBags.ownsElements = 1; }

Pkcs12::~Pkcs12() {
  certs.deleteAll();
  keyBags.deleteAll();
}

void Pkcs12::clear(LogSink&) {
  certs.deleteAll();
  keyBags.deleteAll();
  // The ids must go with the lists; a key loaded again would otherwise count as held and be
  // skipped.
  knownIds.clear();
}

Certificate* Pkcs12::certAt(std::int32_t index, LogSink& log) { return CertHolder::certAt(certs, index, log); }

Pkcs12KeyBag* Pkcs12::keyBagAt(std::int32_t index) const {
  if (index < 0 || index >= keyBags.size()) return nullptr;
  return static_cast<Pkcs12KeyBag*>(keyBags.at(index));
}

Pkcs12KeyBag* Pkcs12::cloneKeyBagAt(std::int32_t index) const {
  Pkcs12KeyBag* bag = keyBagAt(index);
  NullLog quiet;
  return bag ? bag->clone(quiet) : nullptr;
}

// The caller's list receives clones, not the container's bags. On failure those appended before
// stay in it.
bool Pkcs12::copyPrivateKeysTo(ObjectArray& list) const {
  for (std::int32_t i = 0; i < keyBags.size(); ++i) {
    Pkcs12KeyBag* copy = cloneKeyBagAt(i);
    if (!copy) return false;
    if (!list.append(copy)) {
      delete copy;
      return false;
    }
  }
  return true;
}

// Takes the bag in each case: it is appended, or deleted on failure or as a duplicate, and a
// duplicate returns true. The caller must not touch the bag afterwards.
bool Pkcs12::addKeyBagIfNew(Pkcs12KeyBag* bag, LogSink& log) {
  if (!bag) return false;
  CharBuilder fingerprint;
  if (!bag->privateKey.getPrivateKeyFingerprint(fingerprint, log)) {
    delete bag;
    return false;
  }
  if (knownIds.containsSb(fingerprint)) {
    delete bag;
    return true;
  }
  if (!keyBags.append(bag)) {
    delete bag;
    return false;
  }
  // Recorded after the append, so a failed one does not mark the key as held.
  knownIds.putKey(fingerprint.getString());
  return true;
}

// A subject that cannot be read counts as not present.
bool Pkcs12::certAlreadyPresent(Certificate* cert, LogSink& log) {
  if (!cert) return false;
  MultiString dn;
  if (!cert->getSubjectDN(dn, log)) return false;
  return knownIds.contains(dn.getUtf8());
}

bool Pkcs12::mergeAdditionalCerts(Pkcs12KeyBag* keyBag, ObjectArray& holders, LogSink& log) {
  LogContextGuard context(&log, "mergeAdditionalCerts");
  bool first = true;
  for (std::int32_t i = 0; i < holders.size(); ++i) {
    auto* holder = static_cast<CertHolder*>(holders.at(i));
    Certificate* cert = holder ? holder->getCertificate(log) : nullptr;
    if (!cert) continue;
    // The first certificate is taken as the key's own, so it is appended even when its subject is
    // known, and it gets the key's localKeyId. A later one with a known subject is skipped.
    if (first) {
      first = false;
      if (keyBag && !keyBag->bagAttributes.localKeyId.isEmpty()) {
        LockGuard lock(cert);
        cert->bagAttributes.localKeyId.clear();
        cert->bagAttributes.localKeyId.appendBuffer(keyBag->bagAttributes.localKeyId);
      }
    } else if (certAlreadyPresent(cert, log)) {
      continue;
    }
    // The subject is not entered in knownIds here; addUnshroudedKey does that after the whole
    // merge.
    CertHolder::appendToList(cert, certs, log);
  }
  return true;
}

// Returns the first certificate with a private key, asking the vault by serial number and issuer
// CN when the certificate has none. When no key turns up, it falls back to the certificate at
// index 0.
Certificate* Pkcs12::getPrimaryCert(CertVaultKeys* vault, LogSink& log) {
  LogContextGuard context(&log, "getPrimaryCert");
  NullLog quiet;
  for (std::int32_t i = 0; i < certs.size(); ++i) {
    Certificate* cert = certAt(i, log);
    if (!cert) continue;
    MultiString serial, issuerCn;
    cert->getSerialNumber(serial, quiet);
    cert->getIssuerPart("CN", issuerCn, quiet);
    log.logDataMs("SerialNumber", serial);
    log.logDataMs("IssuerCN", issuerCn);
    bool hasKey = cert->hasPrivateKey(false, quiet);
    if (!hasKey && vault) {
      ByteBuffer keyDer;
      keyDer.setSecure(true);
      if (vault->findPrivateKey(serial.getUtf8(), issuerCn.getUtf8(), keyDer, log))
        hasKey = cert->setPrivateKeyDer(keyDer, log);
      keyDer.secureClear();
    }
    log.logDataBool("HasPrivateKey", hasKey);
    if (hasKey) return cert;
  }
  return certAt(0, log);
}

// Having no attributes is a success with nothing written. A missing key bag counts as that too,
// while a missing certificate is a failure.
bool Pkcs12::exportItemBagAttributes(bool isKey, std::int32_t index, CharBuilder& out, LogSink& log) {
  if (isKey) {
    Pkcs12KeyBag* bag = keyBagAt(index);
    if (!bag || !bag->bagAttributes.hasAny()) return true;
    return bag->bagAttributes.exportPemBagAttributes(out, log);
  }
  Certificate* cert = certAt(index, log);
  if (!cert) return false;
  if (!cert->bagAttributes.hasAny()) return true;
  return cert->bagAttributes.exportPemBagAttributes(out, log);
}
