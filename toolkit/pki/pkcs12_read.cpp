// Reading a PFX file: the three passwords, the MAC, the AuthenticatedSafe
// walk over Data, EncryptedData and EnvelopedData, the safe bags with
// their attributes, and attaching each key to its certificate.
//
// The file is walked as a node tree; each ContentInfo goes through the
// PKCS#7 loader, which decrypts password EncryptedData.
#include <new>

#include "toolkit/core/context_log.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/pki/algorithm_identifier.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pkcs12.h"
#include "toolkit/pki/pkcs12_pbe.h"
#include "toolkit/pki/pkcs7.h"
#include "toolkit/pki/pkcs8_encrypted.h"

namespace {

constexpr const char* kOidData = "1.2.840.113549.1.7.1";
constexpr const char* kOidPbes2 = "1.2.840.113549.1.5.13";
constexpr const char* kOidFriendlyName = "1.2.840.113549.1.9.20";
constexpr const char* kOidLocalKeyId = "1.2.840.113549.1.9.21";
constexpr std::uint8_t kContextClass = 2;

struct MacHash {
  const char* oid;
  const char* name;
  int id;
};

const MacHash kMacHashes[] = {
    {"1.3.14.3.2.26", "sha1", HashId::kSha1},
    {"2.16.840.1.101.3.4.2.4", "sha224", HashId::kSha224},
    {"2.16.840.1.101.3.4.2.1", "sha256", HashId::kSha256},
    {"2.16.840.1.101.3.4.2.2", "sha384", HashId::kSha384},
    {"2.16.840.1.101.3.4.2.3", "sha512", HashId::kSha512},
};

enum class BagKind { Key, Shrouded, Cert, Crl, Secret, SafeContents, Unknown };

struct BagRow {
  const char* oid;
  const char* name;
  BagKind kind;
};

const BagRow kBags[] = {
    {"1.2.840.113549.1.12.10.1.1", "KeyBag", BagKind::Key},
    {"1.2.840.113549.1.12.10.1.2", "Pkcs8ShroudedKeyBag", BagKind::Shrouded},
    {"1.2.840.113549.1.12.10.1.3", "CertBag", BagKind::Cert},
    {"1.2.840.113549.1.12.10.1.4", "CrlBag", BagKind::Crl},
    {"1.2.840.113549.1.12.10.1.5", "SecretBag", BagKind::Secret},
    {"1.2.840.113549.1.12.10.1.6", "SaveContentsBag", BagKind::SafeContents},
};

// Gives null for a null node or an index past the end, so lookups can be nested and only the final
// result tested.
Asn1Node* childOf(Asn1Node* node, std::int32_t index) {
  return node && index < node->numChildren() ? node->getChild(index) : nullptr;
}

// The tags asked for here are the standard ASN.1 ones: 2 INTEGER, 4 OCTET STRING, 6 OBJECT
// IDENTIFIER, 16 SEQUENCE, 17 SET and 30 BMPString. A null node is simply no match.
bool isUniversal(Asn1Node* node, std::uint32_t tag) { return node && node->tagClass() == 0 && node->tagNumber() == tag; }

bool isExplicitZero(Asn1Node* node) {
  return node && node->tagClass() == kContextClass && node->tagNumber() == 0 && !node->primitive();
}

// An OCTET STRING's bytes; a constructed one gives its parts joined.
bool octetsOf(Asn1Node* node, ByteBuffer& out, std::int32_t* parts = nullptr) {
  if (!isUniversal(node, 4)) return false;
  if (node->primitive()) return node->getContentBytes(out);
  // Counts only the outermost level: the recursive calls pass no counter, so a nested constructed
  // part counts as one. A primitive string leaves the counter untouched.
  if (parts) *parts = node->numChildren();
  for (std::int32_t i = 0; i < node->numChildren(); ++i)
    if (!octetsOf(node->getChild(i), out)) return false;
  return true;
}

bool oidOf(Asn1Node* node, CharBuilder& out) {
  // Cleared first, so a node that is no OID leaves an empty string. Callers that ignore the result
  // depend on this, since an empty string equals no row of the OID tables.
  out.clear();
  return isUniversal(node, 6) && node->getOidString(out);
}

bool encodeNode(Asn1Node* node, ByteBuffer& out, LogSink& log) {
  out.clear();
  return node && node->encodeDer(out, false, log);
}

bool bytesEqualConstantTime(const ByteBuffer& a, const ByteBuffer& b) {
  if (a.getSize() != b.getSize()) return false;
  // The differences are gathered over the full length with no early exit, so the time taken does
  // not show where the first mismatch lies. Only a difference in size returns at once.
  std::uint8_t diff = 0;
  for (std::uint32_t i = 0; i < a.getSize(); ++i) diff |= static_cast<std::uint8_t>(a.getData()[i] ^ b.getData()[i]);
  return diff == 0;
}

// The passwords of one load, each in a buffer wiped when freed.
struct LoadPasswords {
  SecureMultiString integrity;
  SecureMultiString privKeys;
  bool verifyMac = true;
  // Set when the MAC verified only under the NULL password; it overrides whatever text privKeys
  // holds.
  bool privKeysNull = false;
  bool skipPrivateKeys = false;

