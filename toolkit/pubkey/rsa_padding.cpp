/*
 * Builds and opens the RSA encodings as plain byte blocks; no key is used here, so callers run the
 * private or public operation after padding or before opening. The padders check that the message
 * fits the modulus length k and fill a cleared block, while the unpadders append the recovered
 * message to the caller's buffer or return false. OAEP and PSS both rest on mgf1, whose output is
 * XORed over a buffer in place. The type-2 and OAEP decoders gather their verdict in masks and
 * branch on it only once the whole block has been read.
 */
#include "toolkit/pubkey/rsa_padding.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pubkey/secret_marks.h"

namespace {

// All ones when a == b, else zero; no branch on the values.
std::uint32_t eqMask(std::uint32_t a, std::uint32_t b) {
  // Equal inputs give x = 0, so the shift yields 0 and 0 - 1 wraps to all ones. For a nonzero x,
  // either x or its negation has the top bit set: eqMask(5, 4) has x = 1, 0u - 1 = 0xFFFFFFFF, the
  // shift yields 1 and the result is 0.
  const std::uint32_t x = a ^ b;
  return ((x | (0u - x)) >> 31) - 1u;
}

// ByteBuffers of the hashes' sizes live on the stack here.
constexpr std::uint32_t kMaxHash = Hasher::kMaxOutputLength;

bool hasDigest(int hashId) {
  CharBuilder oid;
  return hashAlgToOid(hashId, oid);
}

}  // namespace

