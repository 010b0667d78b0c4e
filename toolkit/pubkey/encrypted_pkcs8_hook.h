#pragma once
// Encrypted PKCS#8 (EncryptedPrivateKeyInfo under PBES1, PBES2, the
// PKCS#12 PBEs, the JKS key protector and PBEWithMD5AndTripleDES) is
// built by the PKI layer, which sits above this one. It defines
// ks_pki_encrypted_pkcs8 and its CMake target asks the linker for it, as
// the cipher layer does for core's cipher hook (toolkit/core/cipher_hook.h);
// this layer refers to it weakly. Without it the key forms that need it
// fail with one log line.
#include <cstdint>

class ByteBuffer;
class LogSink;

struct EncryptedPkcs8Hook {
  // True when der is an EncryptedPrivateKeyInfo of a scheme the layer
  // knows (not a plain PrivateKeyInfo).
  bool (*isEncrypted)(const std::uint8_t* der, std::uint32_t n);
  // Decrypts der under the UTF-8 password into the plain PrivateKeyInfo
  // DER; out is marked to be wiped and cleared first.
  bool (*decrypt)(const std::uint8_t* der, std::uint32_t n, const char* password, ByteBuffer& out, LogSink& log);
  // The PBES2 form of a PrivateKeyInfo (8-byte random salt, an IV of
  // ivLen random bytes, 2048 iterations) under the cipher id and key bits.
  bool (*encryptPbes2)(const ByteBuffer& pkcs8Der, const char* password, int cipherId, int keyBits, int ivLen,
                       ByteBuffer& out, LogSink& log);
  // The JKS-protected form of a PrivateKeyInfo.
  bool (*encryptJks)(const ByteBuffer& pkcs8Der, const char* password, ByteBuffer& out, LogSink& log);
};

// The hook of the linked PKI layer, or null; logs nothing.
const EncryptedPkcs8Hook* encryptedPkcs8Hook();

extern "C" const EncryptedPkcs8Hook* ks_pki_encrypted_pkcs8();
