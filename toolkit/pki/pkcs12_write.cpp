// Writing a PFX file: certificates (last to first) in a data ContentInfo,
// keys as shrouded key bags inside a password EncryptedData, and an
// HMAC-SHA1 MAC over the AuthenticatedSafe.
#include <new>

#include "toolkit/core/context_log.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/pki/algorithm_identifier.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pkcs12.h"
#include "toolkit/pki/pkcs12_pbe.h"
#include "toolkit/pki/pkcs7_content.h"

namespace {

// Builds a PKCS#12 file from the inside out, with pkcs12ToDb as the entry point.
// writeAuthenticatedSafe collects one DER block of certificate bags and one of key bags, wraps
// each in its own ContentInfo and encodes the result. pkcs12ToDb computes the MAC over those exact
// bytes and stores the same bytes in the PFX, so the safe must not be encoded again between the
// two steps. A bag that cannot be built makes the whole write return false.
constexpr const char* kOidData = "1.2.840.113549.1.7.1";
constexpr const char* kOidSha1 = "1.3.14.3.2.26";
constexpr const char* kOidCertBag = "1.2.840.113549.1.12.10.1.3";
constexpr const char* kOidShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
constexpr const char* kOidX509Certificate = "1.2.840.113549.1.9.22.1";
constexpr const char* kOidFriendlyName = "1.2.840.113549.1.9.20";
constexpr const char* kOidLocalKeyId = "1.2.840.113549.1.9.21";
constexpr const char* kOidTripleDesPbe = "1.2.840.113549.1.12.1.3";
constexpr std::int32_t kIterations = 2000;
constexpr std::uint32_t kMacSaltBytes = 20;
constexpr std::uint32_t kKeySaltBytes = 8;

Asn1Node* octetsNode(const ByteBuffer& bytes) { return Asn1Node::newOctetString(bytes.getData(), bytes.getSize()); }

// An Attribute is an OID followed by a SET of values, so even a single value gets its own SET.
Asn1Node* attribute(const char* oid, Asn1Node* value) {
  return asnSequence({Asn1Node::newOid(oid), asnWith(Asn1Node::newSet(), {value})});
}

// Takes over the caller's reference: the hold releases the tree on return, so callers must not
// decRef it afterwards. A null tree gives false with out empty, which lets pkcs12ToDb pass its
// assembled PFX without testing it.
bool encodeTree(Asn1Node* tree, ByteBuffer& out, LogSink& log) {
  AsnHold hold(tree);
  out.clear();
  return tree && tree->encodeDer(out, false, log);
}

}  // namespace

// Returns false only for a null set. An attribute that cannot be built is left out and the result
// is still true.
bool addSafeBagAttrsToAsn(const SafeBagAttributes& attrs, Asn1Node* set, LogSink& log) {
  if (!set) return false;
  if (attrs.friendlyName.getSize() > 0)
    if (Asn1Node* a = attribute(kOidFriendlyName, Asn1Node::newBmpString(attrs.friendlyName.getString())))
      set->appendChild(a);
  if (!attrs.localKeyId.isEmpty())
    if (Asn1Node* a = attribute(kOidLocalKeyId, octetsNode(attrs.localKeyId))) set->appendChild(a);
  // These attributes are kept as XML text and parsed back into nodes here; a null or unparsable
  // snippet is skipped.
  for (std::int32_t i = 0; i < attrs.otherAttributes.size(); ++i) {
    const CharBuilder* snippet = attrs.otherAttributes.sbAt(i);
    if (Asn1Node* a = snippet ? asn1FromXmlText(snippet->getString(), log) : nullptr) set->appendChild(a);
  }
  return true;
}