  // Null and "" are different passwords to deriveKey: null leaves out even the two terminator
  // bytes.
  const char* privKeysText() { return privKeysNull ? nullptr : privKeys.getUtf8(); }
};

// Fills in the passwords for three kinds of input. Null turns the MAC check off and leaves both
// texts empty; a JSON object sets each one separately, so {"integrity":"a","privKeys":"b"} checks
// the MAC with a and decrypts with b; any other text serves for both.
void derivePasswords(const char* password, LoadPasswords& out) {
  if (!password) {
    out.verifyMac = false;
    return;
  }
  // The trimmed copy is used only to recognise and parse JSON. An ordinary password is taken from
  // the untouched argument at the end, so its leading and trailing spaces count.
  CharBuilder trimmed;
  trimmed.setSecure(true);
  trimmed.append(password);
  trimmed.trim();
  if (trimmed.beginsWith("{") && trimmed.endsWith("}")) {
    JsonObjectImpl* json = JsonObjectImpl::create();
    ByteBuffer bytes;
    bytes.setSecure(true);
    bytes.append(trimmed.getString(), trimmed.getSize());
    NullLog quiet;
    // Text in braces that does not parse as JSON falls through and is used as an ordinary
    // password, so a password like {abc} still works.
    if (json && json->loadFromBytes(bytes, quiet)) {
      CharBuilder value;
      value.setSecure(true);
      // The presence of the member decides whether the MAC is checked, not its text: an object
      // holding only "privKeys" loads without the check, while an empty "integrity" checks with
      // the zero-length password.
      out.verifyMac = json->hasMember("integrity", quiet);
      if (out.verifyMac && json->stringOf("integrity", value, quiet)) out.integrity.setUtf8Sb(value);
      value.wipeAndFree();
      if (json->stringOf("privKeys", value, quiet)) out.privKeys.setUtf8Sb(value);
      value.wipeAndFree();
      out.skipPrivateKeys = json->stringOf("skipPrivateKeys", value, quiet) && value.equalsNoCase("true");
      value.wipeAndFree();
      bytes.secureClear();
      ImplBase::releaseChecked(json);
      return;
    }
    bytes.secureClear();
    ImplBase::releaseChecked(json);
  }
  out.integrity.setUtf8(password);
  out.privKeys.setUtf8(password);
}

}  // namespace

