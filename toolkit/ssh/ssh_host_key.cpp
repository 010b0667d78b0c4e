/*
 * Checks that the server holds the private key of its host key, by verifying its signature over
 * the exchange hash. verifyHostKey picks a row of kKinds by m_hostKeyAlg, matches key type and
 * signature name against it, then parses m_hostKey and verifies m_sigH with the routine for that
 * algorithm. The parsers here rest on readBlobString, which moves a position along and yields
 * pointers into the blob rather than copies. The key exchange must have set m_hostKey, m_sigH and
 * m_exchangeHash beforehand; a successful first check leaves the key in m_firstHostKey for
 * comparison at a re-exchange.
 */
#include "toolkit/ssh/ssh_host_key.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/byte_order.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/ed25519.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

// Host keys below this many bits are refused; the legacy algorithms allow
// the smaller bound.
constexpr int kMinRsaBits = 2048;
constexpr int kMinRsaBitsLegacy = 1024;
// Bytes in each of r and s on P-256; eccVerifySig lays the two side by side, 64 bytes in all.
constexpr std::uint32_t kEcdsaHalf = 32;

// keyType and sigName are separate because an RSA key blob is named ssh-rsa even when the
// signature is rsa-sha2-256 or rsa-sha2-512.
struct HostKeyKind {
  std::uint32_t id;
  const char* resultName;  // "hostKeyAlg" of the result JSON
  const char* keyType;     // the key type a blob must carry
  const char* sigName;     // the signature name that must come with it
  const char* parseFailure;
  const char* sigFailure;
  const char* success;
  const char* sessionLine;
};

// verifyHostKey treats each kind other than DSS, ECDSA and Ed25519 as RSA, so a new row of another
// key type needs its own branch there.
const HostKeyKind kKinds[] = {
    {SshHostKey::kSshRsa, "ssh-rsa", "ssh-rsa", "ssh-rsa", "Failed to parse RSA host key",
     "RSA host key signature verification failure.", "RSA host key signature verification success.",
     "RSA host key signature verified"},
    {SshHostKey::kRsaSha256, "ssh-rsa", "ssh-rsa", "rsa-sha2-256", "Failed to parse RSA host key",
     "RSA host key signature verification failure.", "RSA host key signature verification success.",
     "RSA host key signature verified"},
    {SshHostKey::kRsaSha512, "ssh-rsa", "ssh-rsa", "rsa-sha2-512", "Failed to parse RSA host key",
     "RSA host key signature verification failure.", "RSA host key signature verification success.",
     "RSA host key signature verified"},
    {SshHostKey::kSshDss, "ssh-dss", "ssh-dss", "ssh-dss", "Failed to parse DSS host key",
     "DSS host key signature verification failure", "DSS host key signature verification success",
     "DSS host key signature verified"},
    {SshHostKey::kEcdsaNistp256, "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256",
     "Failed to parse ECDSA host key", "ECDSA host key signature verification failure",
     "ECDSA host key signature verification success", "ECDSA host key signature verified"},
    {SshHostKey::kSshEd25519, "ssh-ed25519", "ssh-ed25519", "ssh-ed25519",
     "ED25519 host key signature verification failure", "ED25519 host key signature verification failure",
     "ED25519 host key signature verification success", "ED25519 host key signature verified"},
};

const HostKeyKind* kindOf(std::uint32_t id) {
  for (const HostKeyKind& kind : kKinds)
    if (kind.id == id) return &kind;
  return nullptr;
}

// The first string of a blob is exactly the text.
bool firstStringIs(const ByteBuffer& blob, const char* text) {
  std::uint32_t pos = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t n = 0;
  return readBlobString(blob, pos, data, n) && blobStringIs(data, n, text);
}

// A signature blob is its name and its value, nothing more.
bool isNameAndValue(const ByteBuffer& sig) {
  std::uint32_t pos = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t n = 0;
  // Both reads share data and n, as only the final position matters. Example: a 7-byte name and a
  // 256-byte value end at 4 + 7 + 4 + 256 = 271, which must be the blob's size.
  return readBlobString(sig, pos, data, n) && readBlobString(sig, pos, data, n) && pos == sig.getSize();
}

// A non-empty mpint that is not negative (top bit of its first byte clear).
bool readUnsignedMpint(const ByteBuffer& blob, std::uint32_t& pos, const std::uint8_t*& data, std::uint32_t& n,
                       bool allowEmpty) {
  // Reading goes through a copy, so pos stays put when the value is refused.
  std::uint32_t at = pos;
  if (!readBlobString(blob, at, data, n)) return false;
  // An mpint is two's complement, so 128 is sent as 00 80, while a lone 80 is negative and
  // refused. Empty stands for zero; testing n first also keeps data[0] from being read then.
  if (n == 0 ? !allowEmpty : (data[0] & 0x80) != 0) return false;
  pos = at;
  return true;
}

