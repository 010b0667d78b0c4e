// The searches of MsCertStore: each visits the certificates in store order
// and answers the first that matches.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/wincrypt/ms_cert_store.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

namespace {

// The find type carries compare code 12 in the upper half of the word: 12 << 16 = 0xC0000.
// msFindIssuer passes it with the subject's context as the find parameter.
constexpr DWORD kFindIssuerOf = 0xC0000;  // CERT_FIND_ISSUER_OF

bool equalsNoCase(const std::string& a, const char* b) {
  CharBuilder text(a.c_str());
  return text.equalsNoCase(b);
}

bool containsNoCase(const std::string& a, const std::string& b) {
  CharBuilder text(a.c_str());
  return text.containsNoCase(b.c_str());
}

// Strips blanks at both ends and keeps those inside: for "  ab " begin is 2 and the last non-blank
// is at 3, so 3 - 2 + 1 keeps the two characters "ab". Null gives "". Text of blanks alone leaves
// early, because substr throws when it starts at npos.
std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  const char* blanks = " \t\r\n";
  const std::size_t begin = s.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(blanks) - begin + 1);
}

// Subject texts with the CN forms "CN=<name>," and "CN=\"<name>\",".
bool namesCommonName(const std::string& dnWithComma, const char* name) {
  // The caller appends a comma to the DN so that a CN in last place matches too. The comma also
  // keeps longer names out: "Ann" matches "CN=Ann," but not "CN=Anna,". Case counts.
  const std::string n = name ? name : "";
  return dnWithComma.find("CN=" + n + ",") != std::string::npos ||
         dnWithComma.find("CN=\"" + n + "\",") != std::string::npos;
}

// The result is a std::string, so it outlives the local MultiString. Reading runs on a NullLog,
// which keeps a walk over many certificates from filling the caller's log.
std::string subjectText(PCCERT_CONTEXT c) {
  NullLog quiet;
  MultiString text;
  getSubjectDnText(c, quiet, text);
  return text.getUtf8();
}

std::string issuerText(PCCERT_CONTEXT c) {
  NullLog quiet;
  MultiString text;
  getIssuerDnText(c, quiet, text);
  return text.getUtf8();
}

// A null string from the builder becomes "", because a std::string must not be built from null.
std::string serialText(PCCERT_CONTEXT c) {
  CharBuilder text;
  serialToHex(c, text);
  return text.getString() ? text.getString() : "";
}

std::string firstRfc822(PCCERT_CONTEXT c) {
  MultiString text;
  getFirstRfc822Name(c, text);
  return text.getUtf8();
}

// Extended key usage absent, or listing e-mail protection.
bool allowsSecureEmail(PCCERT_CONTEXT c) {
  // A usage extension that is present but does not decode sets hasEku without allowsEmail, so such
  // a certificate is refused for e-mail.
  bool hasEku = false, allowsEmail = false;
  getEmailProtectionUsage(c, hasEku, allowsEmail);
  return !hasEku || allowsEmail;
}

}  // namespace

MsCertificate* MsCertStore::findCertBySerialAndIssuerCN(const char* serialHex, const char* issuer, LogSink& log) {
  if (!m_store || !issuer) return nullptr;
  // An issuer that already holds "CN=" or "OU=" is taken for a distinguished name and compared as
  // a whole instead of by its CN.
  if (std::strstr(issuer, "CN=") || std::strstr(issuer, "OU=")) return findCertBySerialAndIssuerDN(serialHex, issuer, log);
  LogContextGuard context(&log, "findCertBySerialAndIssuerCN", log.verbose());
  // The unquoted form ends at a comma, which the test below also adds after the last part, so
  // "Root" does not match "CN=Root 2,". The quoted form ends at its own closing quote.
  const std::string a = std::string("CN=") + issuer + ",", b = std::string("CN=\"") + issuer + "\"";
  MsCertificate* found = firstWhere(
      [&](PCCERT_CONTEXT c) {
        // Serial numbers are unique only within one issuer, so a matching serial under another
        // issuer returns false and the walk goes on. Testing the serial first also spares the
        // issuer text of the other certificates.
        if (!serialHexMatches(serialText(c).c_str(), serialHex)) return false;
        if (log.verbose()) log.logInfo("Found certificate with matching serial number!");
        const std::string dn = issuerText(c) + ",";
        if (log.verbose()) log.logData("IssuerDN", dn.c_str());
        return dn.find(a) != std::string::npos || dn.find(b) != std::string::npos;
      },
      log);
  if (found && log.verbose()) log.logInfo("Found matching certificate.");
  return found;
}