// Derives a MAC key from the password and the salt and count in MacData, computes the HMAC over
// the content of the authenticated safe and compares it with the stored digest. The file is
// decoded afresh on each call and nothing is kept, so the same bytes can be tried with several
// passwords.
bool Pkcs12::verifyHmacIntegrity(const ByteBuffer& der, const char* password, bool nullPassword, LogSink& log) {
  LogContextGuard context(&log, "verifyHmacIntegrity");
  if (!password) {
    log.logError("Cannot verify PFX integrity, no password provided.");
    return false;
  }
  std::uint32_t consumed = 0;
  AsnHold pfx(DecodeToAsn(der.getData(), der.getSize(), consumed, log));
  if (!pfx) {
    log.logError("Failed to decode PFX ASN.1 for integrity verification.");
    return false;
  }
  // A PFX is a version, the authenticated safe and an optional MacData. Without the third element
  // there is nothing to compare, and the call succeeds whatever the password; a wrong one then
  // shows only when something is decrypted.
  if (pfx->numChildren() != 3) {
    log.logInfo("PFX does not have MacData for integrity verification.");
    return true;
  }
  Asn1Node* authSafe = childOf(pfx.get(), 1);
  if (!authSafe) {
    log.logError("Unexpected ASN.1 (1)");
    return false;
  }
  Asn1Node* explicitContent = childOf(authSafe, 1);
  if (!isExplicitZero(explicitContent)) {
    log.logError("Unexpected ASN.1 (2)");
    return false;
  }
  Asn1Node* octets = childOf(explicitContent, 0);
  if (!isUniversal(octets, 4)) {
    log.logError("Unexpected ASN.1 (3)");
    return false;
  }
  ByteBuffer data;
  std::int32_t parts = 0;
  // The MAC covers the content bytes alone, without the tag and length of the OCTET STRING. A
  // string split into parts must therefore be joined before it is digested.
  if (!octetsOf(octets, data, &parts)) return false;
  if (!octets->primitive()) log.logDataInt("numOctetParts", parts);
  if (data.isEmpty()) log.logError("Failed to get data to be digested for password verification.");

  Asn1Node* macData = childOf(pfx.get(), 2);
  if (!isUniversal(macData, 16)) {
    log.logError("Unexpected ASN.1 (4)");
    return false;
  }
  ByteBuffer salt;
  // MacData holds the DigestInfo at index 0, the salt at 1 and the iteration count at 2.
  if (!octetsOf(childOf(macData, 1), salt)) {
    log.logError("Unexpected ASN.1 (5)");
    return false;
  }
  log.logDataUint("saltNumBytes", salt.getSize());
  log.logDataBase64("saltBase64", salt.getData(), salt.getSize());
  // The count is optional in MacData and 1 is its default, so an absent element is no error.
  std::int32_t iterations = 1;
  if (Asn1Node* count = childOf(macData, 2)) {
    // A count that does not fit is no reason to run for hours.
    if (!isUniversal(count, 2) || !count->getInt32(iterations)) iterations = -1;
  }
  log.logDataInt("numIterations", iterations);
  // Also catches the -1 set above for a count that is no INTEGER or does not fit in 32 bits. It
  // has to come before deriveKey, which runs as many rounds as it is told.
  if (!pbeIterationsInRange(iterations, log)) return false;

  Asn1Node* digestInfo = childOf(macData, 0);
  CharBuilder hashOid;
  // DigestInfo is an AlgorithmIdentifier followed by the digest, so the hash OID is the first
  // child of its first child. If the path is broken, hashOid stays empty and the table search
  // below finds nothing.
  oidOf(childOf(childOf(digestInfo, 0), 0), hashOid);
  log.logDataSb("macHashOid", hashOid);
  const MacHash* hash = nullptr;
  for (const MacHash& row : kMacHashes)
    if (hashOid.equals(row.oid)) hash = &row;
  if (!hash) {
    log.logError("Unsupported MAC hash algorithm.");
    return false;
  }
  ByteBuffer stored;
  // The result is not tested: a missing digest leaves stored empty, and the size comparison then
  // fails the verification.
  octetsOf(childOf(digestInfo, 1), stored);
  log.logDataBase64("macStoredDigest", stored.getData(), stored.getSize());

  SecureMultiString secret;
  secret.setUtf8(password);
  ByteBuffer macKey;
  macKey.setSecure(true);
  // The MAC key is as long as the hash output, 20 bytes for SHA-1 and 32 for SHA-256. The kMac
  // purpose makes it differ from a cipher key derived from the same password and salt.
  if (!deriveKey(secret, nullPassword, salt, Pkcs12Purpose::kMac, iterations, hash->name,
                 Hasher::outputLength(hash->id), macKey, log))
    return false;
  ByteBuffer computed;
  const bool made =
      Hmac::computeToBuffer(data.getData(), data.getSize(), macKey.getData(), macKey.getSize(), hash->id, computed);
  macKey.secureClear();
  if (made && bytesEqualConstantTime(computed, stored)) {
    log.logInfo("Password and HMAC verified.");
    return true;
  }
  log.logInfo("Failed to verify PFX HMAC with password.");
  log.logDataBase64("computedDigest", computed.getData(), computed.getSize());
  return false;
}

