/*
 * Builds the SSH public-key blob of a held key, loads RSA, DSA and ECDSA host-key blobs into key
 * objects, and forms MD5 fingerprint text. Outward, keyToPublicKeyBlob picks a builder by the kind
 * of key held. Inward, each loader clears its key, checks the type string, reads the fields in
 * wire order, makes sure no bytes are left and only then hands the raw numbers to the key.
 * kSshCurves ties the curve names of EccKey to those of SSH and serves both directions. The
 * fingerprint methods hash the same blobs.
 */
#include "toolkit/pubkey/ssh_key_blob.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/ed25519_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/ssh_wire.h"

namespace {

// The curves SSH names (RFC 5656 section 10.1); secp256k1 has no name there.
struct SshCurve {
  // The name that EccKey reports and loadSshPubKey takes. The two names after it go on the wire:
  // type as the first string of the blob, id as the second.
  const char* ours;
  const char* id;
  const char* type;
  int bits;
};

constexpr SshCurve kSshCurves[] = {
    {"secp256r1", "nistp256", "ecdsa-sha2-nistp256", 256},
    {"secp384r1", "nistp384", "ecdsa-sha2-nistp384", 384},
    {"secp521r1", "nistp521", "ecdsa-sha2-nistp521", 521},
};

// Null for a curve outside the table, such as secp256k1, so a caller must test the result or know
// that a blob was already built for this key.
const SshCurve* sshCurveOf(const EccKey& key) {
  for (const SshCurve& c : kSshCurves)
    if (!std::strcmp(key.curve().name(), c.ours)) return &c;
  return nullptr;
}

const SshCurve* sshCurveByType(const CharBuilder& type) {
  for (const SshCurve& c : kSshCurves)
    if (type.equals(c.type)) return &c;
  return nullptr;
}

// The chain stops at the first append that fails and can leave part of a blob in out;
// keyToPublicKeyBlob clears it, and md5FingerprintText drops its local buffer.
bool rsaBlob(const RsaKey& key, ByteBuffer& out) {
  return !key.isEmpty() && SshWire::appendString("ssh-rsa", out) && SshWire::appendMpint(key.publicExponent, out) &&
         SshWire::appendMpint(key.modulus, out);
}

bool ecdsaBlob(const EccKey& key, ByteBuffer& out, LogSink& log) {
  const SshCurve* curve = sshCurveOf(key);
  if (!curve) {
    log.logError("The curve has no SSH name.");
    log.logData("curveName", key.curve().name());
    return false;
  }
  // The point gets its own buffer because its length has to go in front of it; a failed export
  // then leaves out untouched.
  ByteBuffer point;
  return key.exportEccPoint(point) && SshWire::appendString(curve->type, out) &&
         SshWire::appendString(curve->id, out) && SshWire::appendStringDb(point, out);
}

bool ed25519Blob(const Ed25519Key& key, ByteBuffer& out) {
  // publicKey() is read as exactly 32 bytes, so hasPublic has to come first in the chain.
  return key.hasPublic() && SshWire::appendString("ssh-ed25519", out) &&
         SshWire::appendBinaryString(key.publicKey(), 32, out);
}

// The key type string that opens every blob; the caller says what a
// missing one means.
bool readType(const ByteBuffer& blob, std::uint32_t& pos, CharBuilder& type) {
  // An empty string counts as missing. The ECDSA loader reads its curve identifier through here as
  // well, so that cannot be empty either.
  NullLog quiet;
  return SshWire::readString(blob, pos, type, quiet) && type.getSize() > 0;
}

bool expectType(const CharBuilder& type, const char* name, LogSink& log) {
  if (type.equals(name)) return true;
  log.logError("Unexpected key type in key blob.");
  log.logDataSb("keyType", type);
  return false;
}

// An mpint's magnitude bytes; a negative one (top bit of the first byte set)
// is refused.
bool readMpintBytes(const ByteBuffer& blob, std::uint32_t& pos, ByteBuffer& out, LogSink& log) {
  // Reads through a copy, because readBinaryString advances its position before the sign is known.
  // A positive number with its top bit set arrives with 00 in front (00 80 is 128), and that byte
  // stays in out.
  std::uint32_t at = pos;
  if (!SshWire::readBinaryString(blob, at, out, log) || (out.getSize() && (out.byteAt(0) & 0x80))) return false;
  pos = at;
  return true;
}

bool atEnd(const ByteBuffer& blob, std::uint32_t pos, LogSink& log) {
  // The readers advance only over bytes that are there, so pos does not exceed the size and the
  // subtraction below cannot wrap.
  if (pos == blob.getSize()) return true;
  log.logError("Key blob has additional data.");
  log.logDataUint("numExtraBytes", blob.getSize() - pos);
  return false;
}

}  // namespace

