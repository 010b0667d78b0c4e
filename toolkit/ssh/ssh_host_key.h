#pragma once
// Host keys of the server (RFC 4253 section 6.6, RFC 5656, RFC 8332, RFC
// 8709): the blobs read into key objects, the signatures over the exchange
// hash checked, and the fingerprints formed.
//
// Strings inside blobs are bounds-checked: a string is there only when its
// length and all its bytes are. A blob or signature with bytes after its
// last field is refused.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class DsaKey;
class EccKey;
class LogSink;
class RsaKey;

// The next string of a blob at pos; false, pos unchanged, when it is
// missing or cut short. data points into the blob.
bool readBlobString(const ByteBuffer& blob, std::uint32_t& pos, const std::uint8_t*& data, std::uint32_t& n);
// Whether the bytes are exactly the text (a NUL inside never matches).
bool blobStringIs(const std::uint8_t* data, std::uint32_t n, const char* text);

bool parseRsaHostKey(const ByteBuffer& blob, RsaKey& key, LogSink& log);
bool parseDssHostKey(const ByteBuffer& blob, DsaKey& key, LogSink& log);
bool parseEcdsaHostKey(const ByteBuffer& blob, EccKey& key, LogSink& log);
// The key type and the 32-byte key of an ssh-ed25519 blob.
bool parseEd25519HostKey(const ByteBuffer& blob, const std::uint8_t*& key, LogSink& log);

// The signature (string name, string s) over the exchange hash, hashed by
// the name: SHA-256 for "rsa-sha2-256", SHA-512 for "rsa-sha2-512", else
// SHA-1. A value shorter than the modulus is taken with zeros in front.
bool rsaHostKeyVerify(const RsaKey& key, const ByteBuffer& sigBlob, const ByteBuffer& exchangeHash, LogSink& log);
// string name, string (mpint r, mpint s) over the SHA-256 of the hash.
bool eccVerifySig(const EccKey& key, const ByteBuffer& sigBlob, const ByteBuffer& exchangeHash, LogSink& log);

// "SHA256:" and the base64 of the SHA-256 of the blob without its "="
// padding (ssh-keygen -l -E sha256). Out cleared first.
bool sshSha256FingerprintText(const ByteBuffer& blob, CharBuilder& out);
