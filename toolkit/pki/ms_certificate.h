#pragma once
// The certificate layer's side of Windows CryptoAPI: the certificate
// contexts and their private keys are MsCertificate's
// (toolkit/wincrypt); the MY, AddressBook, CA and ROOT stores
// searched here are the system-store folders of cert_stores.h.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/wincrypt/ms_certificate.h"

class Certificate;

// The chain through the system-store folders of cert_stores.h with the
// certificate layer's own checks, ending in a root its trust rules accept.
bool msCertTrustedThroughStores(MsCertificate& cert, LogSink& log);

// The first certificate with that serial number and issuer CN in MY, then
// AddressBook, CA and ROOT (current user before local machine each), linked
// to the key container that keeps it with its key, if one does; null when
// none matches.
MsCertificate* msFindMsCertBySerialAndIssuerCN(const char* serialHex, const char* issuerCn, LogSink& log);

// ---- Signing a prepared hash with the key Windows holds for the
// certificate (toolkit/wincrypt/ms_capi_sign.h, ms_cng_api.h),
// with the certificate's smart-card PIN and its StrictSmartCardPin flag.
bool msPadAndSignHash(Certificate& cert, int hashId, const std::uint8_t* hash, std::uint32_t hashLen,
                      bool preferSignatureKey, ByteBuffer& out, LogSink& log);
bool msPadAndSignHashV2(Certificate& cert, int hashId, const std::uint8_t* hash, std::uint32_t hashLen,
                        ByteBuffer& out, LogSink& log);
bool msCalcSslCertVerify(Certificate& cert, const std::uint8_t* hash, std::uint32_t hashLen, int hashId,
                         ByteBuffer& out, LogSink& log);
bool msCalcSslCertVerify_old(Certificate& cert, bool machineKeyset, const std::uint8_t* hash, std::uint32_t hashLen,
                             int hashId, ByteBuffer& out, LogSink& log);
int msCngCheckSmartCardPin(Certificate& cert, LogSink& log);
bool msCngSignWithCert(Certificate& cert, bool rsa, bool pss, int hashId, int keyBits, const std::uint8_t* hash,
                       std::uint32_t hashLen, ByteBuffer& out, LogSink& log);
