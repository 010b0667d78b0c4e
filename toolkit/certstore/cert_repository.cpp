#include "toolkit/certstore/cert_repository.h"

#include <algorithm>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/distinguished_name.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pki/x509_chain_rules.h"
#include "toolkit/pki/x509_name_match.h"

namespace {

constexpr std::uint32_t kMapBuckets = 400;

// Holds the repository lock for one public operation.
class RepositoryLock {
 public:
  explicit RepositoryLock(CertRepository& repo) : m_repo(repo), m_held(repo.enter()) {}
  RepositoryLock(const RepositoryLock&) = delete;
  RepositoryLock& operator=(const RepositoryLock&) = delete;
  ~RepositoryLock() {
    if (m_held) m_repo.leave();
  }

 private:
  CertRepository& m_repo;
  bool m_held;
};

Certificate* certOfHolder(ObjectBase* value) {
  auto* holder = static_cast<CertHolder*>(value);
  if (!holder || !holder->isValidHolder()) return nullptr;
  NullLog quiet;
  return holder->getCertificate(quiet);
}

// The comparison key of the certificate's subject or issuer name.
bool nameKeyOf(Certificate* cert, bool subject, std::string& key) {
  ByteBuffer name;
  return cert && cert->x509() && cert->x509()->getNameDer(subject, name) &&
         x509NameKey(name.getData(), name.getSize(), key) && !key.empty();
}

bool subjectKeyIdKey(const char* skiBase64, CharBuilder& out) {
  out.clear();
  if (!out.append("SubjectKeyId:") || !out.append(skiBase64)) return false;
  out.trim();
  return true;
}

}  // namespace

CertRepository::~CertRepository() {
  delete m_subjectDnToKey;
  delete m_emailToKey;
  delete m_certsByKey;
  m_subjectDnToKey = m_emailToKey = m_certsByKey = nullptr;
  m_tag = 0;
  m_certKeys.deleteAllStrings();
  m_retired.deleteAll();
}

bool CertRepository::ensureHashMaps(LogSink& log) {
  for (HashMap** map : {&m_subjectDnToKey, &m_emailToKey, &m_certsByKey}) {
    if (*map) continue;
    *map = HashMap::create(kMapBuckets);
    if (!*map) {
      log.logError("Failed to create cert repository hash map.");
      return false;
    }
  }
  return true;
}

bool CertRepository::constructSerialIssuerHashKey(Certificate* cert, MultiString& subjectDnValues,
                                                  MultiString& outKey, LogSink& log) {
  LogContextGuard context(&log, "constructSerialIssuerHashKey");
  outKey.clear();
  if (!cert) return false;
  MultiString serial;
  if (!cert->getSerialNumber(serial, log)) {
    log.logError("Certificate has no serial number.");
    return false;
  }
  outKey.appendUtf8(serial.getUtf8());
  outKey.appendUtf8(":");
  MultiString part;
  NullLog quiet;
  if (cert->isSelfSigned(log)) {
    if (cert->getSubjectPart("CN", part, quiet) && !part.isEmpty()) {
      if (log.verbose()) log.logInfo("using subjectCN for self-issued certificate.");
      outKey.appendUtf8(part.getUtf8());
    } else {
      if (log.verbose()) log.logInfo("using issuerDN for self-issued certificate.");
      outKey.appendUtf8(subjectDnValues.getUtf8());
    }
    return true;
  }
  if (cert->getIssuerPart("CN", part, quiet) && !part.isEmpty()) {
    outKey.appendUtf8(part.getUtf8());
    return true;
  }
  if (!cert->getIssuerDnValues(part, log)) {
    log.logError("No Issuer DN.");
    return false;
  }
  if (log.verbose()) log.logInfo("using issuerDN because no issuerCN exists.");
  outKey.appendUtf8(part.getUtf8());
  return true;
}

Certificate* CertRepository::findByHashKey(const char* key) {
  if (!m_certsByKey || !key) return nullptr;
  if (ObjectBase* value = m_certsByKey->getStr(key)) return certOfHolder(value);
  if (key[0] == '0' && key[1] == '0') {
    if (ObjectBase* value = m_certsByKey->getStr(key + 2)) return certOfHolder(value);
  }
  return nullptr;
}

bool CertRepository::replaceCertForKey(const char* key, Certificate* cert) {
  if (!m_certsByKey || !key || !cert) return false;
  ObjectBase* value = m_certsByKey->getStr(key);
  if (!value && key[0] == '0' && key[1] == '0') value = m_certsByKey->getStr(key + 2);
  auto* holder = static_cast<CertHolder*>(value);
  if (!holder || !holder->isValidHolder()) return false;
  holder->setCertificate(cert);
  return true;
}

