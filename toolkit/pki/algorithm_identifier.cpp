/*
 * Keeps one algorithm in public fields, and the OID text decides how the rest are used. For
 * output, setCipher, setPbe or setHashAlg fills the fields and toAsnWithParams picks the parameter
 * shape from the OID. For input, loadXml fills the same fields and getByAlgorithmIdentifier looks
 * the OID up in a table to make the cipher. A new content cipher therefore needs an entry in each
 * of these places. Trees are built through asnSequence, which turns a null child into a null
 * result, so nested calls need no checks of their own.
 */
#include "toolkit/pki/algorithm_identifier.h"

#include <cstring>
#include <new>

#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/xml/xml_impl.h"

namespace {

constexpr const char* kSha1Oid = "1.3.14.3.2.26";
constexpr const char* kOaepOid = "1.2.840.113549.1.1.7";
constexpr const char* kPssOid = "1.2.840.113549.1.1.10";
constexpr const char* kMgf1Oid = "1.2.840.113549.1.1.8";
constexpr const char* kRc2CbcOid = "1.2.840.113549.3.2";
constexpr const char* kDesCbcOid = "1.3.14.3.2.7";
constexpr const char* kDes3CbcOid = "1.2.840.113549.3.7";
constexpr const char* kRc4Oid = "1.2.840.113549.3.4";
constexpr const char* kAes128CbcOid = "2.16.840.1.101.3.4.1.2";
constexpr const char* kAes192CbcOid = "2.16.840.1.101.3.4.1.22";
constexpr const char* kAes256CbcOid = "2.16.840.1.101.3.4.1.42";
constexpr const char* kPkcs12PbePrefix = "1.2.840.113549.1.12.1";

// The ciphers whose parameters are nothing but the IV as an OCTET STRING. RC2 is left out because
// its parameters are a SEQUENCE that also holds a version, and RC4 because it has no IV.
bool isIvCipherOid(const CharBuilder& oid) {
  return oid.equals(kAes128CbcOid) || oid.equals(kAes192CbcOid) || oid.equals(kAes256CbcOid) ||
         oid.equals(kDesCbcOid) || oid.equals(kDes3CbcOid);
}

// RFC 2268's parameter version for an effective key length.
std::int32_t rc2Version(std::int32_t bits) {
  switch (bits) {
    case 40:
      return 160;
    case 56:
      return 52;
    case 64:
      return 120;
    default:
      // 58 is the version for 128 bits, and the lengths below 256 that have no case above get it
      // too. From 256 up the length stands for itself.
      return bits < 256 ? 58 : bits;
  }
}

// An absent optional element is an ordinary answer here, so the lookup gets a log that discards
// its messages.
XmlTreeNode* nodeAt(XmlImpl& xml, const char* path) {
  NullLog quiet;
  CharBuilder unused;
  return xml.navigatePath(path, false, false, unused, quiet);
}

// Clears out first, so a missing element leaves it empty. loadXml relies on this where it ignores
// the result and goes on with the text.
bool contentAt(XmlImpl& xml, const char* path, CharBuilder& out) {
  out.clear();
  XmlTreeNode* node = nodeAt(xml, path);
  return node && node->appendContentDecoded(out);
}

bool base64At(XmlImpl& xml, const char* path, ByteBuffer& out) {
  CharBuilder text;
  return contentAt(xml, path, text) && out.appendEncoded(text.getString() ? text.getString() : "", "base64");
}

// An INTEGER's hex content as a value: negative numbers give -1, numbers
// beyond 32 bits INT32_MAX (the callers refuse both).
bool hexIntAt(XmlImpl& xml, const char* path, std::int32_t& out) {
  CharBuilder hex;
  ByteBuffer bytes;
  // On this failure out is not written, so the caller keeps the value it had before.
  if (!contentAt(xml, path, hex) || !hex.decodeHex(bytes) || bytes.isEmpty()) return false;
  // A DER INTEGER is two's complement, so the top bit of the first byte is the sign: A0 is
  // negative, while 160 is written 00A0.
  if (bytes.byteAt(0) & 0x80) {
    out = -1;
    return true;
  }
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < bytes.getSize(); ++i) {
    value = (value << 8) | bytes.byteAt(i);
    // Checked after every byte, so value is at most 0x7FFFFFFF before the next shift and cannot
    // overflow 64 bits, however long the input is. For 0080000000 the last byte brings it to
    // 0x80000000 and the result is INT32_MAX.
    if (value > 0x7FFFFFFF) {
      out = 0x7FFFFFFF;
      return true;
    }
  }
  out = static_cast<std::int32_t>(value);
  return true;
}