bool Pkcs12::verifyIntegrityWithNullRetry(const ByteBuffer& der, const char* password, bool& usedNull,
                                          LogSink& log) {
  LogContextGuard context(&log, "verifyIntegrityWithNullRetry");
  // Meaningful only when the call returns true, because it is also left set when the retry fails.
  usedNull = false;
  const char* text = password ? password : "";
  if (verifyHmacIntegrity(der, text, false, log)) return true;
  if (*text != 0) return false;
  log.logInfo("Retry with NULL password instead of zero-length password.");
  usedNull = true;
  // The text stays "" here because verifyHmacIntegrity rejects a null pointer; the flag alone asks
  // for the NULL password.
  return verifyHmacIntegrity(der, text, true, log);
}

bool Pkcs12::getAuthenticatedSafe(Asn1Node* pfx, ByteBuffer& out, LogSink&) {
  LockGuard lock(this);
  out.clear();
  Asn1Node* authSafe = childOf(pfx, 1);
  CharBuilder type;
  // Only a plain data ContentInfo is accepted as the outer wrapper; a PFX protected by a signature
  // instead has another type and fails here. Empty content fails as well.
  if (!isUniversal(pfx, 16) || !oidOf(childOf(authSafe, 0), type) || !type.equals(kOidData)) return false;
  Asn1Node* explicitContent = childOf(authSafe, 1);
  return isExplicitZero(explicitContent) && octetsOf(childOf(explicitContent, 0), out) && !out.isEmpty();
}

// Replaces the contents of this object with those of the file. The order matters: load all bags,
// attach keys to certificates, then record the subject names. On failure the certificates read so
// far remain, but no key bags do.
bool Pkcs12::pkcs12FromDb(const ByteBuffer& der, const char* password, bool& systemCrypto, LogSink& log) {
  LogContextGuard context(&log, "pkcs12FromDb");
  systemCrypto = false;
  // Earlier contents are dropped before the new file is looked at, so they are lost even if it
  // fails to load.
  clear(log);
  if (!loadPkcs12Inner(der, password, systemCrypto, log)) {
    // What was read before the failure stays, but no key of a file that
    // failed to load is handed on.
    keyBags.deleteAll();
    return false;
  }
  // Has to wait until the whole file is read, since a key may sit in an earlier ContentInfo than
  // its certificate.
  populateWithKeys(log);
  NullLog quiet;
  for (std::int32_t i = 0; i < certs.size(); ++i) {
    Certificate* cert = certAt(i, log);
    MultiString dn;
    // Subject names join the key fingerprints that keepKeyBag put into the same map. A certificate
    // that cannot be parsed is passed over without failing the load.
    if (cert && cert->getSubjectDN(dn, quiet)) knownIds.putKey(dn.getUtf8());
  }
  return true;
}

