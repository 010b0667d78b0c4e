#pragma once
// The certificate layer's side of Windows CryptoAPI: the certificate
// contexts are MsCertificate's (toolkit/certstore/windows); key containers
// are named software keys (each exportable or not, with an optional PIN);
// the MY, AddressBook, CA and ROOT stores searched here are the
// system-store folders of cert_stores.h.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/certstore/windows/ms_certificate.h"

class Certificate;

// ---- The software key containers (process-wide, their own lock).

// Adds or replaces the container (name and machine flag); when cert is
// given, contexts made for that certificate from the stores are linked to
// the container, as Windows keeps the link beside a stored certificate.
bool softKeyContainerAdd(const char* name, bool machineKeyset, const ByteBuffer& privateKeyDer, bool exportable,
                         const char* pin, const ByteBuffer* certDer, LogSink& log);
void softKeyContainersClear();
// How many times a container was asked for its key bytes.
std::uint32_t softKeyContainerExportRequests();

// ---- The private-key side of MsCertificate, over the key containers.

bool msHasPrivateKey(MsCertificate& cert, int flags, LogSink& log);
// With noKeyAccess only the container is looked up. The not-exportable
// answer is kept on the certificate.
bool msCertGetPrivateKeyAsDER(MsCertificate& cert, bool noKeyAccess, ByteBuffer& out, bool& notExportable,
                              LogSink& log);
bool msPrivateKeyNotExportable(MsCertificate& cert, ByteBuffer& out, LogSink& log);
bool linkPrivateKey(MsCertificate& cert, const KeyContainerInfo& info, LogSink& log);
// Signs a digest with the container's key; a container with a PIN needs
// that PIN ("Incorrect Smartcard PIN").
bool msCertSignHash(MsCertificate& cert, bool rsa, bool pss, int hashId, const std::uint8_t* hash, std::uint32_t n,
                    const char* pin, ByteBuffer& out, LogSink& log);
// The chain through the system-store folders of cert_stores.h with the
// certificate layer's own checks, ending in a root its trust rules accept.
bool msCertTrustedThroughStores(MsCertificate& cert, LogSink& log);

// The first certificate with that serial number and issuer CN in MY, then
// AddressBook, CA and ROOT (current user before local machine each); null
// when none matches.
MsCertificate* msFindMsCertBySerialAndIssuerCN(const char* serialHex, const char* issuerCn, LogSink& log);
// ---- Signing a prepared hash with the key Windows holds for the
// certificate (toolkit/certstore/windows/ms_capi_sign.h, ms_cng_api.h),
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
// Signs a digest with the certificate's private key held by a key
// container; the certificate's smart-card PIN goes to the container.
bool msCngSignWithCert(Certificate& cert, bool rsa, bool pss, int hashId, int keyBits, const std::uint8_t* hash,
                       std::uint32_t hashLen, ByteBuffer& out, LogSink& log);