// Nests the certificate two levels deep: the bag holds a certBag under [0], which holds the DER as
// an octet string under its own [0]. The attribute SET is added only when there are attributes.
Asn1Node* Pkcs12::makeCertSafeBag(Certificate* cert, LogSink& log) {
  ByteBuffer der;
  if (!cert || !cert->appendDer(der)) return nullptr;
  Asn1Node* value = asnWith(Asn1Node::newContextConstructed(0), {octetsNode(der)});
  Asn1Node* certBag = asnSequence({Asn1Node::newOid(kOidX509Certificate), value});
  Asn1Node* bag = asnSequence({Asn1Node::newOid(kOidCertBag), asnWith(Asn1Node::newContextConstructed(0), {certBag})});
  if (bag && cert->bagAttributes.hasAny()) {
    Asn1Node* set = Asn1Node::newSet();
    if (!set) {
      bag->decRef();
      return nullptr;
    }
    addSafeBagAttrsToAsn(cert->bagAttributes, set, log);
    bag->appendChild(set);
  }
  return bag;
}

Asn1Node* Pkcs12::makePrivateKeySafeBag(const char* password, const char* keyAlgOid, Pkcs12KeyBag& keyBag,
                                        LogSink& log) {
  ByteBuffer pkcs8;
  pkcs8.setSecure(true);
  if (!keyBag.privateKey.toPrivKeyDer(false, pkcs8, log)) {
    log.logError("Failed to create PKCS8 formatted private key.");
    return nullptr;
  }
  // Each key gets its own random salt. Salt and iteration count travel in alg, written beside the
  // ciphertext so that a reader can derive the same key.
  ByteBuffer salt;
  if (!R250::genRandomBytes(kKeySaltBytes, salt, log)) return nullptr;
  AlgorithmIdentifier alg;
  alg.setPbe(keyAlgOid, salt.getData(), salt.getSize(), kIterations);
  ByteBuffer encrypted;
  const bool ok = passwordEncryptData(alg, pkcs8, encrypted, password, log);
  // Wiped before ok is tested, so the plain key is cleared on the failure path too.
  pkcs8.secureClear();
  if (!ok) {
    log.logError("Failed to encrypt PKCS8 private key.");
    return nullptr;
  }
  Asn1Node* encryptedInfo = asnSequence({alg.toAsnWithParams(log), octetsNode(encrypted)});
  Asn1Node* set = Asn1Node::newSet();
  Asn1Node* bag = asnSequence(
      {Asn1Node::newOid(kOidShroudedKeyBag), asnWith(Asn1Node::newContextConstructed(0), {encryptedInfo}), set});
  // The bag already holds set, and encoding happens later, so attributes added now still reach the
  // file.
  if (bag) addSafeBagAttrsToAsn(keyBag.bagAttributes, set, log);
  return bag;
}

bool Pkcs12::writeCertSafeContents(ByteBuffer& out, LogSink& log) {
  if (certs.size() == 0) {
    log.logError("There are no certificates in this PKCS12.");
    return false;
  }
  Asn1Node* contents = Asn1Node::newSequence();
  if (!contents) return false;
  // The index is signed so that the loop can end at -1: three certificates are written as 2, 1, 0.
  for (std::int32_t i = certs.size() - 1; i >= 0; --i) {
    Asn1Node* bag = makeCertSafeBag(certAt(i, log), log);
    if (!bag) {
      log.logError("Failed to create cert SafeBag");
      contents->decRef();
      return false;
    }
    contents->appendChild(bag);
  }
  return encodeTree(contents, out, log);
}

bool Pkcs12::writePrivateKeySafeContents(const char* password, const char* keyAlgOid, ByteBuffer& out,
                                         LogSink& log) {
  out.clear();
  Asn1Node* contents = Asn1Node::newSequence();
  if (!contents) return false;
  for (std::int32_t i = 0; i < keyBags.size(); ++i) {
    // A key that cannot be written fails the whole file rather than
    // leaving a file without it.
    Asn1Node* bag = makePrivateKeySafeBag(password, keyAlgOid, *keyBagAt(i), log);
    if (!bag) {
      contents->decRef();
      return false;
    }
    contents->appendChild(bag);
  }
  log.logDataInt("numPrivateKeySafeBags", contents->numChildren());
  // Having no keys is a valid outcome: out stays empty and the result is true, so
  // writeAuthenticatedSafe adds no key ContentInfo.
  if (contents->numChildren() == 0) {
    contents->decRef();
    return true;
  }
  return encodeTree(contents, out, log);
}