bool keyToPublicKeyBlob(const AsymKey& key, ByteBuffer& out, LogSink& log) {
  out.clear();
  bool ok = false;
  if (key.getRsaKey())
    ok = rsaBlob(*key.getRsaKey(), out);
  else if (key.getDsaKey())
    ok = key.getDsaKey()->toSshBlob(out);
  else if (key.getEd25519Key())
    ok = ed25519Blob(*key.getEd25519Key(), out);
  else if (key.getEccKey())
    ok = ecdsaBlob(*key.getEccKey(), out, log);
  else
    log.logError("No public key.");
  // A builder may have written some fields before it failed; the caller gets a whole blob or an
  // empty buffer.
  if (!ok) out.clear();
  return ok;
}

bool loadRsaHostKeyBlob(const ByteBuffer& blob, RsaKey& key, LogSink& log) {
  key.clear();
  std::uint32_t pos = 0;
  CharBuilder type;
  if (blob.isEmpty() || !readType(blob, pos, type)) return false;
  if (!expectType(type, "ssh-rsa", log)) return false;
  // The wire has e before n, while loadPublicBytes takes n first; no check here would notice the
  // two exchanged. A zero mpint has no bytes, which is why empty values are refused.
  ByteBuffer e, n;
  if (!readMpintBytes(blob, pos, e, log) || !readMpintBytes(blob, pos, n, log) || e.isEmpty() || n.isEmpty()) {
    log.logError("Failed to get RSA key component values.");
    return false;
  }
  return atEnd(blob, pos, log) && key.loadPublicBytes(n.getData(), n.getSize(), e.getData(), e.getSize(), log);
}

bool loadDsaHostKeyBlob(const ByteBuffer& blob, DsaKey& key, LogSink& log) {
  key.clear();
  if (blob.isEmpty()) {
    log.logError("DSS key is 0-length");
    return false;
  }
  std::uint32_t pos = 0;
  CharBuilder type;
  if (!readType(blob, pos, type)) {
    log.logError("Failed to decode DSS key from binary string.");
    return false;
  }
  if (!expectType(type, "ssh-dss", log)) return false;
  // Holds p, q, g and y in wire order; the log names and the arrays for loadPublicBytes rely on
  // the same indexes.
  ByteBuffer values[4];
  for (ByteBuffer& v : values) {
    if (!readMpintBytes(blob, pos, v, log)) {
      log.logError("Failed to get DSS key component values.");
      return false;
    }
  }
  if (log.verbose()) {
    const char* names[] = {"pNumBits", "qNumBits", "gNumBits", "yNumBits"};
    for (int i = 0; i < 4; ++i) log.logDataUint(names[i], values[i].getSize() * 8);
  }
  if (!atEnd(blob, pos, log)) return false;
  // These pointers refer into values, which must stay alive and unchanged until loadPublicBytes
  // returns.
  const std::uint8_t* numbers[4];
  std::uint32_t lengths[4];
  for (int i = 0; i < 4; ++i) {
    numbers[i] = values[i].getData();
    lengths[i] = values[i].getSize();
  }
  if (!key.loadPublicBytes(numbers, lengths, log)) {
    log.logError("Failed to convert DSS key component values.");
    return false;
  }
  return true;
}

