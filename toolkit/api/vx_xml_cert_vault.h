#pragma once
// VxXmlCertVault: the public XML certificate-vault class, a thin handle on
// one XmlCertVaultImpl. Certificate, PFX and key-store objects take its
// vault over with their UseCertVault.
#include "toolkit/api/wrapper_base.h"

class VxByteData;
class VxCert;
class VxCertChain;
class VxPfx;
class XmlCertVaultImpl;

class VxXmlCertVault : public WrapperBase {
 public:
  VxXmlCertVault();
  // No implementation object: nothing is copied.
  VxXmlCertVault(const VxXmlCertVault&);
  VxXmlCertVault& operator=(const VxXmlCertVault&) { return *this; }
  ~VxXmlCertVault() override;

  // Null when memory runs out.
  static VxXmlCertVault* createNew();

  // The pass phrase; never logged.
  void get_MasterPassword(VxString& out);
  const char* masterPassword();
  void put_MasterPassword(const char* passPhrase);

  bool AddCert(VxCert* cert);
  bool AddCertBinary(VxByteData& bytes);
  bool AddCertString(const char* text);
  bool AddCertEncoded(const char* encoded, const char* encoding);
  bool AddCertFile(const char* path);
  bool AddCertChain(VxCertChain* chain);
  bool AddPfxBinary(VxByteData& pfx, const char* password);
  bool AddPfxEncoded(const char* encoded, const char* encoding, const char* password);
  bool AddPfxFile(const char* path, const char* password);
  bool AddPfx(VxPfx* pfx);
  // A path or the PEM text itself.
  bool AddPemFile(const char* pathOrPem, const char* password);
  bool LoadXml(const char* xml);
  bool LoadXmlFile(const char* path);
  bool SaveXml(const char* path);
  bool GetXml(VxString& out);
  const char* getXml();
};