bool Pkcs12::writeAuthenticatedSafe(const char* password, const char* keyAlgOid, ByteBuffer& out, LogSink& log) {
  ByteBuffer certContents;
  if (!writeCertSafeContents(certContents, log)) {
    log.logError("Failed to create certificate SafeContents");
    return false;
  }
  ByteBuffer keyContents;
  keyContents.setSecure(true);
  if (!writePrivateKeySafeContents(password, keyAlgOid, keyContents, log)) {
    log.logError("Failed to create private key SafeContents");
    return false;
  }
  Asn1Node* safe = Asn1Node::newSequence();
  Asn1Node* certInfo = makeDataContentInfo(certContents.getData(), certContents.getSize(), log);
  if (!safe || !certInfo) {
    if (safe) safe->decRef();
    if (certInfo) certInfo->decRef();
    return false;
  }
  safe->appendChild(certInfo);
  if (!keyContents.isEmpty()) {
    // Private keys are encrypted twice with the same password: singly in their shrouded bags, and
    // here as a whole SafeContents. The certificates stay unencrypted.
    Asn1Node* keyInfo = makePasswordEncryptedData(password, keyAlgOid, keyContents, log);
    keyContents.secureClear();
    if (!keyInfo) {
      safe->decRef();
      return false;
    }
    safe->appendChild(keyInfo);
  }
  return encodeTree(safe, out, log);
}

bool Pkcs12::pkcs12ToDb(const char* password, ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "pkcs12ToDb");
  out.clear();
  if (certs.size() == 0) {
    log.logError("No certificates are contained within this PKCS12.");
    return false;
  }
  // A null password is treated as the empty one, for the encryption and the MAC alike.
  const char* text = password ? password : "";
  ByteBuffer safeDer;
  if (!writeAuthenticatedSafe(text, kOidTripleDesPbe, safeDer, log)) {
    log.logError("Failed to write AuthenticatedSafe");
    return false;
  }
  ByteBuffer salt;
  if (!R250::genRandomBytes(kMacSaltBytes, salt, log)) return false;
  SecureMultiString secret;
  secret.setUtf8(text);
  ByteBuffer macKey;
  macKey.setSecure(true);
  ByteBuffer mac;
  // The kMac purpose keeps this key apart from the encryption keys made from the same password.
  // The HMAC is skipped when the derivation fails.
  const bool keyed = deriveKey(secret, false, salt, Pkcs12Purpose::kMac, kIterations, "sha1", 20, macKey, log) &&
                     Hmac::computeToBuffer(safeDer.getData(), safeDer.getSize(), macKey.getData(), macKey.getSize(),
                                           HashId::kSha1, mac);
  macKey.secureClear();
  if (!keyed) return false;
  Asn1Node* authSafe = asnSequence(
      {Asn1Node::newOid(kOidData), asnWith(Asn1Node::newContextConstructed(0), {octetsNode(safeDer)})});
  Asn1Node* digestInfo = asnSequence({asnSequence({Asn1Node::newOid(kOidSha1)}), octetsNode(mac)});
  // Salt and iteration count are stored with the digest, since a reader needs both to derive the
  // MAC key.
  Asn1Node* macData = asnSequence({digestInfo, octetsNode(salt), Asn1Node::newInteger(kIterations)});
  Asn1Node* pfx = asnSequence({Asn1Node::newInteger(3), authSafe, macData});
  return encodeTree(pfx, out, log);
}
