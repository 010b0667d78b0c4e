/*
 * Encrypts and decrypts single RSA blocks with PKCS#1 v1.5 or OAEP padding. rsaEncrypt pads the
 * message to the modulus length and applies the public operation; rsaDecrypt restores the input to
 * that length, applies the private operation and strips the padding. simpleEncrypt and
 * rsaDecryptWithDerKey load a key from DER first and then call these two with big-endian byte
 * order. A failed call leaves out empty.
 */
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_math.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/pubkey/rsa_padding.h"

namespace {

const std::uint8_t* bytesOf(const void* p) { return static_cast<const std::uint8_t*>(p); }

}  // namespace

bool rsaEncrypt(const void* data, std::uint32_t n, const void* label, std::uint32_t labelLen, int hashId,
                int mgfHashId, int padding, const RsaKey& key, bool littleEndian, ByteBuffer& out, LogSink& log) {
  out.clear();
  if (key.isEmpty()) {
    log.logError("No RSA key.");
    return false;
  }
  // A null pointer means an empty message whatever n says, so the padding code never gets a length
  // without bytes.
  if (!data) n = 0;
  const std::uint32_t k = key.modulusBytes();
  ByteBuffer block;
  bool ok;
  if (padding == RsaScheme::kOaep)
    ok = RsaPadding::oaepEncode(bytesOf(data), n, bytesOf(label), label ? labelLen : 0, hashId, mgfHashId, k, block,
                                log);
  else if (padding == RsaScheme::kPkcs1v15)
    ok = RsaPadding::padType2(bytesOf(data), n, k, block, log);
  else {
    log.logError("Invalid RSA padding scheme.");
    return false;
  }
  ok = ok && RsaMath::publicBytes(key, block.getData(), block.getSize(), out, log);
  // The block holds the padded plaintext, so it is wiped before the result is looked at, on
  // failure as well as success.
  block.secureClearAndFree();
  if (!ok) return false;
  // A ciphertext keeps its leading zeros: a 2048-bit key must give 256 bytes even when the number
  // itself is shorter.
  if (out.getSize() != k) {
    log.logError("Output of RSA encryption not equal to modulus size.");
    out.clear();
    return false;
  }
  // Padding and arithmetic are big-endian throughout; only the finished block is turned round.
  if (littleEndian) out.reverseBytes();
  return true;
}

bool rsaDecrypt(const void* data, std::uint32_t n, const void* label, std::uint32_t labelLen, int hashId,
                int mgfHashId, int padding, const RsaKey& key, bool littleEndian, ByteBuffer& out, LogSink& log) {
  out.setSecure(true);
  out.clear();
  if (!key.isPrivate()) {
    log.logError("Must be a private key.");
    return false;
  }
  if (padding != RsaScheme::kPkcs1v15 && padding != RsaScheme::kOaep) {
    log.logError("Invalid RSA padding scheme.");
    return false;
  }
  const std::uint32_t k = key.modulusBytes();
  // Up to two missing zero bytes are tolerated: for k = 256, lengths 254 to 256 pass. n > k has to
  // be tested before k - n, which is unsigned and would wrap.
  if (!data || n == 0 || n > k || k - n > 2) {
    log.logError("Input length not equal to modulus length");
    log.logDataUint("inputLen", data ? n : 0);
    log.logDataUint("modulusLen", k);
    return false;
  }
  ByteBuffer input;
  if (!input.appendFill(0, k - n) || !input.append(data, n)) return false;
  if (littleEndian) {
    // The little-endian form is reversed whole, the zeros then at its end.
    input.clear();
    if (!input.append(data, n)) return false;
    input.reverseBytes();
    // The zeros go in front after the reversal, where the most significant bytes now are: 255
    // bytes for k = 256 become one zero and the 255 reversed bytes. The literal supplies at most
    // the two zeros that the length test above allows.
    if (!input.prepend("\0\0", k - n)) return false;
  }
  ByteBuffer block;
  if (!RsaMath::privateBytes(key, input.getData(), input.getSize(), block, log)) return false;
  const bool ok = padding == RsaScheme::kOaep
                      ? RsaPadding::oaepDecode(block.getData(), k, bytesOf(label), label ? labelLen : 0, hashId,
                                               mgfHashId, out)
                      : RsaPadding::unpadType2(block.getData(), k, out);
  block.secureClearAndFree();
  if (!ok) {
    // One message for every way the block can be wrong.
    log.logError("Failed to decode the decrypted RSA block.");
    out.clear();
  }
  return ok;
}

bool simpleEncrypt(const ByteBuffer& publicKeyDer, int oaepHashId, int mgfHashId, bool pkcs1v15,
                   const ByteBuffer& data, ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "simpleEncrypt");
  out.clear();
  AsymKey key;
  if (!key.loadAnyDer(publicKeyDer, log)) {
    log.logError("Invalid public key.");
    return false;
  }
  // getRsaKey is dereferenced below, so a DSA or EC key has to stop here.
  if (!key.isRsa()) {
    log.logError("Not an RSA key.");
    return false;
  }
  // PKCS#1 v1.5 encryption uses neither hash, so the names are logged for OAEP only.
  if (log.verbose() && !pkcs1v15) {
    CharBuilder name;
    Hasher::displayName(oaepHashId, name);
    log.logDataSb("oaepHashAlg", name);
    Hasher::displayName(mgfHashId, name);
    log.logDataSb("oaepMgfHashAlg", name);
  }
  return rsaEncrypt(data.getData(), data.getSize(), nullptr, 0, oaepHashId, mgfHashId,
                    pkcs1v15 ? RsaScheme::kPkcs1v15 : RsaScheme::kOaep, *key.getRsaKey(), false, out, log);
}

bool rsaDecryptWithDerKey(const ByteBuffer& privateKeyDer, const void* data, std::uint32_t n, bool oaep, int hashId,
                          int mgfHashId, const void* label, std::uint32_t labelLen, ByteBuffer& out, LogSink& log) {
  out.setSecure(true);
  out.clear();
  RsaKey key;
  // loadRsaDer accepts public forms too; such a key gets past this point and is refused by the
  // isPrivate test in rsaDecrypt.
  if (!key.loadRsaDer(privateKeyDer, log)) {
    log.logError("Failed to load RSA private key.");
    return false;
  }
  return rsaDecrypt(data, n, label, labelLen, hashId, mgfHashId, oaep ? RsaScheme::kOaep : RsaScheme::kPkcs1v15, key,
                    false, out, log);
}