// The hash id of the OID at the path; SHA-1 when missing or unknown.
std::int32_t hashIdAt(XmlImpl& xml, const char* path) {
  CharBuilder oid;
  // The PSS and OAEP parameters omit a hash field that holds its default, SHA-1, so a missing
  // element is a valid case.
  if (!contentAt(xml, path, oid)) return HashId::kSha1;
  const int id = Hasher::idFromOid(oid);
  return id == HashId::kNone ? HashId::kSha1 : id;
}

// SEQUENCE { OID hash, NULL when asked }.
Asn1Node* hashAlgorithm(const char* hashOid, bool withNull) {
  if (withNull) return asnSequence({Asn1Node::newOid(hashOid), Asn1Node::newNull()});
  return asnSequence({Asn1Node::newOid(hashOid)});
}

// Takes over inner. If inner is null, the tag node is released and the result is null.
Asn1Node* explicitTag(std::uint32_t n, Asn1Node* inner) { return asnWith(Asn1Node::newContextConstructed(n), {inner}); }

void recordChoice(JsonObjectImpl* result, const char* name, std::int32_t keySize, LogSink& log) {
  if (!result) return;
  NullLog quiet;
  // The array's size is the index of the next free element. It is read once, before the first
  // write, so that name and keySize land in the same element; a negative size, for no array yet,
  // becomes index 0.
  std::int32_t index = result->sizeOfArray("pkcs7.decrypt", quiet);
  if (index < 0) index = 0;
  CharBuilder path;
  path.append("pkcs7.decrypt[");
  path.appendInt(index);
  path.append("].alg.");
  const std::uint32_t stem = path.getSize();
  path.append("name");
  bool ok = result->updateString(path.getString(), name, log);
  // Cuts the path back to its stem. For index 0 the stem has 21 characters and the path with
  // "name" 25, so 4 are removed before "keySize" is added.
  path.shorten(path.getSize() - stem);
  path.append("keySize");
  // The update stands before the && so that it runs even when the name could not be written.
  ok = result->updateInt(path.getString(), keySize, log) && ok;
  if (!ok) log.logError("Failed to record the decryption algorithm.");
}

}  // namespace

AlgorithmIdentifier::AlgorithmIdentifier() = default;

AlgorithmIdentifier* AlgorithmIdentifier::create() { return new (std::nothrow) AlgorithmIdentifier(); }

void AlgorithmIdentifier::setHashAlg(int hashId) { hashAlgToOid(hashId, oid); }

bool AlgorithmIdentifier::setPbe(const char* oidText, const std::uint8_t* saltBytes, std::uint32_t saltLength,
                                 std::int32_t iterations) {
  oid.setString(oidText ? oidText : "");
  salt.clear();
  salt.append(saltBytes, saltLength);
  numIterations = iterations;
  return true;
}