// Settles the passwords, checks the MAC, unwraps the authenticated safe and then hands each
// ContentInfo in turn to the PKCS#7 loader and processSafeContents. The MAC comes first so that a
// wrong password is reported before anything is decrypted.
bool Pkcs12::loadPkcs12Inner(const ByteBuffer& der, const char* password, bool& systemCrypto, LogSink& log) {
  LogContextGuard context(&log, "loadPkcs12Inner");
  LoadPasswords passwords;
  derivePasswords(password, passwords);
  if (passwords.verifyMac) {
    bool usedNull = false;
    if (!verifyIntegrityWithNullRetry(der, passwords.integrity.getUtf8(), usedNull, log)) {
      log.logError("PFX/PKCS12 integrity verification failed.");
      return false;
    }
    if (usedNull) {
      if (log.verbose())
        log.logInfo("It was found that we needed a NULL password, not a zero-length password...");
      // From here on privKeysText() returns null, so both the encrypted ContentInfos and the
      // shrouded keys are tried with the NULL password.
      passwords.privKeysNull = true;
    }
  }
  ByteBuffer safeDer;
  {
    // The inner scope frees the tree of the whole file before the safe inside it is decoded, so
    // the two trees are not held at the same time.
    std::uint32_t consumed = 0;
    AsnHold pfx(DecodeToAsn(der.getData(), der.getSize(), consumed, log));
    if (!pfx || !getAuthenticatedSafe(pfx.get(), safeDer, log)) {
      log.logError("Failed to get authenticated safe.");
      return false;
    }
  }
  LogContextGuard safeContext(&log, "authenticatedSafe");
  std::uint32_t consumed = 0;
  // The octets taken from the PFX are themselves DER, a SEQUENCE of ContentInfos, and need a
  // decoding pass of their own.
  AsnHold safe(DecodeToAsn(safeDer.getData(), safeDer.getSize(), consumed, log));
  if (!safe || !isUniversal(safe.get(), 16)) {
    log.logError("Failed to get authenticated safe.");
    return false;
  }
  const std::int32_t count = safe->numChildren();
  log.logDataInt("nContentInfos", count);
  for (std::int32_t i = 0; i < count; ++i) {
    LogContextGuard infoContext(&log, "ContentInfo");
    ByteBuffer infoDer;
    Pkcs7 pkcs7;
    // The loader takes bytes, not nodes, so each child is encoded back to DER first.
    bool loaded = encodeNode(safe->getChild(i), infoDer, log) &&
                  pkcs7.loadPkcs7Der(infoDer, passwords.privKeysText(), 0, systemCrypto, nullptr, log);
    if (!loaded) log.logError("Failed to load PKCS7 and convert to XML");
    const char* failure = nullptr;
    // A ContentInfo that did not load is treated as type 1, so that it reaches the common failure
    // path below instead of the default branch, which returns even when skipPrivateKeys is set.
    switch (loaded ? pkcs7.contentType : 1) {
      case 1:
        log.logInfo("PKCS7_DATA");
        failure = "Failed to process PKCS7_DATA";
        break;
      case 6:
        log.logInfo("PKCS7_ENCRYPTED_DATA");
        failure = "Failed to process PKCS7_ENCRYPTED_DATA";
        break;
      case 3:
        log.logInfo("PKCS7_ENVELOPED_DATA");
        failure = "Failed to process PKCS7_ENVELOPED_DATA";
        break;
      default:
        log.logError("Unanticipated PKCS7 type.");
        log.logDataInt("Pkcs7_type", pkcs7.contentType);
        return false;
    }
    ByteBuffer contents;
    contents.setSecure(true);
    bool ok = loaded && pkcs7.getData(contents, log) &&
              processSafeContents(contents, passwords.privKeysText(), passwords.skipPrivateKeys, log);
    contents.secureClear();
    // With skipPrivateKeys a ContentInfo that cannot be loaded or processed is passed over, so an
    // undecryptable key section does not stop the certificates of the other sections from loading.
    if (passwords.skipPrivateKeys) ok = true;
    if (!ok) {
      log.logError(failure);
      return false;
    }
  }
  return true;
}

// Decodes one SafeContents and sends each bag to the handler for its kind. A failed bag makes the
// result false but does not end the loop, so later bags are still read and logged.
bool Pkcs12::processSafeContents(const ByteBuffer& der, const char* password, bool skipPrivateKeys, LogSink& log) {
  LogContextGuard context(&log, "processSafeContents");
  std::uint32_t consumed = 0;
  AsnHold contents(DecodeToAsn(der.getData(), der.getSize(), consumed, log));
  if (!contents || !isUniversal(contents.get(), 16)) {
    log.logError("Failed to decode SafeContents DER");
    return false;
  }
  // Every bag counts: a key that does not decrypt must not be lost in
  // silence behind a good bag that follows it.
  bool all = true;
  for (std::int32_t i = 0; i < contents->numChildren(); ++i) {
    LogContextGuard bagContext(&log, "SafeBag");
    Asn1Node* bag = contents->getChild(i);
    CharBuilder oid;
    oidOf(childOf(bag, 0), oid);
    log.logDataSb("SafeBagOid", oid);
    const BagRow* row = nullptr;
    for (const BagRow& candidate : kBags)
      if (oid.equals(candidate.oid)) row = &candidate;
    LogContextGuard kindContext(&log, row ? row->name : "Unrecognized");
    // An unknown OID counts as a failure, unlike the known kinds passed over below.
    if (!row) {
      log.logError("Unrecognized SafeBag OID");
      all = false;
      continue;
    }
    log.logInfo(row->name);
    // CRL, secret and nested SafeContents bags are recognised but not read, and they leave the
    // result as it was.
    if (row->kind != BagKind::Key && row->kind != BagKind::Shrouded && row->kind != BagKind::Cert) continue;
    // The attributes belong to this loop. The handlers copy them into the key bag or certificate
    // they build, so they are deleted after each bag whether or not it was kept.
    SafeBagAttributes* attrs = SafeBagAttributes::create();
    if (!attrs) return false;
    getSafeBagAttributes(bag, *attrs, log);
    bool ok = false;
    if (row->kind == BagKind::Key) {
      ok = processKeyBag(bag, *attrs, log);
      if (!ok) log.logError("Failed to process KeyBag.");
    } else if (row->kind == BagKind::Shrouded) {
      ok = processPkcs8ShroudedKeyBag(bag, password, *attrs, log);
      if (!ok) log.logError("Failed to process Pkcs8ShroudedKeyBag.");
    } else {
      ok = processCertBag(bag, *attrs, log);
      if (!ok) log.logError("Failed to process CertBag.");
    }
    delete attrs;
    // skipPrivateKeys forgives only a key bag that failed. Such bags are still tried, and one that
    // can be read is kept; a certificate bag that fails always counts.
    if (!ok && !(skipPrivateKeys && row->kind != BagKind::Cert)) all = false;
  }
  return all;
}