bool readNonEmptyString(const ByteBuffer& blob, std::uint32_t& pos, const std::uint8_t*& data, std::uint32_t& n) {
  std::uint32_t at = pos;
  if (!readBlobString(blob, at, data, n) || n == 0) return false;
  pos = at;
  return true;
}

void logBlobString(LogSink& log, const char* name, const std::uint8_t* data, std::uint32_t n) {
  log.logDataN(name, reinterpret_cast<const char*>(data), n);
}

}  // namespace

// Reads a 4-byte big-endian length and that many bytes. On success data points into the blob, so
// it is good only while the blob is unchanged; on failure pos, data and n keep their values.
bool readBlobString(const ByteBuffer& blob, std::uint32_t& pos, const std::uint8_t*& data, std::uint32_t& n) {
  const std::uint32_t size = blob.getSize();
  if (pos > size || size - pos < 4) return false;
  const std::uint32_t length = crypto_bytes::load32be(blob.getData() + pos);
  // Compared with the bytes left instead of adding to pos, since a length such as 0xFFFFFFFF would
  // wrap the sum. Example: size 20 and pos 8 leave 8 bytes after the length field, so 9 is
  // refused.
  if (length > size - pos - 4) return false;
  data = blob.getData() + pos + 4;
  n = length;
  pos += 4 + length;
  return true;
}

bool blobStringIs(const std::uint8_t* data, std::uint32_t n, const char* text) {
  const std::size_t length = std::strlen(text);
  return n == length && (n == 0 || std::memcmp(data, text, n) == 0);
}

// The blob holds type, e, n in this order, while loadPublicBytes takes n first. The type is only
// stepped over; verifyHostKey has compared it by then.
bool parseRsaHostKey(const ByteBuffer& blob, RsaKey& key, LogSink& log) {
  key.clear();
  std::uint32_t pos = 0;
  const std::uint8_t* type = nullptr;
  const std::uint8_t* e = nullptr;
  const std::uint8_t* n = nullptr;
  std::uint32_t typeLen = 0, eLen = 0, nLen = 0;
  if (blob.isEmpty() || !readBlobString(blob, pos, type, typeLen)) return false;
  if (!readUnsignedMpint(blob, pos, e, eLen, false) || !readUnsignedMpint(blob, pos, n, nLen, false) ||
      pos != blob.getSize())
    return false;
  return key.loadPublicBytes(n, nLen, e, eLen, log);
}

bool parseDssHostKey(const ByteBuffer& blob, DsaKey& key, LogSink& log) {
  key.clear();
  if (blob.isEmpty()) {
    log.logError("DSS key is 0-length");
    return false;
  }
  std::uint32_t pos = 0;
  const std::uint8_t* type = nullptr;
  std::uint32_t typeLen = 0;
  if (!readBlobString(blob, pos, type, typeLen)) {
    log.logError("Failed to decode DSS key from binary string.");
    return false;
  }
  const std::uint8_t* numbers[4] = {};
  std::uint32_t lengths[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (!readUnsignedMpint(blob, pos, numbers[i], lengths[i], true)) {
      log.logError("Failed to get DSS key component values.");
      return false;
    }
  }
  if (pos != blob.getSize()) {
    log.logError("Failed to get DSS key component values.");
    return false;
  }
  if (log.verbose()) {
    // These count whole bytes, sign byte included: a 1024-bit p with its top bit set takes 129
    // bytes and is logged as 1032.
    log.logDataUint("pNumBits", lengths[0] * 8);
    log.logDataUint("qNumBits", lengths[1] * 8);
    log.logDataUint("gNumBits", lengths[2] * 8);
    log.logDataUint("yNumBits", lengths[3] * 8);
  }
  if (!key.loadPublicBytes(numbers, lengths, log)) {
    log.logError("Failed to convert DSS key component values.");
    return false;
  }
  return true;
}

