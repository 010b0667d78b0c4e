#pragma once
// CertHolder: the element of every certificate list. It holds a counted
// Certificate, or keeps the certificate's source (PEM or other text, bytes
// of undetermined form, DER) and parses it once, on the first request.
// No lock: the owner of the list serialises access.
#include <cstdint>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"
#include "platform/crypt32/win_crypt32.h"

class ByteBuffer;
class CharBuilder;
class Certificate;
class MsCertificate;
class SysCerts;
class X509Cert;
struct KeyContainerInfo;

inline constexpr std::uint32_t kCertHolderMagic = 0xFF56A1CDu;

class CertHolder : public NonCopyable {
 public:
  CertHolder() = default;
  ~CertHolder() override;

  static CertHolder* newFromCertificate(Certificate* cert, LogSink& log);
  static CertHolder* newFromX509Cert(X509Cert* x509, LogSink& log);
  // The wrapper passes to the certificate (deleted on failure); the
  // context's reference is taken over.
  static CertHolder* newFromMsCert(MsCertificate* msCert, bool noKeyAccess, LogSink& log);
  static CertHolder* newFromMsContext(PCCERT_CONTEXT context, bool noKeyAccess, LogSink& log);
  static CertHolder* newFromFile(const char* path, SysCerts* sysCerts, LogSink& log);
  static CertHolder* newFromPemCertificate(const CharBuilder& pem, SysCerts* sysCerts, LogSink& log);
  // Kept forms, parsed on first use.
  static CertHolder* newFromPem(const char* text, std::uint32_t n, SysCerts* sysCerts);
  static CertHolder* newFromBinary(const std::uint8_t* bytes, std::uint32_t n, SysCerts* sysCerts);
  // With a key-container description the DER is parsed at once.
  static CertHolder* newFromDer(const std::uint8_t* der, std::uint32_t n, const KeyContainerInfo* info, LogSink& log);

  // The certificate (no reference for the caller), parsing a kept form
  // once; null when there is none.
  Certificate* getCertificate(LogSink& log);
  void setCertificate(Certificate* cert);
  CertHolder* clone() const;
  void dropKeptForms();
  bool isValidHolder() const { return m_magic == kCertHolderMagic; }

  static Certificate* certAt(const ObjectArray& holders, std::int32_t index, LogSink& log);
  static bool appendToList(Certificate* cert, ObjectArray& holders, LogSink& log);
  static bool copyList(const ObjectArray& from, ObjectArray& to);

 private:
  // Only on a new holder, which has none yet.
  void shareSysCerts(SysCerts* sysCerts);

  Certificate* m_certificate = nullptr;
  CharBuilder* m_pemText = nullptr;
  ByteBuffer* m_rawBytes = nullptr;
  ByteBuffer* m_der = nullptr;
  SysCerts* m_sysCerts = nullptr;
  std::uint32_t m_magic = kCertHolderMagic;
};
