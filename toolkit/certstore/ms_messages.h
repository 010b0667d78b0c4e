#pragma once
// PKCS #7 (CMS) messages through CryptoAPI, for keys and certificates that
// Windows holds: decrypting an EnvelopedData with a key of a MY store,
// verifying an opaque or detached SignedData and collecting its signers,
// and encrypting for recipient certificates. Plain functions; no state
// lasts between calls. Only signers whose signature verified are listed,
// and no key or decrypted byte reaches the log.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_array.h"

class CertHolder;
class LogSink;

// The provider a caller asks for (utf-8); an empty providerName means no
// choice.
struct CspChoice {
  CharBuilder providerName;
  CharBuilder containerName;
};

// The inner content of an EnvelopedData (DER or BER): the simplified
// method, then the low-level one. recipient (may be null) receives a new
// CertHolder of the recipient's certificate, the caller's, or null.
bool msDecrypt(const ByteBuffer& envelope, ByteBuffer& out, CertHolder** recipient, LogSink& log);
// The two methods: both MY stores offered to CryptDecryptMessage, and
// the first recipient looked up in the current user's MY store and
// decrypted through CryptMsgControl (which ignores recipient).
bool msDecryptInner(const ByteBuffer& envelope, ByteBuffer& out, CertHolder** recipient, LogSink& log);
bool msDecryptInnerAlt(const ByteBuffer& envelope, ByteBuffer& out, CertHolder** recipient, LogSink& log);

// An opaque SignedData: its content goes to content when the signature
// verifies; the signer's certificate is appended to signers (CertHolder).
bool msVerifySignature(const CspChoice& choice, const ByteBuffer& signedData, ByteBuffer& content,
                       ObjectArray& signers, LogSink& log);
// A detached SignedData over the bytes: true only when every signer
// verified.
bool msVerifyDetachedSignature(const CspChoice& choice, const ByteBuffer& signature, const std::uint8_t* data,
                               std::uint32_t length, ObjectArray& signers, LogSink& log);

// A DER EnvelopedData of the bytes for the recipients (CertHolder), under
// AES-256, else triple DES, else the provider's first cipher.
bool msEncrypt(const CspChoice& choice, const std::uint8_t* data, std::uint32_t length, ByteBuffer& out,
               const ObjectArray& recipients, LogSink& log);
