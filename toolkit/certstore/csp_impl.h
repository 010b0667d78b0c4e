#pragma once
// CspImpl: the implementation object of the public CSP class. It holds one
// CryptoAPI provider context (always a verify context), the chosen
// encryption and hash algorithms and the provider's algorithm counts, reads
// the certificate kept with a smart card's key, and saves and restores its
// settings as a text of nine comma-separated fields.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"

class CertImpl;
class CspAlgorithm;
class LogSink;
class MsCertStore;
class MsCsp;
class ObjectArray;

// The settings other code reads off a CSP object.
class CspSettings {
 public:
  CspSettings() = default;
  virtual ~CspSettings() = default;
  void copyFrom(const CspSettings& other);
  bool isCryptoProGost() const { return providerName.beginsWith("Crypto-Pro GOST"); }

  CharBuilder providerName;
  CharBuilder keyContainer;
  bool machineKeyset = false;
  int providerType = 0;
  int hashAlgId = 0;
  int hashBits = 0;
  CharBuilder hashName;
  int encryptAlgId = 0;
  int encryptBits = 0;
  CharBuilder encryptName;
};

class CspImpl : public ImplBase {
 public:
  // One reference for the caller, the provider context already acquired
  // when it can be; null when out of memory.
  static CspImpl* create();
  ~CspImpl() override;

  // ---- Public methods: the object's lock for the whole call.
  bool Intialize();
  bool SetProviderMicrosoftBase();
  bool SetProviderMicrosoftStrong();
  bool SetProviderMicrosoftEnhanced();
  bool SetProviderMicrosoftRsaAes();
  bool put_ProviderName(const char* utf8);
  void get_ProviderName(CharBuilder& out);
  void get_KeyContainerName(CharBuilder& out);
  void put_KeyContainerName(const char* utf8);
  bool get_MachineKeyset();
  void put_MachineKeyset(bool on);
  int get_ProviderType();
  int get_NumEncryptAlgorithms();
  int get_NumHashAlgorithms();
  int get_NumKeyExchangeAlgorithms();
  int get_NumSignatureAlgorithms();
  int get_NumKeyContainers();
  void get_EncryptAlgorithm(CharBuilder& out);
  void get_HashAlgorithm(CharBuilder& out);
  int get_EncryptNumBits();
  int get_HashNumBits();
  int get_EncryptAlgorithmID();
  int get_HashAlgorithmID();
  bool NthEncryptionAlgorithm(int index, CharBuilder& out);
  bool NthHashAlgorithmName(int index, CharBuilder& out);
  bool NthKeyExchangeAlgorithm(int index, CharBuilder& out);
  bool NthSignatureAlgorithm(int index, CharBuilder& out);
  int NthEncryptionNumBits(int index);
  int NthHashNumBits(int index);
  int NthKeyExchangeNumBits(int index);
  int NthSignatureNumBits(int index);
  bool NthKeyContainerName(int index, CharBuilder& out);
  bool HasEncryptAlgorithm(const char* name, int bits);
  bool HasHashAlgorithm(const char* name, int bits);
  int SetEncryptAlgorithm(const char* name);
  int SetHashAlgorithm(const char* name);
  // Appends every installed provider's name.
  bool GetProviders(ObjectArray& out);
  // Appends every key container's name (empty without a context).
  void GetKeyContainerNames(ObjectArray& out);
  bool LoadSmartcardCert(CertImpl* cert);
  // The settings text; the restoring form logs into a discarding log.
  void serializeSettings(CharBuilder& out);
  bool setFromSerialized(const char* text);

  // ---- Internal operations, each taking the log last.
  bool setFromSerialized(const char* text, LogSink& log);
  // cipherId, keyBits and hashId in the toolkit's own algorithm ids.
  void getCspSettings(CspSettings& out, int& cipherId, int& keyBits, int& hashId, LogSink& log);
  MsCertStore* getSmartCardCertStore(LogSink& log);

 private:
  CspImpl();
  bool ensureCsp(LogSink& log);
  bool chooseDefaultAlgorithms(LogSink& log);
  bool logAlgorithms(LogSink& log);
  bool setProviderName(const char* name, LogSink& log);
  int setEncryptAlgorithm(const char* name, LogSink& log);
  int setHashAlgorithm(const char* name, LogSink& log);
  bool loadSmartcardCert(CertImpl* cert, LogSink& log);
  // The index-th algorithm of a class (0 encryption, 1 hash, 2 key
  // exchange, 3 signature); null past the end or without a context.
  CspAlgorithm* nthAlgorithm(int kind, int index, ObjectArray& list);
  void countAlgorithms(const ObjectArray& list);

  CharBuilder m_providerName;
  CharBuilder m_keyContainerName;
  bool m_machineKeyset = false;
  MsCsp* m_csp = nullptr;
  CspAlgorithm* m_encryptAlgorithm = nullptr;
  CspAlgorithm* m_hashAlgorithm = nullptr;
  int m_numEncrypt = 0;
  int m_numHash = 0;
  int m_numKeyExchange = 0;
  int m_numSignature = 0;
};
