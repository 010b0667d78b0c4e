#pragma once
// RSA signatures and encryption over an RsaKey: PKCS#1 v1.5 (type 1 for
// signatures, type 2 for encryption), RSASSA-PSS and RSAES-OAEP. Every
// call clears its output first unless it says it appends; every failure
// is false with its log lines. No key byte or decrypted byte is logged.
#include <cstdint>

class ByteBuffer;
class LogSink;
class RsaKey;

namespace RsaScheme {
constexpr int kPkcs1v15 = 1;
constexpr int kOaep = 2;
constexpr int kPss = 3;
}  // namespace RsaScheme

// The default PSS salt length: min(h, emLen - h - 2) with emLen =
// ceil((bits - 1) / 8). Negative when the modulus is too small for the
// hash; signing then fails.
int pssSaltLength(int hashId, int modulusBits);

// The private-key operation over the bytes padded with type 1.
bool signSslSig(const void* data, std::uint32_t n, const RsaKey& key, ByteBuffer& out, LogSink& log);
// Appends the signature of a digest: padding 1 signs its DigestInfo with
// type 1, padding 3 is PSS with saltLength (-1: the default). keyType must
// be 1 (the private key); littleEndian reverses the signature bytes.
bool padAndSignHash(const void* hash, std::uint32_t n, int padding, int hashId, int saltLength, const RsaKey& key,
                    int keyType, bool littleEndian, ByteBuffer& out, LogSink& log);
// RSASSA-PSS with MGF1 over the same hash; saltLength -1 is the default.
bool signPss(const void* hash, std::uint32_t n, const RsaKey& key, int hashId, int saltLength, ByteBuffer& out,
             LogSink& log);

// Scheme 1: the public operation and strict type-1 unpadding, the rest to
// out. Other schemes: the PSS check of the digest with hashId (MGF1 with
// hashId, then SHA-256, then SHA-1), the result being the verdict.
bool unsignSslSig(const void* sig, std::uint32_t n, const void* digest, std::uint32_t digestLen, const RsaKey& key,
                  int padding, int hashId, ByteBuffer& out, LogSink& log);
// True when the PSS signature is valid; saltLength -1 takes it from the
// encoded message.
bool verifyRsaPss(const void* sig, std::uint32_t n, const void* hash, std::uint32_t hashLen, int hashId, int mgfHashId,
                  int saltLength, const RsaKey& key, LogSink& log);
// True when the check could run; valid tells the verdict. Padding 1: the
// opened block must equal the type-1 block of the DigestInfo of the digest
// (hashId 0: each hash of the digest's length); padding 3: PSS.
bool verifyHash(const void* sig, std::uint32_t n, const void* digest, std::uint32_t digestLen, int hashId, int padding,
                int mgfHashId, bool& valid, const RsaKey& key, LogSink& log);
// The opened type-1 block must hold exactly the data.
bool verifySslSig(const void* sig, std::uint32_t n, const void* data, std::uint32_t dataLen, bool& valid,
                  const RsaKey& key, LogSink& log);
// As verifyHash with padding 1, the hash chosen by the digest's length.
bool verifyHashSsh(const void* sig, std::uint32_t n, const void* hash, std::uint32_t hashLen, bool& ok,
                   const RsaKey& key, LogSink& log);
// The OCTET STRING digest of a DigestInfo; false on bad DER or trailing data.
bool unpackCertVerifyAsn(const void* der, std::uint32_t n, ByteBuffer& digest, LogSink& log);

// Padding 1 (PKCS#1 v1.5) or 2 (OAEP with hashId, mgfHashId and the label).
// The output is exactly the modulus length.
bool rsaEncrypt(const void* data, std::uint32_t n, const void* label, std::uint32_t labelLen, int hashId,
                int mgfHashId, int padding, const RsaKey& key, bool littleEndian, ByteBuffer& out, LogSink& log);
// Input one or two bytes shorter than the modulus gets zeros in front.
// Blinded, and every padding failure looks the same.
bool rsaDecrypt(const void* data, std::uint32_t n, const void* label, std::uint32_t labelLen, int hashId,
                int mgfHashId, int padding, const RsaKey& key, bool littleEndian, ByteBuffer& out, LogSink& log);
// Loads the public key DER (any form) and encrypts with PKCS#1 v1.5 or
// OAEP (empty label).
bool simpleEncrypt(const ByteBuffer& publicKeyDer, int oaepHashId, int mgfHashId, bool pkcs1v15,
                   const ByteBuffer& data, ByteBuffer& out, LogSink& log);
// Loads the private key DER and decrypts with PKCS#1 v1.5 or OAEP.
bool rsaDecryptWithDerKey(const ByteBuffer& privateKeyDer, const void* data, std::uint32_t n, bool oaep, int hashId,
                          int mgfHashId, const void* label, std::uint32_t labelLen, ByteBuffer& out, LogSink& log);
