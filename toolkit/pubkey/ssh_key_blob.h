#pragma once
// SSH public-key blobs (RFC 4253 section 6.6, RFC 5656 section 3.1, RFC
// 8709 section 4) and the MD5 fingerprint text formed from them:
//   ssh-rsa              string type, mpint e, mpint n
//   ssh-dss              string type, mpint p, q, g, y
//   ssh-ed25519          string type, string 32-byte key
//   ecdsa-sha2-nistpNNN  string type, string "nistpNNN", string X9.63 point
// A blob read from a peer must be of the loader's type, its numbers
// non-negative, its point on the named curve, and end where its last field
// ends.
#include <cstdint>

class AsymKey;
class ByteBuffer;
class CharBuilder;
class DsaKey;
class EccKey;
class LogSink;
class RsaKey;

// The public-key blob of the held RSA, DSA, Ed25519 or ECDSA (P-256, P-384,
// P-521) key; out cleared first.
bool keyToPublicKeyBlob(const AsymKey& key, ByteBuffer& out, LogSink& log);

// Host-key blobs into key objects; false, the key cleared, when the blob is
// not a valid key of that kind.
bool loadRsaHostKeyBlob(const ByteBuffer& blob, RsaKey& key, LogSink& log);
bool loadDsaHostKeyBlob(const ByteBuffer& blob, DsaKey& key, LogSink& log);
bool loadEcdsaHostKeyBlob(const ByteBuffer& blob, EccKey& key, LogSink& log);

// type, a blank, bits, a blank and the MD5 of the blob as lower-case hex
// pairs joined by ":"; out cleared first.
bool sshMd5FingerprintText(const char* type, int bits, const ByteBuffer& blob, CharBuilder& out);
