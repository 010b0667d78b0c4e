// The searches of MsCertStore: each visits the certificates in store order
// and answers the first that matches.
#include <cctype>
#include <cstring>
#include <string>

#include "toolkit/certstore/windows/ms_cert_store.h"
#include "toolkit/certstore/windows/ms_certificate.h"
#include "toolkit/certstore/windows/ms_crypto_api.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"

namespace {

bool equalsNoCase(const std::string& a, const char* b) {
  CharBuilder text(a.c_str());
  return text.equalsNoCase(b);
}

bool containsNoCase(const std::string& a, const std::string& b) {
  CharBuilder text(a.c_str());
  return text.containsNoCase(b.c_str());
}

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  const char* blanks = " \t\r\n";
  const std::size_t begin = s.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(blanks) - begin + 1);
}

std::string hexOf(const BYTE* p, std::size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += {kDigits[p[i] >> 4], kDigits[p[i] & 15]};
  return out;
}

// Subject texts with the CN forms "CN=<name>," and "CN=\"<name>\",".
bool namesCommonName(const std::string& dnWithComma, const char* name) {
  const std::string n = name ? name : "";
  return dnWithComma.find("CN=" + n + ",") != std::string::npos ||
         dnWithComma.find("CN=\"" + n + "\",") != std::string::npos;
}

// Extended key usage absent, or listing e-mail protection.
bool allowsSecureEmail(MsCertContextReader& reader, PCCERT_CONTEXT c) {
  bool hasEku = false, allowsEmail = false;
  reader.emailProtectionUsage(c, hasEku, allowsEmail);
  return !hasEku || allowsEmail;
}

}  // namespace

PCCERT_CONTEXT MsCertStore::findCertBySerialAndIssuerCN(const char* serialHex, const char* issuer, LogSink& log) {
  if (!m_store || !issuer) return nullptr;
  if (std::strstr(issuer, "CN=") || std::strstr(issuer, "OU=")) return findCertBySerialAndIssuerDN(serialHex, issuer, log);
  MsCertContextReader* reader = msCertContextReader();
  if (!reader) return nullptr;
  LogContextGuard context(&log, "findCertBySerialAndIssuerCN", log.verbose());
  const std::string a = std::string("CN=") + issuer + ",", b = std::string("CN=\"") + issuer + "\"";
  PCCERT_CONTEXT found = firstWhere(
      [&](PCCERT_CONTEXT c) {
        std::string serial, dn;
        if (!reader->serialText(c, serial) || !serialHexMatches(serial.c_str(), serialHex)) return false;
        if (log.verbose()) log.logInfo("Found certificate with matching serial number!");
        reader->issuerDnText(c, dn);
        dn += ",";
        if (log.verbose()) log.logData("IssuerDN", dn.c_str());
        return dn.find(a) != std::string::npos || dn.find(b) != std::string::npos;
      },
      log);
  if (found && log.verbose()) log.logInfo("Found matching certificate.");
  return found;
}

PCCERT_CONTEXT MsCertStore::findCertBySerialAndIssuerDN(const char* serialHex, const char* issuerDn, LogSink& log) {
  MsCertContextReader* reader = msCertContextReader();
  if (!m_store || !issuerDn || !reader) return nullptr;
  LogContextGuard context(&log, "findCertBySerialAndIssuerDN", log.verbose());
  const std::string wanted = trimmed(issuerDn);
  PCCERT_CONTEXT found = firstWhere(
      [&](PCCERT_CONTEXT c) {
        std::string serial, dn;
        if (!reader->serialText(c, serial) || !serialHexMatches(serial.c_str(), serialHex)) return false;
        if (log.verbose()) log.logInfo("Found certificate with matching serial number!");
        reader->issuerDnText(c, dn);
        if (log.verbose()) log.logData("IssuerDN", dn.c_str());
        return equalsNoCase(dn, wanted.c_str());
      },
      log);
  if (found && log.verbose()) log.logInfo("Found matching certificate.");
  return found;
}

PCCERT_CONTEXT MsCertStore::findCertBySerialHex(const char* serialHex) {
  MsCertContextReader* reader = msCertContextReader();
  if (!reader || !serialHex) return nullptr;
  NullLog quiet;
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        std::string serial;
        return reader->serialText(c, serial) && equalsNoCase(serial, serialHex);
      },
      quiet);
}