bool AlgorithmIdentifier::setCipher(int cipherId, std::int32_t keyBits, LogSink& log) {
  const char* chosen = nullptr;
  // RC2 and ARC4 keep the requested length as it is; the AES and DES cases replace it with the
  // length that belongs to the chosen OID.
  std::int32_t stored = keyBits;
  std::uint32_t ivBytes = 0;
  switch (cipherId) {
    case CipherId::kAes:
      // Rounds the request up to the next AES size: 160 bits gives the AES-192 OID and a stored
      // length of 192. Requests above 256 end at 256.
      chosen = keyBits <= 128 ? kAes128CbcOid : keyBits <= 192 ? kAes192CbcOid : kAes256CbcOid;
      stored = keyBits <= 128 ? 128 : keyBits <= 192 ? 192 : 256;
      ivBytes = 16;
      break;
    case CipherId::kDes:
      chosen = keyBits <= 40 ? kDesCbcOid : kDes3CbcOid;
      stored = keyBits <= 40 ? 40 : 192;
      ivBytes = 8;
      break;
    case CipherId::kRc2:
      chosen = kRc2CbcOid;
      ivBytes = 8;
      break;
    case CipherId::kArc4:
      chosen = kRc4Oid;
      break;
    default:
      log.logError("Unsupported encryption algorithm for PKCS7.");
      log.logDataInt("encryptionAlgId", cipherId);
      return false;
  }
  // The random bytes go into a local buffer, and no field is touched until the draw has succeeded.
  // That is what keeps the object unchanged on failure.
  ByteBuffer fresh;
  if (!R250::genRandomBytes(ivBytes, fresh, log)) return false;
  oid.setString(chosen);
  keyLengthInBits = stored;
  // Salt and count may remain from an earlier setPbe and have no meaning for a content cipher.
  salt.clear();
  numIterations = 0;
  iv.clear();
  iv.appendBuffer(fresh);
  return true;
}

Asn1Node* AlgorithmIdentifier::toAsn(LogSink&, bool includeNull) {
  if (oid.getSize() == 0) oid.setString(kSha1Oid);
  return hashAlgorithm(oid.getString(), includeNull);
}

Asn1Node* AlgorithmIdentifier::pssToAsn(const char* hashOid, std::int32_t saltLength, LogSink&) {
  if (!hashOid) return nullptr;
  // The same hash serves the message and MGF1. Field [3], the trailer, is not written, which in
  // PSS stands for its default value.
  Asn1Node* params =
      asnSequence({explicitTag(0, hashAlgorithm(hashOid, false)),
                   explicitTag(1, asnSequence({Asn1Node::newOid(kMgf1Oid), hashAlgorithm(hashOid, false)})),
                   explicitTag(2, Asn1Node::newInteger(saltLength))});
  return asnSequence({Asn1Node::newOid(kPssOid), params});
}

Asn1Node* AlgorithmIdentifier::toAsnWithParams(LogSink& log) {
  Asn1Node* params = nullptr;
  // rsaEncryption, sha256WithRSAEncryption and RC4 have no parameters to carry, and an explicit
  // NULL is written in their place.
  if (oid.equals("1.2.840.113549.1.1.1") || oid.equals("1.2.840.113549.1.1.11") || oid.equals(kRc4Oid)) {
    params = Asn1Node::newNull();
  } else if (oid.equals(kOaepOid)) {
    CharBuilder hashOid;
    CharBuilder mgfOid;
    // Both OIDs are looked up before any node is made, so this return has no tree to release.
    if (!hashAlgToOid(rsaPaddingHashAlg, hashOid) || !hashAlgToOid(mgfHashAlg, mgfOid)) {
      log.logError("No OID for the OAEP hash.");
      log.logDataInt("rsaPaddingHashAlg", rsaPaddingHashAlg);
      log.logDataInt("mgfHashAlg", mgfHashAlg);
      return nullptr;
    }
    params = asnSequence(
        {explicitTag(0, hashAlgorithm(hashOid.getString(), true)),
         explicitTag(1, asnSequence({Asn1Node::newOid(kMgf1Oid), hashAlgorithm(mgfOid.getString(), true)}))});
  } else if (oid.equals(kRc2CbcOid)) {
    // RC2 works on 8-byte blocks, so an IV of another size is replaced by a random one. The new IV
    // is stored in the object as well as in the tree, so data must be encrypted with the iv found
    // after this call.
    if (iv.getSize() != 8) {
      ByteBuffer fresh;
      if (!R250::genRandomBytes(8, fresh, log)) return nullptr;
      iv.clear();
      iv.appendBuffer(fresh);
    }
    params = asnSequence({Asn1Node::newInteger(rc2Version(keyLengthInBits)),
                          Asn1Node::newOctetString(iv.getData(), iv.getSize())});
  } else if (isIvCipherOid(oid)) {
    params = Asn1Node::newOctetString(iv.getData(), iv.getSize());
  } else if (oid.beginsWith(kPkcs12PbePrefix)) {
    // The order is fixed by the PKCS#12 PBE parameters: salt first, then the iteration count.
    params = asnSequence({Asn1Node::newOctetString(salt.getData(), salt.getSize()),
                          Asn1Node::newInteger(numIterations)});
  } else {
    log.logError("Unrecognized encryption algorithm OID");
    log.logDataSb("oid", oid);
    return nullptr;
  }
  return asnSequence({Asn1Node::newOid(oid.getString()), params});
}