bool parseEcdsaHostKey(const ByteBuffer& blob, EccKey& key, LogSink& log) {
  key.clear();
  if (blob.isEmpty()) {
    log.logError("ECC key is 0-length");
    return false;
  }
  std::uint32_t pos = 0;
  const std::uint8_t* type = nullptr;
  std::uint32_t typeLen = 0;
  if (!readBlobString(blob, pos, type, typeLen)) {
    log.logError("Failed to decode ECC key from binary string.");
    return false;
  }
  logBlobString(log, "hostKeyAlg", type, typeLen);
  // The only ECDSA host-key algorithm offered.
  if (!blobStringIs(type, typeLen, "ecdsa-sha2-nistp256")) {
    log.logError("Unsupported ECC host key type.");
    return false;
  }
  const std::uint8_t* curve = nullptr;
  std::uint32_t curveLen = 0;
  if (!readNonEmptyString(blob, pos, curve, curveLen)) {
    log.logError("Failed to decode ECC key from binary string.");
    return false;
  }
  logBlobString(log, "curveName", curve, curveLen);
  // Type and curve are separate strings in the blob, so the server could send two that disagree.
  if (!blobStringIs(curve, curveLen, "nistp256")) {
    log.logError("The curve does not match the key type.");
    return false;
  }
  const std::uint8_t* point = nullptr;
  std::uint32_t pointLen = 0;
  if (!readBlobString(blob, pos, point, pointLen) || pos != blob.getSize()) {
    log.logError("Failed to decode ECC key from binary string.");
    return false;
  }
  // secp256r1 is another name for the curve SSH calls nistp256.
  return key.loadSshPubKey("secp256r1", point, pointLen, log);
}

// key is set before its length is tested and points into blob, so use it only after a true result
// and while blob lives.
bool parseEd25519HostKey(const ByteBuffer& blob, const std::uint8_t*& key, LogSink& log) {
  std::uint32_t pos = 0;
  const std::uint8_t* type = nullptr;
  std::uint32_t typeLen = 0, keyLen = 0;
  if (!readBlobString(blob, pos, type, typeLen)) return false;
  logBlobString(log, "keyType", type, typeLen);
  if (!readBlobString(blob, pos, key, keyLen)) return false;
  log.logDataUint("keyLen", keyLen);
  return keyLen == 32 && pos == blob.getSize();
}

bool rsaHostKeyVerify(const RsaKey& key, const ByteBuffer& sigBlob, const ByteBuffer& exchangeHash, LogSink& log) {
  LogContextGuard context(&log, "rsaHostKeyVerify");
  std::uint32_t pos = 0;
  const std::uint8_t* name = nullptr;
  const std::uint8_t* sig = nullptr;
  std::uint32_t nameLen = 0, sigLen = 0;
  if (!readNonEmptyString(sigBlob, pos, name, nameLen)) return false;
  logBlobString(log, "alg", name, nameLen);
  if (!readNonEmptyString(sigBlob, pos, sig, sigLen) || pos != sigBlob.getSize()) return false;
  if (log.verbose()) log.logDataInt("hostKeyNumBits", key.getModulusBits());
  // SHA-1 is the default for every other name, so the caller has to match the name with the agreed
  // algorithm first, as verifyHostKey does.
  int hashId = HashId::kSha1;
  if (blobStringIs(name, nameLen, "rsa-sha2-256"))
    hashId = HashId::kSha256;
  else if (blobStringIs(name, nameLen, "rsa-sha2-512"))
    hashId = HashId::kSha512;
  ByteBuffer digest;
  // The exchange hash is the signed message, so it is hashed once more here.
  if (!Hasher::hashBytes(exchangeHash.getData(), exchangeHash.getSize(), hashId, digest)) return false;
  // Some servers send the value without its leading zero bytes.
  const std::uint32_t modulusBytes = key.modulusBytes();
  // Must come before the subtraction below, which would wrap. Example: with a 256-byte modulus, a
  // 255-byte signature gets one zero byte in front and a 257-byte one is refused.
  if (sigLen > modulusBytes) return false;
  ByteBuffer padded;
  if (!padded.appendFill(0, modulusBytes - sigLen) || !padded.append(sig, sigLen)) return false;
  // The whole PKCS#1 block is compared, the DigestInfo's algorithm too.
  bool valid = false;
  // The return value says whether the check could be carried out, valid whether the signature
  // matched; both are needed.
  if (!verifyHash(padded.getData(), padded.getSize(), digest.getData(), digest.getSize(), hashId, RsaScheme::kPkcs1v15,
                  hashId, valid, key, log))
    return false;
  if (!valid) log.logError("Hashes do not match.");
  return valid;
}