PCCERT_CONTEXT MsCertStore::findCertBySubjectUniqueId(const std::uint8_t* bytes, std::uint32_t length) {
  MsCertContextReader* reader = msCertContextReader();
  if (!reader || !bytes || length == 0) return nullptr;
  NullLog quiet;
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        std::vector<std::uint8_t> id;
        return reader->subjectUniqueId(c, id) && id.size() == length && std::memcmp(id.data(), bytes, length) == 0;
      },
      quiet);
}

PCCERT_CONTEXT MsCertStore::findCertBySha1Thumbprint(const char* hex, LogSink& log) {
  if (!m_store || !hex) return nullptr;
  LogContextGuard context(&log, "findCertBySha1Thumbprint");
  std::string wanted;
  for (char ch : trimmed(hex))
    if (ch != ' ') wanted += ch;
  if (wanted.size() % 2) wanted.insert(wanted.begin(), '0');
  MsCertContextReader* reader = msCertContextReader();
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        BYTE hash[64];
        DWORD size = sizeof hash;
        if (!MsCryptoApi::CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &size, log)) return false;
        const std::string thumb = hexOf(hash, size);
        if (log.verbose()) {
          std::string subject;
          if (reader) reader->subjectDnText(c, subject);
          log.logData("subjectDN", subject.c_str());
          log.logData("thumbprint", thumb.c_str());
        }
        return equalsNoCase(thumb, wanted.c_str());
      },
      log);
}

PCCERT_CONTEXT MsCertStore::findCertBySubjectPart(const char* part, const char* value, bool expiredOnly,
                                                 bool secureEmailOnly, LogSink& log) {
  if (!part) part = "CN";
  if (!m_store) {
    log.logError("No certificate store opened.");
    return nullptr;
  }
  MsCertContextReader* reader = msCertContextReader();
  if (!reader || !value) return nullptr;
  const std::string p = part, v = value;
  const std::string a = p == "DN" ? v : p + "=" + v + ",";
  const std::string b = p + "=\"" + v + "\",";
  const bool noCase = p == "E";
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        if (reader->isOutsideValidity(c) != expiredOnly) return false;
        std::string dn;
        reader->subjectDnText(c, dn);
        const std::size_t cut = dn.find(" + SERIALNUMBER=");
        if (cut != std::string::npos) dn.erase(cut);
        dn += ",";
        const bool matches = noCase ? containsNoCase(dn, a) || containsNoCase(dn, b)
                                    : dn.find(a) != std::string::npos || dn.find(b) != std::string::npos;
        if (!matches) return false;
        if (secureEmailOnly && !allowsSecureEmail(*reader, c)) {
          if (log.verbose()) log.logInfo("Skipping because cert is not for secure email...");
          return false;
        }
        return true;
      },
      log);
}

PCCERT_CONTEXT MsCertStore::findCertBySubjectPartAnyExpiry(const char* part, const char* value, LogSink& log) {
  if (PCCERT_CONTEXT c = findCertBySubjectPart(part, value, false, false, log)) return c;
  return findCertBySubjectPart(part, value, true, false, log);
}

PCCERT_CONTEXT MsCertStore::findCertByCommonName(const char* value, LogSink& log) {
  {
    LogContextGuard context(&log, "NonExpiredCerts");
    if (PCCERT_CONTEXT c = findCertBySubjectPart("CN", value, false, false, log)) return c;
  }
  LogContextGuard context(&log, "ExpiredCerts");
  return findCertBySubjectPart("CN", value, true, false, log);
}

PCCERT_CONTEXT MsCertStore::findCertByOrganization(const char* value, LogSink& log) {
  return findCertBySubjectPartAnyExpiry("O", value, log);
}

PCCERT_CONTEXT MsCertStore::findCertByEmail(const char* value, LogSink& log) {
  for (bool expired : {false, true}) {
    if (PCCERT_CONTEXT c = findCertBySubjectPart("E", value, expired, false, log)) return c;
    if (PCCERT_CONTEXT c = findCertByRfc822Name(value, expired, false, log)) return c;
  }
  return nullptr;
}

PCCERT_CONTEXT MsCertStore::findCertBySubjectAnyPart(const char* value, LogSink& log) {
  if (!m_store) return nullptr;
  if (PCCERT_CONTEXT c = findCertByCommonName(value, log)) return c;
  if (PCCERT_CONTEXT c = findCertByEmail(value, log)) return c;
  if (PCCERT_CONTEXT c = findCertByOrganization(value, log)) return c;
  for (bool expired : {false, true})
    for (const char* part : {"OU", "L", "ST", "C"})
      if (PCCERT_CONTEXT c = findCertBySubjectPart(part, value, expired, false, log)) return c;
  return nullptr;
}

