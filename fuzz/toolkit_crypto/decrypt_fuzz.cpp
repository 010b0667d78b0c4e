// Decryption of outside data: ciphertext, tags and wrapped keys of any
// length and content through the one-shot, chunked and key-unwrap paths
// (padding checks, GCM and Poly1305 tags, the unwrap check).
#include <cstddef>
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/chacha20.h"
#include "toolkit/crypto/des.h"

// Takes a mode and a split byte off the front and uses the rest as ciphertext under a fixed key.
// The mode sends it either to ChaCha20 or to AES, where it is decrypted whole, again in two
// chunks, and then unwrapped as a key; DES runs on it in both cases.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] % 8;
  const std::uint8_t split = data[1];
  data += 2;
  size -= 2;
  NullLog log;
  ByteBuffer in;
  in.append(data, static_cast<std::uint32_t>(size));
  static const std::uint8_t kKey[32] = {1, 2, 3};
  ByteBuffer key;
  key.append(kKey, 32);

  SymCipherSettings s;
  s.mode = mode;
  s.paddingScheme = split % 5;
  s.key.append(kKey, 32);
  s.setIvBytes(data, static_cast<std::uint32_t>(size < 12 ? size : 12));
  // The tag is the last 16 bytes of the input, which also stay in the ciphertext, just as the IV
  // bytes do.
  if (size >= 16) s.authTag.append(data + size - 16, 16);
  ByteBuffer out;
  if (mode == CipherMode::kAead) {
    ChaCha20Cipher cha;
    cha.decryptBytes(s, in, out, log);
  } else {
    AesCipher aes;
    aes.decryptBytes(s, in, out, log);
    // The same bytes in two chunks.
    CipherContext ctx;
    SymCipherSettings c;
    // The chunked pass knows two modes, so whatever is not GCM here runs as CBC.
    c.mode = mode == CipherMode::kGcm ? CipherMode::kGcm : CipherMode::kCbc;
    c.key.append(kKey, 32);
    c.setIvBytes(kKey, 12);
    ctx.loadIv(16, c);
    aes.initCrypt(false, c, &ctx, log);
    if (c.mode == CipherMode::kGcm) aes.gcm_decrypt_setup(&ctx, c, log);
    // The remainder lies between 0 and size, so either chunk may be empty: with size 4 and split
    // 9, the first chunk takes all 4 bytes.
    const std::uint32_t first = size ? split % (size + 1) : 0;
    ByteBuffer a, b, chunked;
    a.append(data, first);
    b.append(data + first, static_cast<std::uint32_t>(size - first));
    if (aes.decryptChunk(&ctx, c, false, a, chunked, log)) aes.decryptChunk(&ctx, c, true, b, chunked, log);
    ByteBuffer unwrapped;
    aesKeyUnwrap(key, in, unwrapped, log);
  }
  DesCipher des;
  SymCipherSettings d;
  d.key.append(kKey, 24);
  d.setKeyLength(168, CipherId::kDes);
  ByteBuffer desOut;
  des.decryptBytes(d, in, desOut, log);
  return 0;
}