bool CertRepository::storeHolder(const char* key, Certificate* cert, LogSink& log) {
  CertHolder* holder = CertHolder::newFromCertificate(cert, log);
  if (!holder) return false;
  if (!m_certsByKey->put(key, holder)) {
    delete holder;
    return false;
  }
  return true;
}

bool CertRepository::addCertificate_3(Certificate* cert, LogSink& log) {
  RepositoryLock lock(*this);
  LogContextGuard context(&log, "addCertificate_3");
  if (!ensureHashMaps(log)) return false;
  if (!cert) {
    log.logError("no pcert!");
    return false;
  }
  MultiString subjectDn;
  if (!cert->getSubjectDnValues(subjectDn, log)) {
    log.logError("Failed to get subject DN");
    return false;
  }
  MultiString key;
  if (!constructSerialIssuerHashKey(cert, subjectDn, key, log) || key.isEmpty()) return false;
  const char* keyText = key.getUtf8();

  NullLog quiet;
  if (m_certsByKey->contains(keyText)) {
    if (Certificate* stored = findByHashKey(keyText)) {
      ByteBuffer storedKey;
      ByteBuffer newKey;
      stored->getPublicKeyDer(storedKey, quiet);
      cert->getPublicKeyDer(newKey, quiet);
      if (!storedKey.equals(newKey)) {
        // A second certificate under the same serial and issuer never
        // displaces the one that came first (perhaps from a trusted source).
        log.logError("Warning: Certificates found having the same issuer:serialNum but with a different public keys!");
        log.logData("hashKey", keyText);
        return true;
      }
      if (stored != cert && cert->hasInMemoryPrivateKey() && !stored->hasInMemoryPrivateKey()) {
        ByteBuffer keyDer;
        if (cert->getPrivateKeyDer(keyDer, quiet) && stored->setPrivateKeyDer(keyDer, quiet))
          log.logInfo("Adding the private key to the cached cert.");
        keyDer.secureClear();
      }
    }
  } else {
    if (log.verbose()) log.logData("certHashEntryB", keyText);
    if (!storeHolder(keyText, cert, log)) {
      log.logError("hashInsert-1 failed.");
      return false;
    }
  }

  CharBuilder ski;
  if (cert->getSubjectKeyId(ski, quiet) && ski.getSize() != 0) {
    CharBuilder skiKey;
    subjectKeyIdKey(ski.getString(), skiKey);
    if (log.verbose()) log.logDataSb("skiHashKey", skiKey);
    if (m_certsByKey->containsSb(skiKey)) {
      if (log.verbose()) log.logInfo("The cert hash map already contains this skiHashKey...");
      // The certificate handed out under this key may still be in use on
      // another thread: it lives on as long as the repository.
      Certificate* previous = certOfHolder(m_certsByKey->getStr(skiKey.getString()));
      if (previous && previous != cert) {
        CertHolder* kept = CertHolder::newFromCertificate(previous, quiet);
        if (kept && !m_retired.append(kept)) delete kept;
      }
      m_certsByKey->removeSb(skiKey);
    }
    if (!storeHolder(skiKey.getString(), cert, log)) {
      log.logError("hashInsert-2 failed.");
      return false;
    }
  }

  const char* dnText = subjectDn.getUtf8();
  if (!m_subjectDnToKey->contains(dnText) && !m_subjectDnToKey->putString(dnText, keyText)) {
    log.logError("hashInsert-3 failed.");
    return false;
  }
  if (!m_certKeys.appendString(keyText)) return false;

  std::string nameKey;
  if (nameKeyOf(cert, true, nameKey)) {
    std::vector<std::string>& named = m_keysBySubjectName[nameKey];
    if (std::find(named.begin(), named.end(), keyText) == named.end()) named.emplace_back(keyText);
  }

  MultiString email;
  if (cert->getEmailAddress(email, quiet) && !email.isEmpty()) {
    email.toLowerCase();
    const char* address = email.getUtf8();
    if (!m_emailToKey->contains(address) && !m_emailToKey->putString(address, keyText)) {
      log.logError("hashInsert-5a failed.");
      return false;
    }
  }
  return true;
}

Certificate* CertRepository::findByExactKey(const char* key, LogSink&) {
  if (!m_certsByKey || !key) return nullptr;
  return certOfHolder(m_certsByKey->getStr(key));
}

Certificate* CertRepository::findBySubjectLocked(const char* subjectDnValues, LogSink& log) {
  if (!subjectDnValues || !ensureHashMaps(log)) return nullptr;
  CharBuilder key;
  if (!m_subjectDnToKey->getString(subjectDnValues, key)) return nullptr;
  return findByExactKey(key.getString(), log);
}

Certificate* CertRepository::crpFindBySubjectDN(const char* subjectDnValues, LogSink& log) {
  RepositoryLock lock(*this);
  return findBySubjectLocked(subjectDnValues, log);
}

