#pragma once
// Windows RSA key blobs (PUBLICKEYBLOB, PRIVATEKEYBLOB) to and from the
// PKCS#1 DER forms. A blob is checked against what its header claims
// before any number is read.
#include <cstdint>

class ByteBuffer;
class LogSink;
class RsaKey;

// RSAPrivateKey DER of a PRIVATEKEYBLOB; false with "Invalid key blob."
// for a blob that is not sound.
bool privateKeyBlobToDer(const ByteBuffer& blob, ByteBuffer& der, LogSink& log);
// RSAPublicKey DER of a PUBLICKEYBLOB (or the public half of a private one).
bool publicKeyBlobToDer(const ByteBuffer& blob, ByteBuffer& der, LogSink& log);

// Removes a leading zero byte of a big-endian number one byte longer than
// its slot in a blob.
void checkFixLeadingZero(ByteBuffer& number, std::uint32_t paddedLen, LogSink& log);
// Zero bytes in front until the number is len bytes long.
void padToLength(ByteBuffer& number, std::uint32_t len);

// The key as a blob: private (type 7, "RSA2") or its public half (type 6,
// "RSA1"), aiKeyAlg CALG_RSA_KEYX or CALG_RSA_SIGN. bitLen receives the
// blob's bit length. Verbose logs the numbers' lengths (and, for the
// public blob, the modulus).
bool rsaKeyToBlob(const RsaKey& key, bool privateBlob, bool exchangeKey, ByteBuffer& blob, std::uint32_t* bitLen,
                  LogSink& log);