void getSafeBagAttributes(Asn1Node* bag, SafeBagAttributes& attrs, LogSink& log) {
  attrs.clear();
  Asn1Node* set = childOf(bag, 2);
  // The attribute SET is optional in a SafeBag; without it attrs simply stays empty.
  if (!isUniversal(set, 17)) return;
  for (std::int32_t i = 0; i < set->numChildren(); ++i) {
    Asn1Node* attr = set->getChild(i);
    CharBuilder oid;
    // An attribute without the expected SEQUENCE and OID ends the walk, and those already read are
    // kept. A known attribute whose value has the wrong type is only skipped, and the walk goes
    // on.
    if (!isUniversal(attr, 16) || !oidOf(childOf(attr, 0), oid)) break;
    // Each attribute is an OID and a SET of values; for the two known OIDs only the first value is
    // used.
    Asn1Node* first = childOf(childOf(attr, 1), 0);
    if (oid.equals(kOidFriendlyName)) {
      ByteBuffer utf16;
      if (!isUniversal(first, 30) || !first->getContentBytes(utf16)) continue;
      // A BMPString is big-endian, so its bytes are swapped in pairs before the conversion: "A"
      // arrives as 00 41 and becomes 41 00.
      utf16.byteSwap16();
      CharBuilder name;
      utf16.utf16ToUtf8(name);
      attrs.friendlyName.appendSb(name);
      log.logDataSb("friendlyName", name);
    } else if (oid.equals(kOidLocalKeyId)) {
      ByteBuffer id;
      if (!octetsOf(first, id)) continue;
      attrs.localKeyId.appendBuffer(id);
      log.logDataBase64("localKeyId", id.getData(), id.getSize());
    } else {
      log.logDataSb("safeBagOid", oid);
      ByteBuffer der;
      CharBuilder* xml = new (std::nothrow) CharBuilder();
      if (!xml) continue;
      // Other attributes are kept whole, as XML. Once appended, the string belongs to the list; if
      // any step fails it is still owned here and deleted.
      if (encodeNode(attr, der, log) && der_to_xml(der, true, true, *xml, nullptr, log) &&
          attrs.otherAttributes.appendSb(xml)) {
        if (log.verbose()) log.logDataSb("attrXml", *xml);
      } else {
        delete xml;
      }
    }
  }
}

// Builds a key bag from decoded key bytes and appends it. The caller's buffer is wiped on success
// and on failure alike, except when no bag could be created. No duplicate check is made, so a key
// that occurs twice in the file yields two bags.
bool Pkcs12::keepKeyBag(ByteBuffer& keyDer, SafeBagAttributes& attrs, LogSink& log) {
  Pkcs12KeyBag* bag = Pkcs12KeyBag::create();
  if (!bag) return false;
  CharBuilder fingerprint;
  // Appending comes last in the chain: if anything before it fails, the list has not seen the bag
  // and it can be deleted here. A public key that loads correctly is refused by isPrivateKey.
  const bool ok = bag->bagAttributes.copyFrom(attrs) && bag->privateKey.loadAnyDer(keyDer, log) &&
                  bag->privateKey.isPrivateKey() && bag->privateKey.getPrivateKeyFingerprint(fingerprint, log) &&
                  keyBags.append(bag);
  keyDer.secureClear();
  if (!ok) {
    delete bag;
    return false;
  }
  knownIds.putKey(fingerprint.getString());
  return true;
}