bool eccVerifySig(const EccKey& key, const ByteBuffer& sigBlob, const ByteBuffer& exchangeHash, LogSink& log) {
  LogContextGuard context(&log, "eccVerifySig");
  std::uint32_t pos = 0;
  const std::uint8_t* name = nullptr;
  const std::uint8_t* inner = nullptr;
  std::uint32_t nameLen = 0, innerLen = 0;
  if (!readNonEmptyString(sigBlob, pos, name, nameLen) || pos == sigBlob.getSize()) return false;
  if (!readNonEmptyString(sigBlob, pos, inner, innerLen) || pos != sigBlob.getSize()) return false;
  ByteBuffer innerBlob;
  innerBlob.borrowConstData(inner, innerLen);
  std::uint32_t at = 0;
  std::uint8_t rs[2 * kEcdsaHalf] = {};
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t* v = nullptr;
    std::uint32_t n = 0;
    if (!readUnsignedMpint(innerBlob, at, v, n, false)) return false;
    // A 33-byte value carries a zero sign byte in front.
    if (n == kEcdsaHalf + 1) {
      if (v[0] != 0) return false;
      ++v;
      --n;
    }
    if (n > kEcdsaHalf) return false;
    // Right-aligns the value in its 32-byte half, the zeroed array supplying the padding. Example:
    // for s (i = 1) with n = 31 the copy starts at 32 + 1 = 33 and rs[32] stays 0.
    std::memcpy(rs + i * kEcdsaHalf + (kEcdsaHalf - n), v, n);
  }
  // Bytes after s within the inner blob are refused; the outer check covered only what follows the
  // inner blob.
  if (at != innerLen) return false;
  ByteBuffer digest;
  if (!Hasher::hashBytes(exchangeHash.getData(), exchangeHash.getSize(), HashId::kSha256, digest)) return false;
  bool valid = false;
  if (!key.eccVerifyHash(rs, sizeof rs, digest.getData(), digest.getSize(), valid, log)) {
    log.logError("Failed to verify ECDSA signature hash.");
    return false;
  }
  log.logDataBool("ecdsaSigValid", valid);
  return valid;
}

bool sshSha256FingerprintText(const ByteBuffer& blob, CharBuilder& out) {
  out.clear();
  ByteBuffer digest;
  if (!Hasher::hashBytes(blob.getData(), blob.getSize(), HashId::kSha256, digest)) return false;
  // A SHA-256 digest is 32 bytes, which base64 turns into 44 characters with one = at the end;
  // dropping it leaves 43 after the prefix.
  if (!out.append("SHA256:") || !out.appendBase64(digest.getData(), digest.getSize())) return false;
  while (out.getSize() && out.lastChar() == '=') out.shorten(1);
  return true;
}

bool SshTransport::ed25519VerifyHostKey(LogSink& log) {
  // verifyHostKey already holds this lock when it calls, so it must be one that the same thread
  // can take again.
  LockGuard lock(this);
  LogContextGuard context(&log, "ed25519VerifyHostKey");
  std::uint32_t pos = 0;
  const std::uint8_t* key = nullptr;
  const std::uint8_t* type = nullptr;
  const std::uint8_t* name = nullptr;
  const std::uint8_t* sig = nullptr;
  std::uint32_t typeLen = 0, keyLen = 0, nameLen = 0, sigLen = 0;
  if (!readBlobString(m_hostKey, pos, type, typeLen)) return false;
  logBlobString(log, "keyType", type, typeLen);
  if (!readBlobString(m_hostKey, pos, key, keyLen) || pos != m_hostKey.getSize()) return false;
  log.logDataUint("keyLen", keyLen);
  pos = 0;
  if (!readBlobString(m_sigH, pos, name, nameLen)) return false;
  logBlobString(log, "sigName", name, nameLen);
  if (!readBlobString(m_sigH, pos, sig, sigLen) || pos != m_sigH.getSize()) return false;
  log.logDataUint("sigLen", sigLen);
  // ed25519Verify gets the key as a bare pointer, so its 32 bytes must be ensured here.
  if (sigLen != kEd25519SignatureSize || keyLen != 32) return false;
  ByteBuffer signedMessage;
  // ed25519Verify takes signature and message as one buffer. The exchange hash goes in as it is,
  // without the extra hashing done for RSA and ECDSA.
  if (!signedMessage.append(sig, sigLen) || !signedMessage.appendBuffer(m_exchangeHash)) return false;
  ByteBuffer opened;
  if (!opened.ensureCapacity(signedMessage.getSize())) return false;
  std::size_t openedLength = 0;
  if (!ed25519Verify(opened.getDataNonNull(), &openedLength, signedMessage.getData(), signedMessage.getSize(), key)) {
    log.logError("ed25519 host key failed to verify.");
    return false;
  }
  return true;
}