bool AlgorithmIdentifier::loadXml(XmlImpl& xml, LogSink& log) {
  LogContextGuard context(&log, "AlgorithmIdentifier_loadXml");
  // Only the OID is reset. The IV, salt and label below are appended to their fields, so loading
  // into a used object would join old and new bytes.
  oid.clear();
  XmlTreeNode* top = xml.currentNode();
  if (!top || !top->tagEquals("sequence") || !top->firstChild()) {
    log.logError("Invalid XML for AlgorithmIdentifier");
    return false;
  }
  XmlTreeNode* first = top->firstChild();
  if (!first->tagEquals("oid")) {
    log.logError("Invalid XML(2) for AlgorithmIdentifier");
    return false;
  }
  first->appendContentDecoded(oid);
  const bool verbose = log.verbose();
  if (verbose) log.logDataSb("oid", oid);

  // OAEP and PSS lay out fields [0] and [1] alike, so one branch reads both. Field [2] differs:
  // OAEP has a SEQUENCE with the label there, PSS an INTEGER, so the label lookup finds nothing
  // for PSS.
  if (oid.equals(kOaepOid) || oid.equals(kPssOid)) {
    rsaPaddingHashAlg = hashIdAt(xml, "sequence|contextSpecific|sequence|oid");
    mgfHashAlg = hashIdAt(xml, "sequence|contextSpecific[1]|sequence|sequence|oid");
    if (verbose) {
      log.logDataInt("pss_or_oaep_hashAlg", rsaPaddingHashAlg);
      log.logDataInt("mgf_hashAlg", mgfHashAlg);
    }
    ByteBuffer label;
    if (base64At(xml, "sequence|contextSpecific[2]|sequence|octets", label)) {
      oaepLabel.appendBuffer(label);
      if (verbose) log.logBytesHex("P", label);
    }
    return true;
  }
  if (oid.equals(kRc2CbcOid)) {
    log.logInfo("RC2_CBC");
    CharBuilder ivText;
    contentAt(xml, "sequence|octets", ivText);
    log.logDataSb("IV", ivText);
    iv.appendEncoded(ivText.getString() ? ivText.getString() : "", "base64");
    std::int32_t version = 0;
    bool known = hexIntAt(xml, "sequence|int", version);
    // Reverses rc2Version: 52 gives 56 bits and 58 gives 128. An unreadable version is turned into
    // 0, which matches no case, so it ends in the default like an unknown one and the load fails.
    switch (known ? version : 0) {
      case 160:
        keyLengthInBits = 40;
        break;
      case 52:
        keyLengthInBits = 56;
        break;
      case 120:
        keyLengthInBits = 64;
        break;
      case 58:
        keyLengthInBits = 128;
        break;
      default:
        known = false;
    }
    log.logDataInt("KeyLength", keyLengthInBits);
    return known;
  }
  if (isIvCipherOid(oid)) {
    log.logDataSb("encryptionAlgorithmOid", oid);
    CharBuilder ivText;
    contentAt(xml, "octets", ivText);
    log.logDataSb("IV", ivText);
    iv.appendEncoded(ivText.getString() ? ivText.getString() : "", "base64");
    return true;
  }
  if (oid.equals(kRc4Oid)) {
    log.logDataSb("encryptionAlgorithmOid", oid);
    return true;
  }
  if (oid.beginsWith(kPkcs12PbePrefix)) {
    log.logInfo("PBE encryption.");
    CharBuilder saltText;
    contentAt(xml, "sequence|octets", saltText);
    log.logDataSb("Salt", saltText);
    salt.appendEncoded(saltText.getString() ? saltText.getString() : "", "base64");
    CharBuilder countText;
    contentAt(xml, "sequence|int", countText);
    // The text logged is the raw hex of the INTEGER: 0800 in the log is 2048 in numIterations.
    log.logDataSb("Iterations", countText);
    hexIntAt(xml, "sequence|int", numIterations);
    return true;
  }
  // Other OIDs, such as those of hashes or plain RSA, load with the OID alone. Whether the OID is
  // usable is decided later, by the method that needs it.
  return true;
}