MsCertificate* MsCertStore::findCertBySerialAndIssuerDN(const char* serialHex, const char* issuerDn, LogSink& log) {
  if (!m_store || !issuerDn) return nullptr;
  LogContextGuard context(&log, "findCertBySerialAndIssuerDN", log.verbose());
  // Blanks go at the ends only. The whole DN is then compared without regard to case, so the order
  // and spacing of its parts must agree with the text that getIssuerDnText gives.
  const std::string wanted = trimmed(issuerDn);
  MsCertificate* found = firstWhere(
      [&](PCCERT_CONTEXT c) {
        if (!serialHexMatches(serialText(c).c_str(), serialHex)) return false;
        if (log.verbose()) log.logInfo("Found certificate with matching serial number!");
        const std::string dn = issuerText(c);
        if (log.verbose()) log.logData("IssuerDN", dn.c_str());
        return equalsNoCase(dn, wanted.c_str());
      },
      log);
  if (found && log.verbose()) log.logInfo("Found matching certificate.");
  return found;
}

// Stricter than serialHexMatches: case is ignored, but a leading "00" must be given, so "AB12"
// does not find a certificate whose serial text is "00ab12".
MsCertificate* MsCertStore::findCertBySerialHex(const char* serialHex) {
  if (!serialHex) return nullptr;
  NullLog quiet;
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        return equalsNoCase(serialText(c), serialHex);
      },
      quiet);
}

MsCertificate* MsCertStore::findCertBySubjectUniqueId(const std::uint8_t* bytes, std::uint32_t length) {
  // An empty id is refused because a certificate without a subject unique id has cbData 0 and
  // would match it.
  if (!bytes || length == 0) return nullptr;
  NullLog quiet;
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        const CERT_INFO* info = c->pCertInfo;
        // Comparing the lengths first keeps memcmp within both buffers.
        return info && info->SubjectUniqueId.cbData == length &&
               std::memcmp(info->SubjectUniqueId.pbData, bytes, length) == 0;
      },
      quiet);
}

MsCertificate* MsCertStore::findCertBySha1Thumbprint(const char* hex, LogSink& log) {
  if (!m_store || !hex) return nullptr;
  LogContextGuard context(&log, "findCertBySha1Thumbprint");
  std::string wanted;
  // Spaces between byte pairs are dropped, so "0A 1B" becomes "0A1B". Other separators stay in and
  // prevent a match.
  for (char ch : trimmed(hex))
    if (ch != ' ') wanted += ch;
  // An odd number of digits is read as a lost leading zero: "A1B" becomes "0A1B".
  if (wanted.size() % 2) wanted.insert(wanted.begin(), '0');
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        // A SHA-1 hash needs 20 of these bytes. The call sets size to the number written, and that
        // many go into the hex text. A certificate whose hash cannot be read is passed over.
        BYTE hash[64];
        DWORD size = sizeof hash;
        if (!MsCryptoApi::CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &size, log)) return false;
        CharBuilder thumb;
        ByteBuffer::encodeHex(hash, size, false, thumb);
        if (log.verbose()) {
          log.logData("subjectDN", subjectText(c).c_str());
          log.logDataSb("thumbprint", thumb);
        }
        return thumb.equalsNoCase(wanted.c_str());
      },
      log);
}

MsCertificate* MsCertStore::findCertByKeyContainer(const char* containerName) {
  if (!containerName) return nullptr;
  NullLog quiet;
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        CharBuilder name;
        return getKeyContainerName(c, name, quiet) && std::strcmp(name.getString() ? name.getString() : "",
                                                                   containerName) == 0;
      },
      quiet);
}

