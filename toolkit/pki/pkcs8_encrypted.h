#pragma once
// Encrypted PKCS#8 keys: the PBES2 writer (PBKDF2 with HMAC-SHA1 and a
// CBC cipher), the JKS key protector, recognising the encrypted form, and
// the decryption of every password-based scheme a key or PKCS#12 file may
// carry: PBES2, PBES1, the six PKCS#12 PBEs, the JKS key protector and
// PBEWithMD5AndTripleDES.
//
// Passwords are marked secure before use. PBES1, PBES2 and
// PBEWithMD5AndTripleDES take the password's ANSI bytes when the code page
// holds every character of it, else its UTF-8 bytes (what OpenSSL takes);
// the PKCS#12 PBEs its BMPString; the JKS protector UTF-16 big-endian.
// Every buffer with key material is marked to be wiped, and outputs are
// empty after a failure.
#include <cstdint>

class Asn1Node;
class AsymKey;
class ByteBuffer;
class CharBuilder;
class LogSink;
class MultiString;

// PBES2 with an 8-byte random salt, an IV of ivLength random bytes and
// 2048 iterations. Ciphers: RC2 (8) with any key bits, AES (2) with 128,
// 192 or 256, triple DES (7 or 777) with 192; others are refused.
bool getPkcs8Encrypted(const ByteBuffer& keyDer, MultiString& password, int cipherId, std::int32_t keyBits,
                       std::int32_t ivLength, ByteBuffer& out, LogSink& log);
// The PBES2 form from given password bytes, IV, salt and count. RC2
// effective bits of 0 take the key bits.
bool encapsulatePbes2(const ByteBuffer& keyDer, const char* passwordBytes, int cipherId, std::int32_t keyBits,
                      std::int32_t rc2EffectiveBits, const ByteBuffer& iv, const ByteBuffer& salt,
                      std::int32_t iterations, ByteBuffer& out, LogSink& log);

// SEQUENCE { SEQUENCE { OID 1.3.6.1.4.1.42.2.17.1.1, NULL }, OCTET STRING
// salt || encrypted key || check digest }.
bool encapsulateJks(const ByteBuffer& keyDer, MultiString& password, ByteBuffer& out, LogSink& log);
bool jksEncrypt(MultiString& password, const ByteBuffer& plainKey, ByteBuffer& out, LogSink& log);
bool jksDecrypt(MultiString& password, const ByteBuffer& protectedKey, ByteBuffer& out, LogSink& log);

// Two or three elements, opening with a SEQUENCE, or with the OID of data
// followed by a SEQUENCE (the content-type form of password-encrypted
// PKCS#7 content).
bool isPkcs8Encrypted(Asn1Node& node, LogSink& log);
// Whether the node is encrypted under a scheme pkcs8_decrypt knows.
bool isKnownPkcs8Encryption(Asn1Node& node);

// Decrypts the node into the plain DER (out), and with a key object loads
// the key from it; a plain PrivateKeyInfo loads into the key object (false
// without one). failPoint says which check stopped it (63 and 64: the
// whole way through).
bool pkcs8_decrypt(Asn1Node& node, MultiString& password, ByteBuffer& out, AsymKey* key, int& failPoint,
                   LogSink& log);
bool pkcs8DerToKey(const ByteBuffer& der, MultiString& password, AsymKey& key, LogSink& log);

// The bytes PBES1, PBES2 and PBEWithMD5AndTripleDES take (see above),
// NUL-terminated in out.
bool pbePasswordBytes(MultiString& password, CharBuilder& out);