bool SshTransport::verifyHostKey(LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "verifyHostKey");
  const HostKeyKind* kind = kindOf(m_hostKeyAlg);
  if (!kind) {
    log.logError("No host key algorithm was agreed.");
    log.logDataUint("hostKeyAlg", m_hostKeyAlg);
    return false;
  }
  resultJsonSetString(log, "hostKeyAlg", kind->resultName);
  // Computed before the key and signature checks, so the fingerprint is there to report also when
  // verification fails.
  sshSha256FingerprintText(m_hostKey, m_hostKeyFingerprintSha256);

  // The server proved its key in the first exchange; a re-exchange with
  // another key is someone else.
  if (m_isRekey && !m_firstHostKey.isEmpty() && !m_hostKey.equals(m_firstHostKey)) {
    log.logError("The host key of the key re-exchange is not the key of the first exchange.");
    log.logDataSb("fingerprint", m_hostKeyFingerprintSha256);
    m_endpoint.terminateEndpoint(0, nullptr, &log, true);
    return false;
  }
  // The key and the signature must be of the agreed algorithm: a server
  // must not fall back to SHA-1 after rsa-sha2-512 was agreed.
  if (!firstStringIs(m_hostKey, kind->keyType)) {
    log.logError(kind->parseFailure);
    return false;
  }
  // A wrong signature name does not return at once: the key is still parsed, and the failure comes
  // out as sigFailure at the end.
  const bool signatureNamed = firstStringIs(m_sigH, kind->sigName) && isNameAndValue(m_sigH);

  bool ok = false;
  if (kind->id == SshHostKey::kSshDss) {
    DsaKey key;
    if (!parseDssHostKey(m_hostKey, key, log)) {
      log.logError(kind->parseFailure);
      return false;
    }
    // Set before the legacy test, so the MD5 fingerprint is there even for a refused ssh-dss key.
    m_hostKeyFingerprint.clear();
    key.md5FingerprintText(m_hostKeyFingerprint);
    if (!m_allowLegacyAlgorithms) {
      log.logError("ssh-dss host keys are refused unless the legacy algorithms are allowed.");
    } else if (signatureNamed) {
      bool valid = false;
      ok = dssVerifySig(key, m_sigH.getData(), m_sigH.getSize(), false, m_exchangeHash.getData(),
                        m_exchangeHash.getSize(), valid, log) &&
           valid;
    }
  } else if (kind->id == SshHostKey::kEcdsaNistp256) {
    EccKey key;
    if (!parseEcdsaHostKey(m_hostKey, key, log)) {
      log.logError(kind->parseFailure);
      return false;
    }
    m_hostKeyFingerprint.clear();
    // eccVerifySig does not compare the name itself, so signatureNamed has to stand first.
    ok = signatureNamed && eccVerifySig(key, m_sigH, m_exchangeHash, log);
  } else if (kind->id == SshHostKey::kSshEd25519) {
    log.logInfo("SSH_HOSTKEY_ED25519 ...");
    log.logBytesHex("m_hostKey", m_hostKey);
    log.logBytesHex("m_sigH", m_sigH);
    ok = signatureNamed && ed25519VerifyHostKey(log);
  } else {
    RsaKey key;
    if (!parseRsaHostKey(m_hostKey, key, log)) {
      log.logError(kind->parseFailure);
      return false;
    }
    m_hostKeyFingerprint.clear();
    key.md5FingerprintText(m_hostKeyFingerprint, log);
    const int minBits = m_allowLegacyAlgorithms ? kMinRsaBitsLegacy : kMinRsaBits;
    // A 1024-bit key thus passes only with m_allowLegacyAlgorithms; a 2047-bit one fails without
    // it.
    if (key.getModulusBits() < minBits) {
      log.logError("The RSA host key is too small.");
      log.logDataInt("hostKeyNumBits", key.getModulusBits());
      log.logDataInt("minBits", minBits);
    } else {
      ok = signatureNamed && rsaHostKeyVerify(key, m_sigH, m_exchangeHash, log);
    }
  }
  if (!ok) {
    log.logError(kind->sigFailure);
    return false;
  }
  if (log.verbose()) log.logInfo(kind->success);
  sessionLogAppend("TRAN* ", kind->sessionLine, "\r\n");
  // Kept only once the signature has verified, so an unproved key never becomes the reference. A
  // re-exchange leaves the first key in place, and later ones are compared with it too.
  if (!m_isRekey || m_firstHostKey.isEmpty()) m_firstHostKey = m_hostKey;
  return true;
}
