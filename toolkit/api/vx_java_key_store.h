#pragma once
// VxJavaKeyStore: the public Java key store class, a thin handle on one
// JavaKeyStoreImpl. Every password argument is marked to be wiped once the
// call is done. Certificates handed out share the store's certificate set.
// Members that take or hand out private-key or JSON objects wait for
// those public classes and fail with one log line.
#include "toolkit/api/wrapper_base.h"

class VxBinData;
class VxByteData;
class VxCert;
class VxCertChain;
class VxJsonObject;
class VxPem;
class VxPfx;
class VxPrivateKey;
class VxStringBuilder;
class VxXmlCertVault;

class VxJavaKeyStore : public WrapperBase {
 public:
  VxJavaKeyStore();
  // No implementation object: nothing is copied.
  VxJavaKeyStore(const VxJavaKeyStore&);
  VxJavaKeyStore& operator=(const VxJavaKeyStore&) { return *this; }
  ~VxJavaKeyStore() override;

  // Null when memory runs out.
  static VxJavaKeyStore* createNew();
  void Dispose();

  bool get_KeyedDigestRequired();
  void put_KeyedDigestRequired(bool on);
  bool get_ChainToRootRequired();
  void put_ChainToRootRequired(bool on);
  int get_NumPrivateKeys();
  int get_NumTrustedCerts();
  int get_NumSecretKeys();

  bool LoadFile(const char* password, const char* path);
  bool LoadBinary(const char* password, VxByteData* bytes);
  bool LoadBd(const char* password, VxBinData* data);
  bool LoadEncoded(const char* password, const char* encoded, const char* encoding);
  bool ToFile(const char* password, const char* path);
  bool ToBinary(const char* password, VxByteData* out);
  bool ToEncodedString(const char* password, const char* encoding, VxString& out);
  const char* toEncodedString(const char* password, const char* encoding);

  bool GetTrustedCertAlias(int index, VxString& out);
  const char* getTrustedCertAlias(int index);
  bool GetPrivateKeyAlias(int index, VxString& out);
  const char* getPrivateKeyAlias(int index);
  bool GetSecretKeyAlias(int index, VxString& out);
  const char* getSecretKeyAlias(int index);

  bool ChangePassword(int index, const char* oldPassword, const char* newPassword);
  bool AddSecretKey(const char* encodedKey, const char* encoding, const char* algorithm, const char* alias,
                    const char* password);
  // The key text goes into an output marked secure.
  bool GetSecretKey(const char* password, int index, const char* encoding, VxString& out);
  const char* getSecretKey(const char* password, int index, const char* encoding);
  // Entry type 1 is a trusted certificate, 2 a private key.
  bool RemoveEntry(int entryType, int index);
  bool SetAlias(int entryType, int index, const char* alias);
  // Appends the set to the builder.
  bool ToJwkSet(const char* password, VxStringBuilder* out);
  // A new PEM object with the keys the password opens, or null.
  VxPem* ToPem(const char* password);

  bool LoadJwkSet(const char* password, VxJsonObject* json);
  bool AddTrustedCert(VxCert* cert, const char* alias);
  VxCert* GetTrustedCert(int index);
  VxCert* FindTrustedCert(const char* alias, bool caseSensitive);
  bool AddPrivateKey(VxCert* cert, const char* alias, const char* password);
  bool AddPfx(VxPfx* pfx, const char* alias, const char* password);
  VxPrivateKey* GetPrivateKey(const char* password, int index);
  VxPrivateKey* FindPrivateKey(const char* password, const char* alias, bool caseSensitive);
  VxCertChain* GetCertChain(int index);
  VxCertChain* FindCertChain(const char* alias, bool caseSensitive);
  VxPfx* ToPfx(const char* password);
  bool UseCertVault(VxXmlCertVault* vault);
};
