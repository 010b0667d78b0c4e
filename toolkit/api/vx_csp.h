#pragma once
// VxCsp: the public CSP class, a thin handle on one CspImpl: a CryptoAPI
// provider with its chosen encryption and hash algorithms.
#include "toolkit/api/wrapper_base.h"

class VxCert;
class VxStringArray;
class VxStringTable;

class VxCsp : public WrapperBase {
 public:
  VxCsp();
  // No implementation object: nothing is copied.
  VxCsp(const VxCsp&);
  VxCsp& operator=(const VxCsp&) { return *this; }
  ~VxCsp() override;

  // Null when memory runs out.
  static VxCsp* createNew();

  bool Intialize();
  bool SetProviderMicrosoftBase();
  bool SetProviderMicrosoftStrong();
  bool SetProviderMicrosoftEnhanced();
  bool SetProviderMicrosoftRsaAes();

  void get_ProviderName(VxString& out);
  const char* providerName();
  void put_ProviderName(const char* name);
  void get_KeyContainerName(VxString& out);
  const char* keyContainerName();
  void put_KeyContainerName(const char* name);
  bool get_MachineKeyset();
  void put_MachineKeyset(bool on);
  int get_ProviderType();
  int get_NumEncryptAlgorithms();
  int get_NumHashAlgorithms();
  int get_NumKeyExchangeAlgorithms();
  int get_NumSignatureAlgorithms();
  int get_NumKeyContainers();
  void get_EncryptAlgorithm(VxString& out);
  const char* encryptAlgorithm();
  void get_HashAlgorithm(VxString& out);
  const char* hashAlgorithm();
  int get_EncryptNumBits();
  int get_HashNumBits();
  int get_EncryptAlgorithmID();
  int get_HashAlgorithmID();

  bool NthEncryptionAlgorithm(int index, VxString& out);
  bool NthHashAlgorithmName(int index, VxString& out);
  bool NthKeyExchangeAlgorithm(int index, VxString& out);
  bool NthSignatureAlgorithm(int index, VxString& out);
  int NthEncryptionNumBits(int index);
  int NthHashNumBits(int index);
  int NthKeyExchangeNumBits(int index);
  int NthSignatureNumBits(int index);
  bool NthKeyContainerName(int index, VxString& out);
  bool HasEncryptAlgorithm(const char* name, int numBits);
  bool HasHashAlgorithm(const char* name, int numBits);
  int SetEncryptAlgorithm(const char* name);
  int SetHashAlgorithm(const char* name);
  // Appends the name of every installed provider.
  bool GetProviders(VxStringTable* table);
  // The provider's key container names; empty when it cannot be acquired.
  // Null when memory runs out.
  VxStringArray* GetKeyContainerNames();
  // The certificate kept with the card's key replaces cert's certificate.
  bool LoadSmartcardCert(VxCert& cert);
};
