#include "toolkit/wincrypt/ms_key_blob.h"

#include <algorithm>
#include <vector>

#include "platform/ncrypt/win_advapi32_crypt.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/key_der.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/word_bignum.h"

namespace {

std::uint32_t u32At(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// A little-endian number of the blob as a big integer.
bool readLittleEndian(const std::uint8_t* p, std::uint32_t n, WordBignum& out) {
  std::vector<std::uint8_t> be(p, p + n);
  std::reverse(be.begin(), be.end());
  const bool ok = out.fromBigEndianBytes(be.data(), n);
  std::fill(be.begin(), be.end(), 0);
  return ok;
}

bool blobNumbersToDer(const ByteBuffer& blob, bool wantPrivate, ByteBuffer& der, LogSink& log) {
  der.clear();
  const std::uint8_t* b = blob.getData();
  if (!win::RsaKeyBlobIsSound(b, blob.getSize()) || (wantPrivate && b[0] != PRIVATEKEYBLOB)) {
    log.logError("Invalid key blob.");
    return false;
  }
  const std::uint32_t bitLen = u32At(b + 12);
  const std::uint32_t full = bitLen / 8, half = bitLen / 16;
  const std::uint8_t exponent[4] = {b[19], b[18], b[17], b[16]};
  WordBignum version, modulus, e, p, q, dp, dq, inverseQ, d;
  const std::uint8_t* at = b + 20;
  bool ok = e.fromBigEndianBytes(exponent, 4) && readLittleEndian(at, full, modulus);
  if (wantPrivate) {
    at += full;
    WordBignum* halves[] = {&p, &q, &dp, &dq, &inverseQ};
    for (WordBignum* h : halves) {
      ok = ok && readLittleEndian(at, half, *h);
      at += half;
    }
    ok = ok && readLittleEndian(at, full, d);
  }
  if (!ok) {
    log.logError("Out of memory.");
    return false;
  }
  if (!wantPrivate) {
    const WordBignum* fields[] = {&modulus, &e};
    return KeyDer::writeIntegers(fields, 2, false, der, log);
  }
  der.setSecure(true);
  const WordBignum* fields[] = {&version, &modulus, &e, &d, &p, &q, &dp, &dq, &inverseQ};
  return KeyDer::writeIntegers(fields, 9, true, der, log);
}

// The number big-endian in exactly its slot; false when it is longer.
bool slotBytes(const WordBignum& v, std::uint32_t slot, ByteBuffer& out, LogSink& log) {
  ByteBuffer be;
  be.setSecure(true);
  if (!v.toBigEndianBytes(be)) return false;
  checkFixLeadingZero(be, slot, log);
  if (be.getSize() > slot) return false;
  padToLength(be, slot);
  std::vector<std::uint8_t> le(be.getData(), be.getData() + slot);
  std::reverse(le.begin(), le.end());
  const bool ok = out.append(le.data(), slot);
  std::fill(le.begin(), le.end(), 0);
  be.secureClear();
  return ok;
}

}  // namespace

bool privateKeyBlobToDer(const ByteBuffer& blob, ByteBuffer& der, LogSink& log) {
  return blobNumbersToDer(blob, true, der, log);
}

bool publicKeyBlobToDer(const ByteBuffer& blob, ByteBuffer& der, LogSink& log) {
  return blobNumbersToDer(blob, false, der, log);
}

void checkFixLeadingZero(ByteBuffer& number, std::uint32_t paddedLen, LogSink& log) {
  if (number.getSize() != paddedLen + 1 || number.getData()[0] != 0) return;
  log.logDataUint("checkFixLeadingZero_len", number.getSize());
  number.removeRange(0, 1);
}

void padToLength(ByteBuffer& number, std::uint32_t len) {
  if (number.getSize() >= len) return;
  const std::vector<std::uint8_t> zeros(len - number.getSize(), 0);
  number.prepend(zeros.data(), std::uint32_t(zeros.size()));
}

bool rsaKeyToBlob(const RsaKey& key, bool privateBlob, bool exchangeKey, ByteBuffer& blob, std::uint32_t* bitLen,
                  LogSink& log) {
  blob.clear();
  blob.setSecure(privateBlob);
  if (bitLen) *bitLen = 0;
  if (key.isEmpty() || (privateBlob && !key.isPrivate())) {
    log.logError("No RSA key to put in a key blob.");
    return false;
  }
  log.logDataInt("modulusBitLen", key.getModulusBits());
  // The blob's bit length is the modulus's whole bytes; every number must
  // fit its slot.
  const std::uint32_t bits = 8 * key.modulusBytes();
  ByteBuffer exponent;
  if (!key.publicExponent.toBigEndianBytes(exponent) || exponent.getSize() > 4) {
    log.logError("The public exponent does not fit a key blob.");
    return false;
  }
  std::uint32_t e = 0;
  for (std::uint32_t i = 0; i < exponent.getSize(); ++i) e = (e << 8) | exponent.getData()[i];
  log.logDataUint("exponent", e);
  if (log.verbose()) {
    ByteBuffer modulus;
    if (key.modulus.toBigEndianBytes(modulus)) {
      log.logDataUint("modulus_len", modulus.getSize());
      log.logBytesHex("modulus", modulus);
    }
  }
  blob.appendByte(privateBlob ? PRIVATEKEYBLOB : PUBLICKEYBLOB);
  blob.appendByte(2);
  blob.appendUInt16LE(0);
  blob.appendUInt32LE(exchangeKey ? CALG_RSA_KEYX : CALG_RSA_SIGN);
  blob.appendUInt32LE(privateBlob ? kRsa2Magic : kRsa1Magic);
  blob.appendUInt32LE(bits);
  blob.appendUInt32LE(e);
  bool ok = slotBytes(key.modulus, bits / 8, blob, log);
  if (privateBlob) {
    // Only the lengths of the private numbers are logged, never their bytes.
    static const struct {
      WordBignum RsaKey::*number;
      const char* name;
      bool half;
    } kNumbers[] = {{&RsaKey::p, "P_len", true},
                    {&RsaKey::q, "Q_len", true},
                    {&RsaKey::dp, "DP_len", true},
                    {&RsaKey::dq, "DQ_len", true},
                    {&RsaKey::inverseQ, "inverseQ_len", true},
                    {&RsaKey::d, "D_len", false}};
    for (const auto& n : kNumbers) {
      const WordBignum& v = key.*n.number;
      if (log.verbose()) log.logDataUint(n.name, std::uint32_t((v.bitCount() + 7) / 8));
      ok = ok && slotBytes(v, n.half ? bits / 16 : bits / 8, blob, log);
    }
  }
  if (!ok) {
    blob.secureClear();
    log.logError("The RSA key does not fit a key blob.");
    return false;
  }
  if (bitLen) *bitLen = bits;
  return true;
}
