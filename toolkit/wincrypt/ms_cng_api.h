#pragma once
// The toolkit's operations on Windows CNG: one-shot digests through the
// Windows hash providers (their algorithm handles cached in the log), signing
// a prepared hash with a certificate's CNG key, checking a smart-card PIN on
// that key, and the certificate store of the smart card in the reader.
#include <cstdint>

#include "platform/crypt32/win_crypt32.h"

class ByteBuffer;
class LogSink;
class MsCertStore;
class MsSigningCert;

// Appends the digest; only the ids 1, 7, 2 and 3 (false at once for others).
bool msCngHash(int hashId, const void* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
// The log's cached handle for the id, opened on first use; null when CNG
// has none or the id is not one of 1, 7, 2, 3.
BCRYPT_ALG_HANDLE getCngHashAlgorithm(int hashId, LogSink& log);
// CNG's name of the hash ("SHA1" for any id it does not know).
const char16_t* cngHashName(int hashId);

// Signs with the certificate's key: PSS (rsa and pss), PKCS#1 v1.5 (rsa)
// or the key's own scheme. Keys that are not CNG keys sign through
// msPadAndSignHashV2. keyBits gives the PSS salt length.
bool msCngSignWithCert(MsSigningCert& cert, bool rsa, bool pss, int hashId, int keyBits, const std::uint8_t* hash,
                       std::uint32_t hashLen, ByteBuffer& sig, LogSink& log);
// 1 the key took the certificate's PIN, 0 it rejected it, -1 no PIN was
// tried.
int msCngCheckSmartCardPin(MsSigningCert& cert, LogSink& log);
// The certificate store of the card behind the key storage provider (utf-8
// name), retried once with the smart-card or the software provider; owned
// by the caller, null when there is none.
MsCertStore* msNTesting(bool smartCard, const char* providerName, LogSink& log);