bool Pkcs12::processKeyBag(Asn1Node* bag, SafeBagAttributes& attrs, LogSink& log) {
  // The whole PrivateKeyInfo: its algorithm parameters carry the EC curve
  // and the DSA domain, which the inner key structure may lack.
  Asn1Node* explicitContent = childOf(bag, 1);
  Asn1Node* keyInfo = isExplicitZero(explicitContent) ? childOf(explicitContent, 0) : nullptr;
  ByteBuffer keyDer;
  keyDer.setSecure(true);
  if (!isUniversal(keyInfo, 16) || !encodeNode(keyInfo, keyDer, log)) {
    log.logError("Failed to get unencrypted data from KeyBag");
    return false;
  }
  log.logDataUint("numPkcs8Bytes", keyDer.getSize());
  return keepKeyBag(keyDer, attrs, log);
}

// Decrypts an EncryptedPrivateKeyInfo and passes the plain key on to keepKeyBag. PBES2 keeps its
// own nested parameters and goes to pkcs8_decrypt as a whole node; any other algorithm is read as
// a salt and an iteration count and goes through passwordDecryptData.
bool Pkcs12::processPkcs8ShroudedKeyBag(Asn1Node* bag, const char* password, SafeBagAttributes& attrs,
                                        LogSink& log) {
  Asn1Node* explicitContent = childOf(bag, 1);
  Asn1Node* encryptedInfo = isExplicitZero(explicitContent) ? childOf(explicitContent, 0) : nullptr;
  Asn1Node* algNode = childOf(encryptedInfo, 0);
  CharBuilder algOid;
  if (!isUniversal(algNode, 16) || !oidOf(childOf(algNode, 0), algOid)) {
    log.logError("Failed to navigate to AlgorithmIdentifier in Pkcs8ShroudedKeyBag.");
    return false;
  }
  ByteBuffer plain;
  plain.setSecure(true);
  if (algOid.equals(kOidPbes2)) {
    LogContextGuard context(&log, "pkcs5_pbes2");
    SecureMultiString secret;
    // PBES2 treats a null password as empty text, whereas the other branch passes the null on
    // unchanged.
    secret.setUtf8(password ? password : "");
    int failPoint = 0;
    const bool ok = pkcs8_decrypt(*encryptedInfo, secret, plain, nullptr, failPoint, log);
    log.logDataBool("pkcs8_decrypt_success", ok);
    if (!ok) return false;
  } else {
    Asn1Node* params = childOf(algNode, 1);
    ByteBuffer salt;
    std::int32_t iterations = 0;
    // The parameters are a SEQUENCE of salt and iteration count. The last test may use params
    // directly because isUniversal has just shown that its child 1 exists.
    if (!octetsOf(childOf(params, 0), salt) || !isUniversal(childOf(params, 1), 2) ||
        !params->getChild(1)->getInt32(iterations)) {
      log.logError("Failed to navigate to AlgorithmIdentifier in Pkcs8ShroudedKeyBag.");
      return false;
    }
    ByteBuffer encrypted;
    if (!octetsOf(childOf(encryptedInfo, 1), encrypted)) {
      log.logError("Failed to get encrypted data from Pkcs8ShroudedKeyBag");
      return false;
    }
    log.logDataUint("numEncryptedBytes", encrypted.getSize());
    AlgorithmIdentifier alg;
    alg.setPbe(algOid.getString(), salt.getData(), salt.getSize(), iterations);
    if (!passwordDecryptData(alg, encrypted, plain, password, log)) return false;
  }
  return keepKeyBag(plain, attrs, log);
}