namespace RsaPadding {

// Differences are ORed together over all n bytes, so the time taken does not tell where the first
// mismatch lies.
bool equalCt(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
  std::uint8_t diff = 0;
  for (std::uint32_t i = 0; i < n; ++i) diff |= std::uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

bool padType1(const std::uint8_t* data, std::uint32_t n, std::uint32_t k, ByteBuffer& block) {
  block.clear();
  // k < 11 is tested first because k - 11 is unsigned and would wrap. The 11 bytes are 00, 01, the
  // closing 00 and at least eight FF; with k = 256 and n = 51 the fill is 202 bytes.
  if (k < 11 || n > k - 11) return false;
  return block.appendTwoBytes(0, 1) && block.appendFill(0xFF, k - 3 - n) && block.appendByte(0) &&
         block.append(data, n);
}

bool unpadType1(const std::uint8_t* block, std::uint32_t k, ByteBuffer& out) {
  if (k < 11 || block[0] != 0 || block[1] != 1) return false;
  std::uint32_t i = 2;
  while (i < k && block[i] == 0xFF) ++i;
  // i stopped at the first byte that is not FF, so i - 2 counts the padding. The i >= k test must
  // come before block[i] is read, as a block of FF to the end leaves i == k.
  if (i - 2 < 8 || i >= k || block[i] != 0) return false;
  return out.append(block + i + 1, k - i - 1);
}

bool padType2(const std::uint8_t* data, std::uint32_t n, std::uint32_t k, ByteBuffer& block, LogSink& log) {
  block.setSecure(true);
  block.clear();
  if (k < 11 || n > k - 11) {
    log.logError("Data too long for the RSA modulus.");
    return false;
  }
  // The random bytes must be nonzero because unpadType2 takes the first zero after the header as
  // the end of the padding.
  return block.appendTwoBytes(0, 2) && R250::randomNonZeroBytes(k - 3 - n, block, log) && block.appendByte(0) &&
         block.append(data, n);
}

bool unpadType2(const std::uint8_t* block, std::uint32_t k, ByteBuffer& out) {
  if (k < 11) return false;
  // good stays all ones while the block is well formed; zeroAt is the index
  // of the first zero byte after the header, found without early exit.
  std::uint32_t good = eqMask(block[0], 0) & eqMask(block[1], 2);
  std::uint32_t zeroAt = 0;
  std::uint32_t seen = 0;
  // Runs over the whole block even after a zero is found. With zeros at 12 and 40, index 12 goes
  // into zeroAt while seen is still 0; from then on ~seen is 0, so index 40 adds nothing.
  for (std::uint32_t i = 2; i < k; ++i) {
    const std::uint32_t isZero = eqMask(block[i], 0);
    zeroAt |= i & isZero & ~seen;
    seen |= isZero;
  }
  // A block without a zero leaves seen at 0 and fails here. The next step needs the wrap of
  // unsigned arithmetic: zeroAt = 9 gives 9 - 10 with the top bit set, which clears good, while
  // zeroAt = 10 gives 0 and keeps it.
  good &= seen;
  // At least eight padding bytes: the zero sits at 10 or later.
  good &= ~(((zeroAt - 10u) >> 31) * 0xFFFFFFFFu);
  // Whether the block was good and how long the message is are what the
  // caller learns anyway; the bytes before stay unseen.
  publishSecretDerived(&good, sizeof good);
  publishSecretDerived(&zeroAt, sizeof zeroAt);
  // A zero in the last byte is well formed: it appends nothing and still returns true.
  if (!good) return false;
  return out.append(block + zeroAt + 1, k - zeroAt - 1);
}

// Hashes seed || counter for counter 0, 1, 2 and so on until maskLen bytes are there. The hash
// must have a nonzero output length, or the loop would not advance; the OAEP and PSS callers check
// their ids first.
bool mgf1(int hashId, const std::uint8_t* seed, std::uint32_t seedLen, std::uint32_t maskLen, ByteBuffer& mask) {
  mask.clear();
  const std::uint32_t hLen = Hasher::outputLength(hashId);
  ByteBuffer input;
  input.setSecure(true);
  // The zero appended here reserves the four counter bytes that each round overwrites in place,
  // high byte first.
  if (!input.append(seed, seedLen) || !input.appendUInt32BE(0)) return false;
  std::uint8_t digest[kMaxHash];
  for (std::uint32_t counter = 0; mask.getSize() < maskLen; ++counter) {
    std::uint8_t* c = input.getData() + seedLen;
    c[0] = std::uint8_t(counter >> 24);
    c[1] = std::uint8_t(counter >> 16);
    c[2] = std::uint8_t(counter >> 8);
    c[3] = std::uint8_t(counter);
    Hasher::hashToBuffer(input.getData(), input.getSize(), hashId, digest);
    // The last digest is cut to fit: a 223-byte mask from a 32-byte hash takes six full digests
    // (192 bytes) and 31 bytes of the seventh.
    const std::uint32_t take = maskLen - mask.getSize() < hLen ? maskLen - mask.getSize() : hLen;
    if (!mask.append(digest, take)) return false;
  }
  input.secureClearAndFree();
  return true;
}

bool oaepEncode(const std::uint8_t* data, std::uint32_t n, const std::uint8_t* label, std::uint32_t labelLen,
                int hashId, int mgfHashId, std::uint32_t k, ByteBuffer& block, LogSink& log) {
  block.setSecure(true);
  block.clear();
  const std::uint32_t hLen = Hasher::outputLength(hashId);
  if (!hasDigest(hashId) || !hasDigest(mgfHashId)) {
    log.logError("Invalid OAEP hash algorithm.");
    return false;
  }
  // The first test keeps the unsigned subtraction in the second from wrapping. With k = 256 and a
  // 32-byte hash at most 190 bytes of data fit.
  if (k < 2 * hLen + 2 || n > k - 2 * hLen - 2) {
    log.logError("Data too long for the RSA modulus.");
    return false;
  }
  // DB = lHash || PS || 01 || M, then masked by MGF(seed), and the seed by
  // MGF(masked DB).
  ByteBuffer db, seed, mask;
  db.setSecure(true);
  seed.setSecure(true);
  mask.setSecure(true);
  // The fill makes db exactly k - hLen - 1 bytes, the length of the mask asked for, so the XOR
  // loop below stays in range for both buffers.
  bool ok = Hasher::hashBytes(label, labelLen, hashId, db) && db.appendFill(0, k - n - 2 * hLen - 2) &&
            db.appendByte(1) && db.append(data, n) && R250::genRandomBytes(hLen, seed, log) &&
            mgf1(mgfHashId, seed.getData(), hLen, k - hLen - 1, mask);
  if (ok) {
    for (std::uint32_t i = 0; i < db.getSize(); ++i) db.getData()[i] ^= mask.getData()[i];
    // The second mask must come from the already masked db, since that is all the decoder has when
    // it recovers the seed.
    ok = mgf1(mgfHashId, db.getData(), db.getSize(), hLen, mask);
  }
  if (ok) {
    for (std::uint32_t i = 0; i < hLen; ++i) seed.getData()[i] ^= mask.getData()[i];
    ok = block.appendByte(0) && block.appendBuffer(seed) && block.appendBuffer(db);
  }
  db.secureClearAndFree();
  seed.secureClearAndFree();
  mask.secureClearAndFree();
  return ok;
}

bool oaepDecode(const std::uint8_t* block, std::uint32_t k, const std::uint8_t* label, std::uint32_t labelLen,
                int hashId, int mgfHashId, ByteBuffer& out) {
  const std::uint32_t hLen = Hasher::outputLength(hashId);
  // These tests depend only on the ids and on k, not on the decrypted bytes, so returning early
  // tells nothing about the block.
  if (!hasDigest(hashId) || !hasDigest(mgfHashId) || k < 2 * hLen + 2) return false;
  std::uint8_t lHash[kMaxHash];
  Hasher::hashToBuffer(label, labelLen, hashId, lHash);
  ByteBuffer seed, db, mask;
  seed.setSecure(true);
  db.setSecure(true);
  mask.setSecure(true);
  // Undoes the masking in reverse order: the masked DB gives the seed's mask, and the recovered
  // seed then gives the mask of the DB.
  bool ran = seed.append(block + 1, hLen) && db.append(block + 1 + hLen, k - hLen - 1) &&
             mgf1(mgfHashId, db.getData(), db.getSize(), hLen, mask);
  if (ran) {
    for (std::uint32_t i = 0; i < hLen; ++i) seed.getData()[i] ^= mask.getData()[i];
    ran = mgf1(mgfHashId, seed.getData(), hLen, db.getSize(), mask);
  }
  std::uint32_t good = 0;
  std::uint32_t oneAt = 0;
  if (ran) {
    std::uint8_t* p = db.getData();
    const std::uint32_t dbLen = db.getSize();
    for (std::uint32_t i = 0; i < dbLen; ++i) p[i] ^= mask.getData()[i];
    // A nonzero first byte is only folded into good; the label hash and the padding are still
    // examined, so the failures do not differ in the work done.
    good = eqMask(block[0], 0);
    std::uint8_t diff = 0;
    for (std::uint32_t i = 0; i < hLen; ++i) diff |= std::uint8_t(p[i] ^ lHash[i]);
    good &= eqMask(diff, 0);
    // After lHash: zeros, then 01; any other byte before the 01 is bad.
    std::uint32_t seen = 0;
    // Until the first 01, a byte must be 00 or 01; after it, seen is all ones and any value passes
    // as message. For 00 00 01 07 the 07 is accepted, for 00 07 01 it clears good for the rest of
    // the loop.
    for (std::uint32_t i = hLen; i < dbLen; ++i) {
      const std::uint32_t isOne = eqMask(p[i], 1);
      const std::uint32_t isZero = eqMask(p[i], 0);
      oneAt |= i & isOne & ~seen;
      good &= seen | isZero | isOne;
      seen |= isOne;
    }
    good &= seen;
  }
  bool ok = false;
  publishSecretDerived(&good, sizeof good);
  publishSecretDerived(&oneAt, sizeof oneAt);
  // ran is tested too, as a failed buffer or mask step leaves good at 0 and db possibly
  // incomplete.
  if (ran && good) ok = out.append(db.getData() + oneAt + 1, db.getSize() - oneAt - 1);
  seed.secureClearAndFree();
  db.secureClearAndFree();
  mask.secureClearAndFree();
  return ok;
}

bool pssEncode(const std::uint8_t* hash, std::uint32_t hLen, int hashId, int mgfHashId, std::uint32_t saltLen,
               int modulusBits, ByteBuffer& block, LogSink& log) {
  block.clear();
  // The encoding is one bit shorter than the modulus, which keeps its value below it. 2048 bits
  // give emBits 2047 and emLen 256; 2049 bits give emBits 2048 and also emLen 256, though the
  // modulus then takes 257 bytes.
  const std::uint32_t emBits = std::uint32_t(modulusBits - 1);
  const std::uint32_t emLen = (emBits + 7) / 8;
  const std::uint32_t digestLen = Hasher::outputLength(hashId);
  if (!hasDigest(hashId) || !hasDigest(mgfHashId) || hLen != digestLen) {
    log.logError("Invalid PSS hash.");
    return false;
  }
  if (emLen < hLen + saltLen + 2) {
    log.logError("Salt too long for the RSA modulus.");
    return false;
  }
  // M' = 8 zero bytes || mHash || salt; H = Hash(M'); DB = PS || 01 || salt.
  ByteBuffer mPrime, salt, db, mask;
  bool ok = mPrime.appendFill(0, 8) && mPrime.append(hash, hLen) && R250::genRandomBytes(saltLen, salt, log) &&
            mPrime.appendBuffer(salt);
  std::uint8_t h[kMaxHash];
  if (ok) Hasher::hashToBuffer(mPrime.getData(), mPrime.getSize(), hashId, h);
  // PS fills what is left: emLen 256 with a 32-byte hash and salt gives 190 zeros, so db has 190 +
  // 1 + 32 = 223 bytes, the length of the mask.
  ok = ok && db.appendFill(0, emLen - saltLen - hLen - 2) && db.appendByte(1) && db.appendBuffer(salt) &&
       mgf1(mgfHashId, h, hLen, emLen - hLen - 1, mask);
  if (!ok) return false;
  for (std::uint32_t i = 0; i < db.getSize(); ++i) db.getData()[i] ^= mask.getData()[i];
  // Clears the bits above emBits, which the mask may have set; for a 2048-bit modulus that is the
  // top bit (0xFF >> 1 = 0x7F).
  db.getData()[0] &= std::uint8_t(0xFF >> (8 * emLen - emBits));
  // The block is the modulus length: a zero byte in front when emLen is
  // one short of it.
  const std::uint32_t k = std::uint32_t((modulusBits + 7) / 8);
  return block.appendFill(0, k - emLen) && block.appendBuffer(db) && block.append(h, hLen) && block.appendByte(0xBC);
}

bool pssVerify(const std::uint8_t* block, std::uint32_t k, const std::uint8_t* hash, std::uint32_t hLen, int hashId,
               int mgfHashId, int saltLen, int modulusBits) {
  const std::uint32_t emBits = std::uint32_t(modulusBits - 1);
  const std::uint32_t emLen = (emBits + 7) / 8;
  if (!hasDigest(hashId) || !hasDigest(mgfHashId) || hLen != Hasher::outputLength(hashId)) return false;
  // Both tests guard the unsigned subtractions that follow, k - emLen and emLen - hLen - 1.
  if (k < emLen || emLen < hLen + 2) return false;
  for (std::uint32_t i = 0; i < k - emLen; ++i)
    if (block[i] != 0) return false;
  const std::uint8_t* em = block + (k - emLen);
  if (em[emLen - 1] != 0xBC) return false;
  const std::uint32_t dbLen = emLen - hLen - 1;
  // Selects the bits that pssEncode cleared: 0x80 for a 2048-bit modulus. When emBits is a
  // multiple of 8 there are no such bits and the next test is skipped.
  const std::uint8_t topMask = std::uint8_t(0xFF << (8 - (8 * emLen - emBits)));
  if ((8 * emLen - emBits) && (em[0] & topMask)) return false;
  const std::uint8_t* h = em + dbLen;
  ByteBuffer db;
  // db first receives the mask and is then XORed with the masked bytes, which leaves the plain DB
  // without changing the block.
  if (!mgf1(mgfHashId, h, hLen, dbLen, db)) return false;
  std::uint8_t* p = db.getData();
  for (std::uint32_t i = 0; i < dbLen; ++i) p[i] ^= em[i];
  // The mask can set the unused top bits again, so they are cleared before the scan for leading
  // zeros.
  p[0] &= std::uint8_t(0xFF >> (8 * emLen - emBits));
  std::uint32_t i = 0;
  while (i < dbLen && p[i] == 0) ++i;
  if (i >= dbLen || p[i] != 1) return false;
  // The salt is whatever follows the 01: with dbLen = 223 and the 01 at index 190 it is 32 bytes
  // long. An 01 in the last place means an empty salt.
  const std::uint32_t foundSalt = dbLen - i - 1;
  if (saltLen >= 0 && foundSalt != std::uint32_t(saltLen)) return false;
  ByteBuffer mPrime;
  if (!mPrime.appendFill(0, 8) || !mPrime.append(hash, hLen) || !mPrime.append(p + i + 1, foundSalt)) return false;
  std::uint8_t hh[kMaxHash];
  Hasher::hashToBuffer(mPrime.getData(), mPrime.getSize(), hashId, hh);
  return std::memcmp(hh, h, hLen) == 0;
}

bool digestInfo(int hashId, const std::uint8_t* digest, std::uint32_t n, ByteBuffer& out, LogSink& log) {
  out.clear();
  CharBuilder oid;
  if (!hashAlgToOid(hashId, oid)) {
    log.logError("No OID available for selected hash algorithm");
    log.logDataInt("hashAlg", hashId);
    return false;
  }
  Asn1Node* seq = Asn1Node::newSequence();
  Asn1Node* alg = Asn1Node::newSequence();
  if (!seq || !alg) {
    if (seq) seq->decRef();
    if (alg) alg->decRef();
    return false;
  }
  bool ok = alg->appendChild(Asn1Node::newOid(oid.getString())) && alg->appendChild(Asn1Node::newNull()) &&
            seq->appendChild(alg) && seq->appendChild(Asn1Node::newOctetString(digest, n)) &&
            seq->numChildren() == 2;
  // The tree is encoded before seq is released, and the release runs on failure too.
  ok = ok && seq->encodeDer(out, false, log);
  seq->decRef();
  return ok;
}

}  // namespace RsaPadding
