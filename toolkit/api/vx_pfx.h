#pragma once
// VxPfx: the public PKCS#12 class, a thin handle on one PfxImpl. Members
// that hand out or take private-key objects wait for that public class;
// the implementation object has them.
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

class PfxImpl;
class VxByteData;
class VxCert;
class VxJavaKeyStore;
class VxXmlCertVault;

class VxPfx : public WrapperBase {
 public:
  VxPfx();
  // No implementation object: nothing is copied.
  VxPfx(const VxPfx&);
  VxPfx& operator=(const VxPfx&) { return *this; }
  ~VxPfx() override;

  // Null when memory runs out.
  static VxPfx* createNew();

  int get_NumCerts();
  int get_NumPrivateKeys();

  // A new certificate object (the caller's) sharing this object's
  // certificates for its issuers, or null.
  VxCert* GetCert(int index);
  // The certificate's private key with the certificate alone or with its
  // chain.
  bool AddCert(VxCert* cert, bool includeChain);
  // The vault's certificates join this object's certificates.
  bool UseCertVault(VxXmlCertVault* vault);

  bool LoadPfxBytes(VxByteData& pfx, const char* password);
  bool LoadPfxFile(const char* path, const char* password);
  bool LoadPfxEncoded(const char* encoded, const char* encoding, const char* password);
  bool LoadPem(const char* pemText, const char* password);

  bool ToBinary(const char* password, VxByteData& out);
  bool ToFile(const char* password, const char* path);
  bool ToEncodedString(const char* password, const char* encoding, VxString& out);
  const char* toEncodedString(const char* password, const char* encoding);
  bool ToPem(VxString& out);
  const char* toPem();
  bool ToPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
               const char* password, VxString& out);
  const char* toPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
                      const char* password);
  // A new key store with every key that has a certificate, or null.
  VxJavaKeyStore* ToJavaKeyStore(const char* alias, const char* password);
};