bool loadEcdsaHostKeyBlob(const ByteBuffer& blob, EccKey& key, LogSink& log) {
  key.clear();
  if (blob.isEmpty()) {
    log.logError("ECC key is 0-length");
    return false;
  }
  std::uint32_t pos = 0;
  CharBuilder type, id;
  if (!readType(blob, pos, type)) {
    log.logError("Failed to decode ECC key from binary string.");
    return false;
  }
  log.logDataSb("hostKeyAlg", type);
  // The key type alone selects the curve; the identifier read further down only has to agree with
  // it.
  const SshCurve* curve = sshCurveByType(type);
  if (!curve) {
    log.logError("Unsupported curve name.");
    return false;
  }
  ByteBuffer point;
  if (!readType(blob, pos, id) || !SshWire::readBinaryString(blob, pos, point, log)) {
    log.logError("Failed to decode ECC key from binary string.");
    return false;
  }
  log.logDataSb("curveName", id);
  // RFC 5656: the identifier must name the curve of the key type.
  if (!id.equals(curve->id)) {
    log.logError("ECC curve identifier does not match the key type.");
    return false;
  }
  // The end check comes first, so a blob with extra bytes never reaches the key.
  return atEnd(blob, pos, log) && key.loadSshPubKey(curve->ours, point.getData(), point.getSize(), log);
}

// For ssh-rsa and 2048 bits the text is "ssh-rsa 2048 " followed by 47 characters: 16 pairs and 15
// colons.
bool sshMd5FingerprintText(const char* type, int bits, const ByteBuffer& blob, CharBuilder& out) {
  out.clear();
  std::uint8_t digest[16];
  Hasher::hashToBuffer(blob.getData(), blob.getSize(), HashId::kMd5, digest);
  static const char kHex[] = "0123456789abcdef";
  bool ok = out.append(type) && out.appendChar(' ') && out.appendInt(bits) && out.appendChar(' ');
  for (int i = 0; ok && i < 16; ++i) {
    if (i) ok = out.appendChar(':');
    // High half first, with leading zeros kept: the byte 0x0a gives "0a".
    ok = ok && out.appendTwoChars(kHex[digest[i] >> 4], kHex[digest[i] & 15]);
  }
  if (!ok) out.clear();
  return ok;
}

bool RsaKey::md5FingerprintText(CharBuilder& out, LogSink& log) const {
  out.clear();
  ByteBuffer blob;
  if (!rsaBlob(*this, blob)) {
    log.logError("No public key.");
    return false;
  }
  return sshMd5FingerprintText("ssh-rsa", getModulusBits(), blob, out);
}

bool DsaKey::md5FingerprintText(CharBuilder& out) const {
  out.clear();
  ByteBuffer blob;
  return toSshBlob(blob) && sshMd5FingerprintText("ssh-dss", getPBits(), blob, out);
}

// Failures show only in the result, since messages go to a NullLog. RSA and DSA keys form their
// own text; the other kinds go through keyToPublicKeyBlob.
bool AsymKey::sshFingerprint(CharBuilder& out) const {
  out.clear();
  NullLog quiet;
  if (m_rsa) return m_rsa->md5FingerprintText(out, quiet);
  if (m_dsa) return m_dsa->md5FingerprintText(out);
  ByteBuffer blob;
  if (!keyToPublicKeyBlob(*this, blob, quiet)) return false;
  if (m_ed25519) return sshMd5FingerprintText("ssh-ed25519", 256, blob, out);
  // An ECC key is the one kind left, and sshCurveOf is not null for it: ecdsaBlob fails for a
  // curve outside the table, and the blob test above has then returned.
  return sshMd5FingerprintText(sshCurveOf(*m_ecc)->type, sshCurveOf(*m_ecc)->bits, blob, out);
}