SymCipher* AlgorithmIdentifier::getByAlgorithmIdentifier(SymCipherSettings& settings, JsonObjectImpl* result,
                                                         LogSink& log) {
  LogContextGuard context(&log, "getByAlgorithmIdentifier", log.verbose());
  if (log.verbose()) log.logDataSb("algId_oid", oid);
  // Clears the IV before anything can fail, so that neither a null return nor ARC4, which sets
  // none, leaves an earlier message's IV in settings.
  settings.setIvBytes(nullptr, 0);
  struct Row {
    const char* oid;
    const char* info;
    int cipherId;
    std::int32_t keyBits;  // 0: keyLengthInBits
    const char* name;
  };
  static const Row kRows[] = {
      {kRc2CbcOid, "RC2_CBC", CipherId::kRc2, 0, "rc2"},
      {kAes128CbcOid, "AES128_CBC", CipherId::kAes, 128, "aes"},
      {kAes192CbcOid, "AES192_CBC", CipherId::kAes, 192, "aes"},
      {kAes256CbcOid, "AES256_CBC", CipherId::kAes, 256, "aes"},
      {kDes3CbcOid, "DES3_CBC", CipherId::kDes, 168, "3des"},
      {kDesCbcOid, "DES", CipherId::kDes, 40, "des"},
      {kRc4Oid, "ARC4", CipherId::kArc4, 0, "arc4"},
  };
  for (const Row& row : kRows) {
    if (!oid.equals(row.oid)) continue;
    log.logInfo(row.info);
    // The AES and DES OIDs fix the key length. RC2 and ARC4 allow several, so theirs comes from
    // keyLengthInBits, which loadXml sets for RC2 only.
    const std::int32_t bits = row.keyBits ? row.keyBits : keyLengthInBits;
    if (!row.keyBits) log.logDataInt("keyLength", bits);
    SymCipher* cipher = SymCipher::createById(row.cipherId);
    if (!cipher) return nullptr;
    settings.mode = CipherMode::kCbc;
    settings.keyLength = bits;
    if (row.cipherId != CipherId::kArc4) settings.setIv(iv);
    if (row.cipherId == CipherId::kRc2) settings.rc2EffectiveBits = bits;
    // Recorded only once the cipher exists, so an unrecognized OID adds no element to the array.
    recordChoice(result, row.name, bits, log);
    return cipher;
  }
  log.logError("Unrecognized OID for symmetric encryption algorithm.");
  log.logDataSb("oid", oid);
  return nullptr;
}

void AlgorithmIdentifier::logParams(LogSink& log) {
  LogContextGuard context(&log, "AlgorithmIdentifier");
  log.logDataSb("oid", oid);
  // Zero and empty fields count as not set and are left out of the log.
  if (numIterations != 0) log.logDataInt("numIterations", numIterations);
  if (!salt.isEmpty()) log.logBytesHex("salt", salt);
  if (keyLengthInBits != 0) log.logDataInt("keyLengthInBits", keyLengthInBits);
  if (!iv.isEmpty()) log.logBytesHex("iv", iv);
  const bool oaep = oid.endsWith("1.1.7");
  if (oaep || oid.endsWith("1.1.10")) {
    CharBuilder name;
    Hasher::displayName(rsaPaddingHashAlg, name);
    log.logDataSb("rsaPaddingHashAlg", name);
    if (oaep) {
      Hasher::displayName(mgfHashAlg, name);
      log.logDataSb("mgfHashAlg", name);
    }
  }
}
