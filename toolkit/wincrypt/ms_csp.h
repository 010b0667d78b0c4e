#pragma once
// CryptoAPI cryptographic service providers: the provider type of a name,
// acquiring contexts with their key-set fallbacks, the context object
// MsCsp with its key containers and algorithms, the certificate kept with
// a container's key, and the choice of a smart-card provider.
#include <cstdint>

#include "platform/ncrypt/win_advapi32_crypt.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"

class ByteBuffer;
class MsCertStore;
class ObjectArray;
class LogSink;

// One algorithm of a provider, as PP_ENUMALGS gives it.
class CspAlgorithm : public ObjectBase {
 public:
  CspAlgorithm() = default;
  CspAlgorithm(ALG_ID algId, int bitLen, const char* name);
  ~CspAlgorithm() override = default;

  CspAlgorithm* clone() const;
  ALG_ID getAlgId() const { return m_algId; }
  int getBitLen() const { return m_bitLen; }
  const char* getName() const { return m_name.getString(); }

  bool isSignature() const { return algClass() == 1; }
  bool isMessageEncrypt() const { return algClass() == 2; }
  bool isDataEncrypt() const { return algClass() == 3; }
  bool isEncrypt() const { return algClass() == 2 || algClass() == 3; }
  bool isHash() const { return algClass() == 4; }
  bool isKeyExchange() const { return algClass() == 5; }
  bool isTypeDss() const { return algType() == 1; }
  bool isTypeRsa() const { return algType() == 2; }
  bool isTypeBlock() const { return algType() == 3; }
  bool isTypeStream() const { return algType() == 4; }
  bool isTypeDh() const { return algType() == 5; }
  bool isTypeSecureChannel() const { return algType() == 6; }

  // Appends the algorithm's OID; false for an unknown hash or cipher (a
  // fallback OID is appended) and for signature and key-exchange
  // algorithms (nothing appended).
  bool getOid(CharBuilder& out) const;

 private:
  unsigned algClass() const { return (m_algId >> 13) & 7; }
  unsigned algType() const { return (m_algId >> 9) & 15; }

  ALG_ID m_algId = 0;
  int m_bitLen = 0;
  CharBuilder m_name;
};

class MsCsp : public NonCopyable {
 public:
  ~MsCsp() override;

  // Around an existing handle (taken over); null for a null handle.
  static MsCsp* create(HCRYPTPROV handle);
  static MsCsp* create(HCRYPTPROV handle, int providerType);

  HCRYPTPROV getHandle() const { return m_handle; }
  // The handle is forgotten and not released.
  HCRYPTPROV detachHandle();
  int getProviderType() const { return m_providerType; }
  const CharBuilder& getContainerName() const { return m_containerName; }
  const CharBuilder& getProviderName() const { return m_providerName; }
  bool isImplHardware() const { return m_implType == 1; }
  bool isImplSoftware() const { return m_implType == 2; }
  // "major.minor" of PP_VERSION.
  void versionText(CharBuilder& out) const;

  // Key containers.
  bool nthContainerName(int index, CharBuilder& out);
  int countContainers();
  bool hasContainer(const char* name);
  // Each returns the Windows error that ended the enumeration.
  DWORD listContainerNames(ObjectArray& out);
  DWORD listContainerNamesEx(ObjectArray& out);
  void logContainerNames(LogSink& log);

  // Algorithms.
  bool hasEncryptAlgorithm(const char* name, int bits);
  CspAlgorithm* findEncryptAlgorithm(const char* name);
  CspAlgorithm* firstEncryptAlgorithm();
  bool hasHashAlgorithm(const char* name, int bits);
  CspAlgorithm* findHashAlgorithm(const char* name);
  CspAlgorithm* defaultHashAlgorithm();
  void cspHashAlgorithms(LogSink& log);
  DWORD listAlgorithms(ObjectArray& out);

  // The DER of the certificate stored with the container's key (out
  // cleared first); the certificate layer wraps it in its holder.
  bool kcGetKpCertificate(bool exchangeKey, ByteBuffer& der, LogSink& log);
  // The provider's user certificate store (a card's); null when it has none.
  MsCertStore* getSmartCardCertStore(LogSink& log);

 private:
  explicit MsCsp(HCRYPTPROV handle);
  template <class Visit>
  DWORD enumContainers(DWORD firstFlags, DWORD nextFlags, Visit visit);
  template <class Visit>
  DWORD enumAlgorithms(Visit visit);
  // A copy of the first algorithm that passes the test, or null.
  template <class Test>
  CspAlgorithm* firstAlgorithm(Test test);

  HCRYPTPROV m_handle = 0;
  CharBuilder m_containerName;
  CharBuilder m_providerName;
  int m_providerType = 0;
  int m_implType = 4;
  int m_version = 0;
};

int providerTypeForName(const char* name);
MsCsp* acquireCSP(const char* providerName, const char* containerName, bool verifyContext, bool machineKeyset,
                  LogSink& log);
MsCsp* acquireCspAnyKeyset(const char* providerName, const char* containerName, bool verifyContext, LogSink& log);
MsCsp* acquireDefaultCSP(bool machineKeyset, bool verifyContext, LogSink& log);
bool listProviderNames(ObjectArray& out, LogSink& log);
bool chooseSmartcardCsp(const char* preferred, CharBuilder& chosen, LogSink& log);
