#pragma once
// CertRepository: the in-memory index of the certificates an object knows.
// Each certificate is kept once under its serial-issuer key
// ("<serial hex>:<issuer CN, or a DN values text>") and found by that key,
// by subject DN values text, as the issuer of another certificate (by its
// subject name, compared as x509_name_match.h does), by e-mail address and
// by subject key identifier. The object is its own lock; lookups hand out
// certificates borrowed from the repository.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"

class Certificate;
class HashMap;
class MultiString;

inline constexpr std::uint32_t kCertRepositoryTag = 0x66890AFFu;

class CertRepository : public CriticalSection {
 public:
  CertRepository() = default;
  CertRepository(const CertRepository&) = delete;
  CertRepository& operator=(const CertRepository&) = delete;
  ~CertRepository() override;

  // Creates whichever of the maps is missing (only with the lock).
  bool ensureHashMaps(LogSink& log);
  bool addCertificate_3(Certificate* cert, LogSink& log);
  static bool constructSerialIssuerHashKey(Certificate* cert, MultiString& subjectDnValues, MultiString& outKey,
                                           LogSink& log);
  // certsByKey lookups that retry a key beginning with "00" without it.
  Certificate* findByHashKey(const char* key);
  bool replaceCertForKey(const char* key, Certificate* cert);

  Certificate* crpFindBySubjectDN(const char* subjectDnValues, LogSink& log);
  // Among the certificates whose subject matches cert's issuer name, the
  // one x509PreferredIssuer chooses; null for a self-signed certificate.
  Certificate* certReposFindIssuer(Certificate* cert, LogSink& log);
  // Lower-cases the caller's text in place.
  Certificate* crpFindByEmailAddr(MultiString& email, LogSink& log);
  Certificate* crpFindBySubjectKeyId(const char* skiBase64, LogSink& log);
  // Either name may be null.
  Certificate* findCertB(const char* serial, const char* issuerCn, const char* issuerDn, LogSink& log);

  std::int32_t numCerts() const { return m_certKeys.size(); }
  Certificate* certAt(std::int32_t index, LogSink& log);
  // Locks this repository, then the other one per element.
  bool mergeFrom(CertRepository& other, LogSink& log);
  // Diagnostic dump of the keys.
  void certRepository(LogSink& log);

 private:
  bool mapsReady() const { return m_subjectDnToKey && m_emailToKey && m_certsByKey; }
  bool storeHolder(const char* key, Certificate* cert, LogSink& log);
  Certificate* findByExactKey(const char* key, LogSink& log);
  Certificate* findBySubjectLocked(const char* subjectDnValues, LogSink& log);
  Certificate* tryKeyAndZeroPrefixed(const char* serial, const char* name);

  std::uint32_t m_tag = kCertRepositoryTag;
  CharBuilderArray m_certKeys;
  // Holders of certificates whose key id entry went to a later copy.
  ObjectArray m_retired;
  HashMap* m_subjectDnToKey = nullptr;
  HashMap* m_emailToKey = nullptr;
  HashMap* m_certsByKey = nullptr;
  // Subject name comparison key -> the keys of the certificates so named.
  std::unordered_map<std::string, std::vector<std::string>> m_keysBySubjectName;
};