Certificate* CertRepository::certReposFindIssuer(Certificate* cert, LogSink& log) {
  RepositoryLock lock(*this);
  LogContextGuard context(&log, "certReposFindIssuer");
  if (!cert || !cert->x509()) return nullptr;
  NullLog quiet;
  if (cert->isSelfSigned(quiet)) return nullptr;
  std::string issuerKey;
  const auto named = nameKeyOf(cert, false, issuerKey) ? m_keysBySubjectName.find(issuerKey)
                                                       : m_keysBySubjectName.end();
  if (named == m_keysBySubjectName.end()) {
    if (log.verbose()) log.logError("Not found in the in-memory cert repository.");
    return nullptr;
  }
  std::vector<Certificate*> certs;
  std::vector<X509Cert*> candidates;
  for (const std::string& key : named->second) {
    Certificate* c = findByExactKey(key.c_str(), log);
    // The certificate itself (or a copy of it) is not its own issuer here.
    if (!c || c == cert || !c->x509() || c->x509()->der().equals(cert->x509()->der())) continue;
    certs.push_back(c);
    candidates.push_back(c->x509());
  }
  const std::int32_t best =
      x509PreferredIssuer(*cert->x509(), candidates.data(), static_cast<std::int32_t>(candidates.size()));
  if (best < 0) {
    if (log.verbose()) log.logError("Did not find issuer certificate.");
    return nullptr;
  }
  return certs[best];
}

Certificate* CertRepository::crpFindByEmailAddr(MultiString& email, LogSink& log) {
  RepositoryLock lock(*this);
  LogContextGuard context(&log, "crpFindByEmailAddr");
  email.toLowerCase();
  if (email.isEmpty() || !ensureHashMaps(log)) return nullptr;
  CharBuilder key;
  if (!m_emailToKey->getString(email.getUtf8(), key)) return nullptr;
  return findByExactKey(key.getString(), log);
}

Certificate* CertRepository::crpFindBySubjectKeyId(const char* skiBase64, LogSink& log) {
  RepositoryLock lock(*this);
  LogContextGuard context(&log, "crpFindBySubjectKeyId");
  if (!ensureHashMaps(log)) {
    log.logError("Failed to create hash maps.");
    return nullptr;
  }
  if (!skiBase64) return nullptr;
  CharBuilder key;
  subjectKeyIdKey(skiBase64, key);
  if (log.verbose()) log.logDataSb("findCertBySubjectKeyId", key);
  return findByExactKey(key.getString(), log);
}

Certificate* CertRepository::tryKeyAndZeroPrefixed(const char* serial, const char* name) {
  CharBuilder key;
  key.append(serial);
  key.append(":");
  key.append(name);
  if (Certificate* cert = findByHashKey(key.getString())) return cert;
  CharBuilder prefixed;
  prefixed.append("00");
  prefixed.appendSb(key);
  return findByHashKey(prefixed.getString());
}

Certificate* CertRepository::findCertB(const char* serial, const char* issuerCn, const char* issuerDn, LogSink& log) {
  RepositoryLock lock(*this);
  LogContextGuard context(&log, "findCertB");
  if (!ensureHashMaps(log)) {
    log.logError("Failed to create hash maps.");
    return nullptr;
  }
  if (!serial) return nullptr;
  if (issuerCn) {
    if (Certificate* cert = tryKeyAndZeroPrefixed(serial, issuerCn)) return cert;
  }
  if (!issuerDn) return nullptr;
  if (Certificate* cert = tryKeyAndZeroPrefixed(serial, issuerDn)) return cert;
  CharBuilder cn;
  NullLog quiet;
  if (!dnTextGetValue(issuerDn, "CN", cn, quiet)) return nullptr;
  cn.trim();
  log.logDataSb("sbCN", cn);
  return tryKeyAndZeroPrefixed(serial, cn.getString());
}

Certificate* CertRepository::certAt(std::int32_t index, LogSink&) {
  RepositoryLock lock(*this);
  const char* key = m_certKeys.stringAt(index);
  if (!key) return nullptr;
  return findByHashKey(key);
}

bool CertRepository::mergeFrom(CertRepository& other, LogSink& log) {
  RepositoryLock lock(*this);
  const std::int32_t n = other.numCerts();
  for (std::int32_t i = 0; i < n; ++i) {
    Certificate* cert = other.certAt(i, log);
    if (!addCertificate_3(cert, log)) return false;
  }
  return true;
}

void CertRepository::certRepository(LogSink& log) {
  LogContextGuard context(&log, "certRepository");
  if (m_certKeys.size() == 0) {
    log.logInfo("empty");
    return;
  }
  for (std::int32_t i = 0; i < m_certKeys.size(); ++i) {
    if (const char* key = m_certKeys.stringAt(i)) log.logData("cert", key);
  }
}
