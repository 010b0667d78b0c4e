/*
 * Verifies DSA and ECDSA certificate signatures over a digest that the caller has already
 * computed. Both checks keep two results apart, whether the check could run and whether the
 * signature is valid, and return true only when both hold. The DSA signature goes to the key as
 * DER, while the ECDSA one is first turned into fixed-width r and s, sized by the key's curve.
 */
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pki/x509_verify.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"

namespace {

// A certificate's ECDSA signature must be strict DER SEQUENCE { r, s };
// it goes to the key as r || s of the coordinate length each, so that no
// DER length is ever read as the raw form.
bool ecdsaDerToRaw(const ByteBuffer& sig, std::uint32_t coordinate, ByteBuffer& raw) {
  NullLog quiet;
  std::uint32_t used = 0;
  Asn1Node* seq = DecodeToAsn(sig.getData(), sig.getSize(), used, quiet);
  if (!seq) return false;
  // The sequence must fill the signature exactly, so bytes after it fail here.
  bool ok = used == sig.getSize() && seq->isSequence() && seq->numChildren() == 2;
  ByteBuffer again;
  // Encoding the tree again must give the same bytes. That turns down looser BER forms, such as
  // the length 6 written as 81 06 where DER has 06.
  if (ok) ok = seq->encodeDer(again, false, quiet) && again.getSize() == sig.getSize() &&
               std::memcmp(again.getData(), sig.getData(), sig.getSize()) == 0;
  for (std::int32_t i = 0; ok && i < 2; ++i) {
    Asn1Node* number = seq->getChild(i);
    ByteBuffer magnitude;
    // Positive, minimal: a leading zero only before a high bit, dropped.
    ok = number->isInteger() && number->getContentBytes(magnitude) && !magnitude.isEmpty() &&
         !(magnitude.byteAt(0) & 0x80);
    // For a 32-byte coordinate, 00 followed by 32 bytes starting with 9A becomes those 32 bytes. A
    // lone zero byte is kept, so the value is never left empty.
    if (ok && magnitude.byteAt(0) == 0 && magnitude.getSize() > 1) magnitude.removeFront(1);
    ok = ok && magnitude.getSize() <= coordinate;
    if (ok) {
      // Left padding keeps r and s at fixed places: a 31-byte r on a 32-byte curve gets one zero
      // in front, and raw ends up 64 bytes long. raw is appended to, so it must come in empty.
      for (std::uint32_t pad = magnitude.getSize(); pad < coordinate; ++pad) raw.appendByte(0);
      raw.append(magnitude.getData(), magnitude.getSize());
    }
  }
  seq->decRef();
  return ok;
}

}  // namespace

bool verifyDsaCertSig(AsymKey& key, const ByteBuffer& digest, const ByteBuffer& sig, LogSink& log) {
  bool valid = false;
  if (!key.getDsaKey() || !dsaVerifyDerSig(sig.getData(), sig.getSize(), digest.getData(), digest.getSize(),
                                           *key.getDsaKey(), valid, log)) {
    log.logError("Failed to verify DSA signature.");
    return false;
  }
  if (!valid) {
    log.logError("DSA signature is invalid.");
    return false;
  }
  if (log.verbose()) log.logInfo("DSA signature verified.");
  return true;
}

bool verifyEcdsaCertSig(AsymKey& key, const ByteBuffer& digest, const ByteBuffer& sig, LogSink& log) {
  EccKey* ecc = key.getEccKey();
  if (!ecc) {
    log.logError("Failed to verify ECC signature.");
    return false;
  }
  ByteBuffer raw;
  // Rounds up to whole bytes: 256 bits give 32, and 521 bits give (521 + 7) / 8 = 66.
  const std::uint32_t coordinate = static_cast<std::uint32_t>((ecc->getCurveBits() + 7) / 8);
  bool valid = false;
  if (!ecdsaDerToRaw(sig, coordinate, raw)) {
    log.logError("x509 ECC signature is invalid.");
    return false;
  }
  if (!ecc->eccVerifyHash(raw.getData(), raw.getSize(), digest.getData(), digest.getSize(), valid, log)) {
    log.logError("Failed to verify ECC signature.");
    return false;
  }
  if (!valid) {
    log.logError("x509 ECC signature is invalid.");
    return false;
  }
  if (log.verbose()) log.logInfo("ECC signature verified.");
  return true;
}