// Looks for the part as a piece of the subject text. expiredOnly chooses between two separate
// groups, certificates inside their validity period and those outside it, so a caller who wants
// both has to search twice.
MsCertificate* MsCertStore::findCertBySubjectPart(const char* part, const char* value, bool expiredOnly,
                                                 bool secureEmailOnly, LogSink& log) {
  if (!part) part = "CN";
  if (!m_store) {
    log.logError("No certificate store opened.");
    return nullptr;
  }
  if (!value) return nullptr;
  const std::string p = part, v = value;
  // Part "O" with value "Example" gives the patterns O=Example, and O="Example", where the quoted
  // one serves values that Windows puts in quotes, such as names with a comma. For "DN" the value
  // itself is the pattern, so a fragment of the subject is enough.
  const std::string a = p == "DN" ? v : p + "=" + v + ",";
  const std::string b = p + "=\"" + v + "\",";
  // Only the e-mail part is compared without regard to case.
  const bool noCase = p == "E";
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        // A certificate that is not yet valid is outside its validity too, so it falls into the
        // expired group.
        if (isOutsideValidity(c) != expiredOnly) return false;
        std::string dn = subjectText(c);
        // A joined serial number would stand between the value and its comma. "CN=Ann +
        // SERIALNUMBER=5" is cut to "CN=Ann", and the comma added next lets "CN=Ann," match. Text
        // after the cut takes no part in the comparison.
        const std::size_t cut = dn.find(" + SERIALNUMBER=");
        if (cut != std::string::npos) dn.erase(cut);
        dn += ",";
        const bool matches = noCase ? containsNoCase(dn, a) || containsNoCase(dn, b)
                                    : dn.find(a) != std::string::npos || dn.find(b) != std::string::npos;
        if (!matches) return false;
        if (secureEmailOnly && !allowsSecureEmail(c)) {
          if (log.verbose()) log.logInfo("Skipping because cert is not for secure email...");
          return false;
        }
        return true;
      },
      log);
}

// The first search covers the whole store, so a currently valid certificate wins even when an
// expired one stands before it.
MsCertificate* MsCertStore::findCertBySubjectPartAnyExpiry(const char* part, const char* value, LogSink& log) {
  if (MsCertificate* c = findCertBySubjectPart(part, value, false, false, log)) return c;
  return findCertBySubjectPart(part, value, true, false, log);
}

MsCertificate* MsCertStore::findCertByCommonName(const char* value, LogSink& log) {
  {
    // The block ends this log context before the one for expired certificates opens.
    LogContextGuard context(&log, "NonExpiredCerts");
    if (MsCertificate* c = findCertBySubjectPart("CN", value, false, false, log)) return c;
  }
  LogContextGuard context(&log, "ExpiredCerts");
  return findCertBySubjectPart("CN", value, true, false, log);
}

MsCertificate* MsCertStore::findCertByOrganization(const char* value, LogSink& log) {
  return findCertBySubjectPartAnyExpiry("O", value, log);
}

// Makes up to four walks. A valid certificate that has the address only as an alternative name is
// preferred to an expired one that has it in the subject.
MsCertificate* MsCertStore::findCertByEmail(const char* value, LogSink& log) {
  for (bool expired : {false, true}) {
    if (MsCertificate* c = findCertBySubjectPart("E", value, expired, false, log)) return c;
    if (MsCertificate* c = findCertByRfc822Name(value, expired, false, log)) return c;
  }
  return nullptr;
}

MsCertificate* MsCertStore::findCertBySubjectAnyPart(const char* value, LogSink& log) {
  if (!m_store) return nullptr;
  if (MsCertificate* c = findCertByCommonName(value, log)) return c;
  if (MsCertificate* c = findCertByEmail(value, log)) return c;
  if (MsCertificate* c = findCertByOrganization(value, log)) return c;
  // Here expiry is the outer loop: all four parts are tried on valid certificates before an
  // expired one is accepted, whereas the searches above finish both groups for one kind of name
  // before the next.
  for (bool expired : {false, true})
    for (const char* part : {"OU", "L", "ST", "C"})
      if (MsCertificate* c = findCertBySubjectPart(part, value, expired, false, log)) return c;
  return nullptr;
}

MsCertificate* MsCertStore::findCertByRfc822Name(const char* address, bool expiredOnly, bool secureEmailOnly,
                                                LogSink& log) {
  if (!m_store) return nullptr;
  LogContextGuard context(&log, "findCertByRfc822Name");
  if (!address) return nullptr;
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        if (isOutsideValidity(c) != expiredOnly) return false;
        // Only the certificate's first RFC 822 name counts, and only that side is trimmed, so the
        // address must come without surrounding blanks.
        if (!equalsNoCase(trimmed(firstRfc822(c).c_str()), address)) return false;
        return !secureEmailOnly || allowsSecureEmail(c);
      },
      log);
}

MsCertificate* MsCertStore::findCertForSecureEmail(const char* address, LogSink& log) {
  LogContextGuard context(&log, "findCertForSecureEmail");
  // Usage outranks expiry: an expired certificate that allows secure e-mail is returned before a
  // valid one that does not.
  for (bool secureOnly : {true, false}) {
    for (bool expired : {false, true}) {
      if (MsCertificate* c = findCertBySubjectPart("E", address, expired, secureOnly, log)) return c;
      if (MsCertificate* c = findCertByRfc822Name(address, expired, secureOnly, log)) return c;
    }
  }
  return nullptr;
}

