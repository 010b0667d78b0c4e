#pragma once
// CertImpl: the implementation object of the public certificate class. One
// X.509 certificate, optionally with its private key, and the set of other
// certificates its issuers and chain are found in.
//
// A load builds its new set on the side and puts certificate and set in
// place together only when it succeeds: a failed load leaves the object
// as it was.
#include <cstdint>

#include "toolkit/certstore/sys_certs_holder.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/secret_bytes.h"

class CertHolder;
class Certificate;
class CharBuilder;
class PrivateKeyImpl;

class CertImpl : public ImplBase, public SysCertsHolder {
 public:
  // A new, empty object with one reference; null when memory runs out.
  static CertImpl* create();
  ~CertImpl() override;

  // The held certificate (borrowed), null when none.
  Certificate* getCertificate();
  bool injectCert(Certificate* cert, LogSink& log);
  bool appendCertDer(ByteBuffer& out, LogSink& log);
  bool toText(MultiString& out) override;

  // Certificate bytes in any form we read: DER, a PEM or PKCS#7 block
  // inside other text, base64 or UTF-16LE base64 text, a PKCS#7 bundle.
  bool loadFromBinary(const std::uint8_t* bytes, std::uint32_t n, LogSink& log);
  bool loadPfxData(const ByteBuffer& pfx, const char* password, LogSink& log);
  bool verifyPublicMatchesPrivate(LogSink& log);
  bool hasPrivateKey(LogSink& log);
  PrivateKeyImpl* exportPrivateKey(LogSink& log);
  bool setPrivateKey(PrivateKeyImpl* key, LogSink& log);
  bool exportToPfx(ByteBuffer& out, const char* password, bool includeCertChain, LogSink& log);

  // ---- Public methods (text arguments are utf-8).
  bool LoadFromFile(const char* path);
  bool LoadPfxFile(const char* pfxPath, const char* password);
  bool LoadPfxData(const ByteBuffer& pfx, const char* password);
  bool LoadFromBase64(const char* text);
  bool LoadPem(const char* text);
  bool LoadFromBinary(const ByteBuffer& bytes);
  bool SetFromEncoded(const char* text);
  bool LoadFromSmartcard(const char* preferredCsp);

  bool ExportCertPEM(CharBuilder& out);
  bool ExportCertPEMFile(const char* path);
  bool GetEncoded(CharBuilder& out);
  bool X509PKIPathv1(CharBuilder& out);
  bool ExportCertDer(ByteBuffer& out);
  bool ExportCertDERFile(const char* path);
  bool SaveToFile(const char* path);
  bool ExportToPfxData(const char* password, bool includeCertChain, ByteBuffer& out);
  bool ExportToPfxFile(const char* pfxFilename, const char* password, bool includeCertChain);
  bool PemFileToDerFile(const char* pemPath, const char* derPath);

  bool HasPrivateKey();
  bool PrivateKeyExportable();
  PrivateKeyImpl* ExportPrivateKey();
  bool SetPrivateKey(PrivateKeyImpl* key);

  bool get_AvoidWindowsPkAccess() const { return m_avoidWindowsPkAccess; }
  void put_AvoidWindowsPkAccess(bool on) { m_avoidWindowsPkAccess = on; }
  bool get_StrictSmartCardPin();
  void put_StrictSmartCardPin(bool on);
  // The PIN is kept enciphered in memory and never logged.
  void get_SmartCardPin(MultiString& out);
  void put_SmartCardPin(const char* pin);

 private:
  CertImpl();
  // Puts holder (whose certificate was made in the context of set) and set
  // in place; both are taken over, deleted when the holder has no
  // certificate.
  bool replaceWith(CertHolder* holder, SysCerts* set, LogSink& log);
  // The same for a holder whose certificate is in set already; a null
  // holder only releases set.
  bool install(CertHolder* holder, SysCerts* set, LogSink& log);
  void dropCertificate();
  void pushSmartCardSettings(LogSink& log);
  bool pemText(CharBuilder& out, LogSink& log);

  bool m_avoidWindowsPkAccess = false;
  CertHolder* m_holder = nullptr;
  bool m_strictSmartCardPin = false;
  ByteBuffer m_pinKey;
  SecretString m_smartCardPin;
};