bool Pkcs12::processCertBag(Asn1Node* bag, SafeBagAttributes& attrs, LogSink& log) {
  Asn1Node* explicitContent = childOf(bag, 1);
  Asn1Node* certBag = isExplicitZero(explicitContent) ? childOf(explicitContent, 0) : nullptr;
  Asn1Node* value = childOf(certBag, 1);
  ByteBuffer der;
  // The certificate lies under two explicit wrappers: the [0] of the SafeBag holds the CertBag,
  // and the [0] of the CertBag holds an OCTET STRING with the certificate's DER.
  if (!isExplicitZero(value) || !octetsOf(childOf(value, 0), der) || der.isEmpty()) return false;
  CertHolder* holder = CertHolder::newFromDer(der.getData(), der.getSize(), nullptr, log);
  // Asking for the certificate parses it now, so a bad one fails its bag here instead of on a
  // later certAt. The bag attributes are stored on the parsed certificate, where
  // findCertByLocalKeyId looks for them.
  Certificate* cert = holder ? holder->getCertificate(log) : nullptr;
  if (!cert || !cert->bagAttributes.copyFrom(attrs)) {
    delete holder;
    return false;
  }
  // Many certificates lack some of these fields, so the lookups log to a sink of their own and a
  // missing one is not reported as an error.
  NullLog quiet;
  MultiString text;
  if (cert->getSubjectPart("CN", text, quiet) && !text.isEmpty()) log.logDataMs("cert_CN", text);
  if (cert->getSubjectPart("E", text, quiet) && !text.isEmpty()) log.logDataMs("cert_E", text);
  if (cert->getSubjectDN(text, quiet) && !text.isEmpty()) log.logDataMs("cert_DN", text);
  if (cert->getSerialNumber(text, quiet) && !text.isEmpty()) log.logDataMs("serial", text);
  if (log.verbose()) {
    CharBuilder keyId;
    if (cert->getSubjectKeyId(keyId, quiet))
      log.logDataSb("SubjectKeyIdentifier", keyId);
    else
      log.logInfo("No subject key identifier extension found.");
    ByteBuffer authorityId;
    keyId.clear();
    if (cert->getAuthorityKeyId(authorityId, &keyId, quiet))
      log.logDataSb("AuthorityKeyIdentifier", keyId);
    else
      log.logInfo("No authority key identifier extension found.");
  }
  // On success the list holds the holder; until then every exit has to delete it.
  if (!certs.append(holder)) {
    delete holder;
    return false;
  }
  return true;
}

// Returns the first match in file order. Certificates without a local key id are left out, so an
// empty id never pairs a key with one of them.
Certificate* Pkcs12::findCertByLocalKeyId(const ByteBuffer& keyId, LogSink& log) {
  for (std::int32_t i = 0; i < certs.size(); ++i) {
    Certificate* cert = certAt(i, log);
    if (cert && !cert->bagAttributes.localKeyId.isEmpty() && cert->bagAttributes.localKeyId.equals(keyId))
      return cert;
  }
  return nullptr;
}

// Gives each key to one certificate: first by the local key id written in the file, then by
// comparing public keys. A key that matches no certificate stays in keyBags and is no error.
void Pkcs12::populateWithKeys(LogSink& log) {
  LogContextGuard context(&log, "populateWithKeys");
  log.logDataInt("numPrivateKeys", keyBags.size());
  NullLog quiet;
  for (std::int32_t k = 0; k < keyBags.size(); ++k) {
    Pkcs12KeyBag* bag = keyBagAt(k);
    Certificate* target = nullptr;
    if (!bag->bagAttributes.localKeyId.isEmpty()) target = findCertByLocalKeyId(bag->bagAttributes.localKeyId, log);
    if (!target) {
      CharBuilder keyId;
      // Without an id of its own the key cannot be compared with any certificate, so the search is
      // skipped.
      if (!bag->privateKey.getKeyId64(keyId, quiet) || keyId.getSize() == 0) continue;
      // Reached when the file gives no usable local key id. Each certificate's public key is
      // extracted and its id compared with that of the private key, and the search stops at the
      // first match.
      for (std::int32_t i = 0; i < certs.size() && !target; ++i) {
        Certificate* cert = certAt(i, log);
        AsymKey publicKey;
        CharBuilder certKeyId;
        if (cert && cert->getCertPublicKey(publicKey, quiet) && publicKey.getKeyId64(certKeyId, quiet) &&
            certKeyId.equalsSb(keyId))
          target = cert;
      }
    }
    if (!target) continue;
    ByteBuffer keyDer;
    keyDer.setSecure(true);
    // The certificate receives the key as DER while the bag keeps its own, so the key can be
    // reached both through the certificate and through keyBagAt.
    if (bag->privateKey.toPrivKeyDer(true, keyDer, quiet)) target->setPrivateKeyDer(keyDer, log);
    keyDer.secureClear();
  }
}
