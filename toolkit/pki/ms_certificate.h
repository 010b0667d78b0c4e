#pragma once
// The certificate layer's view of Windows CryptoAPI, served here by a
// stand-in: a certificate context is a shared copy of the DER with its key
// provider information; key containers are named software keys (each
// exportable or not, with an optional PIN); the MY, AddressBook, CA and
// ROOT stores are the system-store folders of cert_stores.h. There are no
// CRLs, so a revocation check is always undetermined.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/shared_object.h"

class Certificate;

struct KeyContainerInfo {
  CharBuilder providerName;
  CharBuilder containerName;
  std::uint32_t providerType = 0;
  std::uint8_t machineKeyset = 0;
  std::uint8_t reserved = 0;
  // Set: the exchange key (key spec 1); clear: the signature key (2).
  std::uint8_t exchangeKey = 1;

  void copyFrom(const KeyContainerInfo& other);
};

// A certificate context: the DER and, once linked, its key provider
// information.
class MsCertContext : public SharedObject {
 public:
  // Count 0; null when out of memory.
  static MsCertContext* create(const std::uint8_t* der, std::uint32_t n);
  ByteBuffer der;
  KeyContainerInfo keyProvInfo;
  bool hasKeyProvInfo = false;

 private:
  MsCertContext() = default;
};

// ---- The software key containers (process-wide, their own lock).

// Adds or replaces the container (name and machine flag); when cert is
// given, contexts made for that certificate from the stores are linked to
// the container, as Windows keeps the link beside a stored certificate.
bool softKeyContainerAdd(const char* name, bool machineKeyset, const ByteBuffer& privateKeyDer, bool exportable,
                         const char* pin, const ByteBuffer* certDer, LogSink& log);
void softKeyContainersClear();
// How many times a container was asked for its key bytes.
std::uint32_t softKeyContainerExportRequests();

class MsCertificate {
 public:
  static MsCertificate* create();
  MsCertificate(const MsCertificate&) = delete;
  MsCertificate& operator=(const MsCertificate&) = delete;
  ~MsCertificate();

  // Takes a reference on the context (duplicate) or takes over the
  // caller's; a different previous one is released.
  bool initializeCert(MsCertContext* context, bool duplicate, LogSink& log);
  MsCertContext* context() const { return m_context; }
  bool getDer(ByteBuffer& out, LogSink& log);
  // The context's key provider information; null when there is none.
  const KeyContainerInfo* getKeyContainerInfo();
  // Marks the wrapper checked and not revoked (no CRL is read here).
  bool isRevoked(LogSink& log);
  bool linkPrivateKey(const KeyContainerInfo& info, LogSink& log);
  // The chain status, computed once.
  bool msCert_isTrustedRoot(LogSink& log);
  // With noKeyAccess only the container is looked up. The not-exportable
  // answer is cached.
  bool msCertGetPrivateKeyAsDER(bool noKeyAccess, ByteBuffer& out, bool& notExportable, LogSink& log);
  bool msHasPrivateKey(int flags, LogSink& log);
  bool msPrivateKeyNotExportable(ByteBuffer& out, LogSink& log);
  // Signs a digest with the container's key; a container with a PIN needs
  // that PIN ("Incorrect Smartcard PIN").
  bool signHash(bool rsa, bool pss, int hashId, const std::uint8_t* hash, std::uint32_t n, const char* pin,
                ByteBuffer& out, LogSink& log);

 private:
  MsCertificate() = default;
  MsCertContext* m_context = nullptr;
  bool m_trustComputed = false;
  bool m_trusted = false;
  bool m_exportTried = false;
  bool m_notExportable = false;
  bool m_revocationChecked = false;
};

// A new wrapper around a context made from the DER, linked to the
// description when given; null with the message on failure.
MsCertificate* msCert_createFromDer(const std::uint8_t* der, std::uint32_t n, const KeyContainerInfo* info,
                                    LogSink& log);
// 1 revoked, 0 not revoked, -1 undetermined (always, without CRL data).
int msCertCheckRevoked(MsCertificate& cert, LogSink& log);
// The first certificate with that serial number and issuer CN in MY, then
// AddressBook, CA and ROOT (current user before local machine each); null
// when none matches.
MsCertificate* msFindMsCertBySerialAndIssuerCN(const char* serialHex, const char* issuerCn, LogSink& log);
// Signs a digest with the certificate's private key held by a key
// container; the certificate's smart-card PIN goes to the container.
bool msCngSignWithCert(Certificate& cert, bool rsa, bool pss, int hashId, int keyBits, const std::uint8_t* hash,
                       std::uint32_t hashLen, ByteBuffer& out, LogSink& log);