PCCERT_CONTEXT MsCertStore::findCertByRfc822Name(const char* address, bool expiredOnly, bool secureEmailOnly,
                                                LogSink& log) {
  if (!m_store) return nullptr;
  LogContextGuard context(&log, "findCertByRfc822Name");
  MsCertContextReader* reader = msCertContextReader();
  if (!reader || !address) return nullptr;
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        if (reader->isOutsideValidity(c) != expiredOnly) return false;
        std::string name;
        if (!reader->firstRfc822Name(c, name) || !equalsNoCase(trimmed(name.c_str()), address)) return false;
        return !secureEmailOnly || allowsSecureEmail(*reader, c);
      },
      log);
}

PCCERT_CONTEXT MsCertStore::findCertForSecureEmail(const char* address, LogSink& log) {
  LogContextGuard context(&log, "findCertForSecureEmail");
  for (bool secureOnly : {true, false}) {
    for (bool expired : {false, true}) {
      if (PCCERT_CONTEXT c = findCertBySubjectPart("E", address, expired, secureOnly, log)) return c;
      if (PCCERT_CONTEXT c = findCertByRfc822Name(address, expired, secureOnly, log)) return c;
    }
  }
  return nullptr;
}

PCCERT_CONTEXT MsCertStore::secureEmailCertAt(std::int32_t index, std::int32_t& count, LogSink& log) {
  count = 0;
  if (!m_store) {
    log.logError("No certificate store opened.");
    return nullptr;
  }
  MsCertContextReader* reader = msCertContextReader();
  if (!reader) return nullptr;
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        std::string dn, name;
        reader->subjectDnText(c, dn);
        dn += ",";
        const bool namesAddress = dn.find(" E=") != std::string::npos || dn.rfind("E=", 0) == 0 ||
                                  (reader->firstRfc822Name(c, name) && trimmed(name.c_str()).find('@') != std::string::npos);
        if (!namesAddress || !allowsSecureEmail(*reader, c)) return false;
        if (count == index) return true;
        ++count;
        return false;
      },
      log);
}

PCCERT_CONTEXT MsCertStore::findCertBySubjectKeyId(const char* keyIdBase64, bool preferSelfSigned, LogSink& log) {
  LogContextGuard context(&log, "findCertBySubjectKeyId");
  if (!m_store) {
    log.logError("No certificate store opened.");
    return nullptr;
  }
  MsCertContextReader* reader = msCertContextReader();
  ByteBuffer decoded;
  if (!reader || !keyIdBase64 || !decoded.appendEncoded(keyIdBase64, "base64")) return nullptr;
  const std::vector<std::uint8_t> wanted(decoded.getData(), decoded.getData() + decoded.getSize());
  PCCERT_CONTEXT candidate = nullptr;
  PCCERT_CONTEXT found = firstWhere(
      [&](PCCERT_CONTEXT c) {
        std::vector<std::uint8_t> ski, aki;
        reader->keyIdentifiers(c, ski, aki);
        if (ski.empty() || ski != wanted) return false;
        if (!preferSelfSigned || aki == ski) return true;
        if (!candidate) candidate = MsCryptoApi::CertDuplicateCertificateContext(c, log);
        return false;
      },
      log);
  if (found) {
    if (candidate) MsCryptoApi::CertFreeCertificateContext(candidate, log);
    return found;
  }
  return candidate;
}

PCCERT_CONTEXT MsCertStore::findCertByCnAndKeyId(const char* commonName, const std::vector<std::uint8_t>& keyId,
                                                bool allowSelfIssued, LogSink& log) {
  LogContextGuard context(&log, "findCertByCnAndKeyId");
  if (!m_store) {
    log.logError("No certificate store opened.");
    return nullptr;
  }
  MsCertContextReader* reader = msCertContextReader();
  if (!reader || !commonName) return nullptr;
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        std::string subject;
        reader->subjectDnText(c, subject);
        if (!namesCommonName(subject + ",", commonName)) return false;
        std::vector<std::uint8_t> ski, aki;
        reader->keyIdentifiers(c, ski, aki);
        if (ski != keyId) {
          if (log.verbose()) log.logInfo("Skipping because subject key identifier does not match.");
          return false;
        }
        std::string issuer;
        reader->issuerDnText(c, issuer);
        if (!allowSelfIssued && issuer == subject) {
          if (log.verbose()) log.logInfo("Skipping because cert is self-issued.");
          return false;
        }
        return true;
      },
      log);
}