// The index counts from 0 over certificates that name an address and allow e-mail. With five of
// them, index 2 leaves count at 2, while index 9 answers null and leaves count at the total, 5.
MsCertificate* MsCertStore::secureEmailCertAt(std::int32_t index, std::int32_t& count, LogSink& log) {
  count = 0;
  if (!m_store) {
    log.logError("No certificate store opened.");
    return nullptr;
  }
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        const std::string dn = subjectText(c) + ",";
        // "E=" has to begin a part, after a blank or at the very start, so that a longer key
        // ending in E is not mistaken for it.
        const bool namesAddress = dn.find(" E=") != std::string::npos || dn.rfind("E=", 0) == 0 ||
                                  trimmed(firstRfc822(c).c_str()).find('@') != std::string::npos;
        if (!namesAddress || !allowsSecureEmail(c)) return false;
        if (count == index) return true;
        ++count;
        return false;
      },
      log);
}

MsCertificate* MsCertStore::findCertBySubjectKeyId(const char* keyIdBase64, bool preferSelfSigned, LogSink& log) {
  LogContextGuard context(&log, "findCertBySubjectKeyId");
  if (!m_store) {
    log.logError("No certificate store opened.");
    return nullptr;
  }
  ByteBuffer wanted;
  // An empty identifier is refused, since certificates without the extension yield an empty one as
  // well.
  if (!keyIdBase64 || !wanted.appendEncoded(keyIdBase64, "base64") || wanted.getSize() == 0) return nullptr;
  PCCERT_CONTEXT candidate = nullptr;
  MsCertificate* found = firstWhere(
      [&](PCCERT_CONTEXT c) {
        ByteBuffer ski, aki;
        getKeyIdentifiers(c, ski, aki);
        if (!ski.equals(wanted)) return false;
        // Equal subject and authority key identifiers stand for self-signed here. A certificate
        // without an authority key identifier therefore becomes only a candidate.
        if (!preferSelfSigned || aki.equals(ski)) return true;
        // The first other match is kept as a fallback. The duplicate holds its own reference,
        // which keeps the context alive after the walk has moved on.
        if (!candidate) candidate = MsCryptoApi::CertDuplicateCertificateContext(c, log);
        return false;
      },
      log);
  if (found) {
    // A self-signed match makes the fallback needless, and its extra reference must be released.
    if (candidate) MsCryptoApi::CertFreeCertificateContext(candidate, log);
    return found;
  }
  // The fallback's reference passes to the new object.
  return wrap(candidate, log);
}

MsCertificate* MsCertStore::findCertByCnAndKeyId(const char* commonName, const ByteBuffer& keyId,
                                                bool allowSelfIssued, LogSink& log) {
  LogContextGuard context(&log, "findCertByCnAndKeyId");
  if (!m_store) {
    log.logError("No certificate store opened.");
    return nullptr;
  }
  if (!commonName) return nullptr;
  return firstWhere(
      [&](PCCERT_CONTEXT c) {
        const std::string subject = subjectText(c);
        if (!namesCommonName(subject + ",", commonName)) return false;
        ByteBuffer ski, aki;
        getKeyIdentifiers(c, ski, aki);
        if (!ski.equals(keyId)) {
          if (log.verbose()) log.logInfo("Skipping because subject key identifier does not match.");
          return false;
        }
        // Self-issued is judged by name alone: issuer and subject texts must be identical, case
        // included.
        if (!allowSelfIssued && issuerText(c) == subject) {
          if (log.verbose()) log.logInfo("Skipping because cert is self-issued.");
          return false;
        }
        return true;
      },
      log);
}

MsCertificate* MsCertStore::msFindIssuer(MsCertificate& subject, LogSink& log) {
  LogContextGuard context(&log, "msFindIssuer");
  if (!m_store || !subject.getCertContext()) return nullptr;
  // No previous context is given, so the search starts at the beginning of the store and yields
  // its first hit.
  PCCERT_CONTEXT found = MsCryptoApi::CertFindCertificateInStore(
      m_store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, kFindIssuerOf, subject.getCertContext(), nullptr, log);
  return wrap(found, log);
}

PCCERT_CONTEXT MsCertStore::getSubjectCertContext(CERT_INFO* certId) {
  NullLog quiet;
  if (!m_store || !certId) return nullptr;
  return MsCryptoApi::CertGetSubjectCertificateFromStore(m_store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certId,
                                                         quiet);
}

MsCertificate* MsCertStore::getSubjectCertificate(CERT_INFO* certId) {
  NullLog quiet;
  // The found context goes straight into the object, so callers of this form have no bare context
  // to release.
  return wrap(getSubjectCertContext(certId), quiet);
}
