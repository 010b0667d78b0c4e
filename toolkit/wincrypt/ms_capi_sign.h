#pragma once
// Signing a prepared hash through CryptoAPI with the private key Windows
// holds for a certificate: through the provider context of its key
// container (msPadAndSignHash), through the key handle of
// CryptAcquireCertificatePrivateKey (msPadAndSignHashV2), and the TLS
// CertificateVerify forms. Padding is CryptSignHashA's PKCS#1 v1.5; every
// signature comes back big-endian. Also the toolkit's hash ids as CryptoAPI
// algorithm identifiers and key specs as log lines.
#include <cstdint>

#include "platform/ncrypt/win_advapi32_crypt.h"

class ByteBuffer;
class LogSink;
class MsCertificate;
class MultiString;

// What a signer needs of the certificate it signs for; the certificate
// layer gives it.
class MsSigningCert {
 public:
  virtual ~MsSigningCert() = default;
  // Made on demand; null when there is none.
  virtual MsCertificate* msCertificate(LogSink& log) = 0;
  // The smart-card PIN, utf-8, into out (marked secure); false when none.
  virtual bool smartCardPin(MultiString& out) = 0;
  // A PIN the key rejects ends the signature.
  virtual bool strictSmartCardPin() = 0;
};

// Each clears out first and answers true with the signature in it. A hash
// that is null, empty or longer than 128 bytes fails without a line.
bool msPadAndSignHash(MsSigningCert& cert, int hashId, const std::uint8_t* hash, std::uint32_t hashLen,
                      bool preferSignatureKey, ByteBuffer& out, LogSink& log);
bool msPadAndSignHashV2(MsSigningCert& cert, int hashId, const std::uint8_t* hash, std::uint32_t hashLen,
                        ByteBuffer& out, LogSink& log);
// A 36-byte hash is the MD5 and SHA-1 pair of TLS 1.1 and before.
bool msCalcSslCertVerify(MsSigningCert& cert, const std::uint8_t* hash, std::uint32_t hashLen, int hashId,
                         ByteBuffer& out, LogSink& log);
bool msCalcSslCertVerify_old(MsSigningCert& cert, bool machineKeyset, const std::uint8_t* hash, std::uint32_t hashLen,
                             int hashId, ByteBuffer& out, LogSink& log);

// 2 SHA-384, 3 SHA-512, 5 MD5, 7 SHA-256, 0 none; every other id SHA-1.
ALG_ID hashIdToCalg(int hashId);
// The data line "dwKeySpec": AT_SIGNATURE, AT_KEYEXCHANGE or
// CERT_NCRYPT_KEY_SPEC by name, any other value in hex.
void logDwKeySpec(DWORD keySpec, LogSink& log);

// The certificate's PIN (into pin) when it is to be set on the key: there
// is one and it is not the one last set.
bool msPinToSet(MsSigningCert& cert, MsCertificate& ms, MultiString& pin);
