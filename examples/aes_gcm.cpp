// Encrypts a text with AES-GCM, decrypts it again, and shows that a changed
// tag is refused.
//
//   aes_gcm KEY-HEX IV-HEX TEXT
//
// KEY-HEX is 16, 24 or 32 bytes; IV-HEX usually 12. Prints the ciphertext
// and the tag in hex, the decrypted text, and whether a forged tag passed.
#include <cstdio>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"

static void printHex(const char* label, const ByteBuffer& bytes) {
  CharBuilder hex;
  bytes.toHex(hex);
  std::printf("%s %s\n", label, hex.getString());
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: aes_gcm KEY-HEX IV-HEX TEXT\n", stderr);
    return 2;
  }
  SymCipherSettings settings;
  settings.mode = CipherMode::kGcm;
  ByteBuffer iv;
  if (!CharBuilder::decodeHexBytes(argv[1], std::strlen(argv[1]), settings.key) ||
      !CharBuilder::decodeHexBytes(argv[2], std::strlen(argv[2]), iv) || settings.key.getSize() % 8 != 0 ||
      settings.key.getSize() < 16 || settings.key.getSize() > 32) {
    std::fputs("the key (16, 24 or 32 bytes) and the IV are hex\n", stderr);
    return 2;
  }
  settings.setKeyLength(static_cast<std::int32_t>(8 * settings.key.getSize()), CipherId::kAes);
  settings.setIv(iv);
  settings.aad.appendStr("example");

  AesCipher aes;
  NullLog log;
  ByteBuffer plain, sealed, opened, forged;
  plain.appendStr(argv[3]);
  if (!aes.encryptBytes(settings, plain, sealed, log)) return 1;
  printHex("ciphertext", sealed);
  printHex("tag", settings.authTag);

  // Decryption checks the tag kept in the settings.
  if (!aes.decryptBytes(settings, sealed, opened, log)) return 1;
  std::printf("decrypted %.*s\n", static_cast<int>(opened.getSize()), reinterpret_cast<const char*>(opened.getData()));

  settings.authTag.getData()[0] ^= 1;
  const bool passed = aes.decryptBytes(settings, sealed, forged, log);
  std::printf("forged tag %s\n", passed ? "accepted" : "refused");
  return passed ? 1 : 0;
}
