// The read-only properties of the certificate a CertImpl holds. Each holds
// the object's lock and opens a context named after itself; without a
// certificate it logs "No certificate" and gives its empty answer.
#include <cstring>

#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_time_impl.h"
#include "toolkit/pki/certificate.h"

namespace {

constexpr const char* kNoCertificate = "No certificate";

bool appendDigest(const ByteBuffer& data, const char* hashAlg, const char* encoding, MultiString& out,
                  LogSink& log) {
  const int id = Hasher::idFromName(hashAlg ? hashAlg : "");
  ByteBuffer digest;
  if (id <= 0 || !Hasher::hashBytes(data.getData(), data.getSize(), id, digest)) {
    log.logError("Unsupported hash algorithm.");
    return false;
  }
  CharBuilder text;
  return ByteBuffer::encodeBytes(encoding ? encoding : "", digest.getData(), digest.getSize(), text) &&
         out.appendUtf8(text.getString());
}

}  // namespace

template <typename Ask>
bool CertImpl::askCert(const char* method, bool fallback, Ask ask) {
  ImplPublicCall call(*this, method);
  Certificate* cert = getCertificate();
  if (!cert) {
    call.log().logError(kNoCertificate);
    return fallback;
  }
  return ask(*cert, call.log());
}

template <typename Fill>
void CertImpl::fillText(const char* method, MultiString& out, Fill fill) {
  out.clear();
  askCert(method, false, [&](Certificate& cert, LogSink& log) {
    if (!fill(cert, log)) out.clear();
    return true;
  });
}

// ---- Names

void CertImpl::SubjectDN(MultiString& out) {
  fillText("SubjectDN", out, [&](Certificate& c, LogSink& log) { return c.getSubjectDN(out, log); });
}

void CertImpl::IssuerDN(MultiString& out) {
  fillText("IssuerDN", out, [&](Certificate& c, LogSink& log) { return c.getIssuerDN(out, log); });
}

void CertImpl::SubjectDnRv(MultiString& out) {
  fillText("SubjectDnRv", out, [&](Certificate& c, LogSink& log) { return c.getDN(true, true, true, 0, out, log); });
}

void CertImpl::IssuerDnRv(MultiString& out) {
  fillText("IssuerDnRv", out, [&](Certificate& c, LogSink& log) { return c.getDN(true, false, true, 0, out, log); });
}

void CertImpl::namePart(const char* method, bool subject, const char* part, MultiString& out) {
  fillText(method, out, [&](Certificate& c, LogSink& log) {
    return subject ? c.getSubjectPart(part, out, log) : c.getIssuerPart(part, out, log);
  });
}

void CertImpl::SubjectCN(MultiString& out) { namePart("SubjectCN", true, "CN", out); }
void CertImpl::SubjectC(MultiString& out) { namePart("SubjectC", true, "C", out); }
void CertImpl::SubjectS(MultiString& out) { namePart("SubjectS", true, "S", out); }
void CertImpl::SubjectL(MultiString& out) { namePart("SubjectL", true, "L", out); }
void CertImpl::SubjectO(MultiString& out) { namePart("SubjectO", true, "O", out); }
void CertImpl::SubjectOU(MultiString& out) { namePart("SubjectOU", true, "OU", out); }
void CertImpl::SubjectE(MultiString& out) { namePart("SubjectE", true, "E", out); }
void CertImpl::IssuerCN(MultiString& out) { namePart("IssuerCN", false, "CN", out); }
void CertImpl::IssuerC(MultiString& out) { namePart("IssuerC", false, "C", out); }
void CertImpl::IssuerS(MultiString& out) { namePart("IssuerS", false, "S", out); }
void CertImpl::IssuerL(MultiString& out) { namePart("IssuerL", false, "L", out); }
void CertImpl::IssuerO(MultiString& out) { namePart("IssuerO", false, "O", out); }
void CertImpl::IssuerOU(MultiString& out) { namePart("IssuerOU", false, "OU", out); }
void CertImpl::IssuerE(MultiString& out) { namePart("IssuerE", false, "E", out); }

bool CertImpl::dnText(bool subject, bool emailStyle, bool reversed, MultiString& out, LogSink& log) {
  LockGuard lock(this);
  out.clear();
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError(kNoCertificate);
    return false;
  }
  return cert->getDN(reversed, subject, true, emailStyle ? 1 : 0, out, log);
}

bool CertImpl::issuerDnText(bool emailStyle, bool reversed, MultiString& out, LogSink& log) {
  return dnText(false, emailStyle, reversed, out, log);
}

bool CertImpl::subjectDnText(bool emailStyle, bool reversed, MultiString& out, LogSink& log) {
  return dnText(true, emailStyle, reversed, out, log);
}

// ---- Numbers, fingerprints and extensions

void CertImpl::SerialNumber(MultiString& out) {
  fillText("SerialNumber", out, [&](Certificate& c, LogSink& log) { return c.getSerialNumber(out, log); });
}

void CertImpl::SerialDecimal(MultiString& out) {
  fillText("SerialDecimal", out, [&](Certificate& c, LogSink& log) { return c.getSerialDecimal(out, log); });
}

void CertImpl::Sha1Thumbprint(MultiString& out) {
  fillText("Sha1Thumbprint", out, [&](Certificate& c, LogSink&) {
    ByteBuffer digest;
    CharBuilder hex;
    return c.getSha1Thumbprint(digest) && digest.getSize() == 20 &&
           ByteBuffer::encodeHex(digest.getData(), digest.getSize(), false, hex) && out.appendUtf8(hex.getString());
  });
}

void CertImpl::SubjectKeyId(MultiString& out) {
  fillText("SubjectKeyId", out, [&](Certificate& c, LogSink& log) {
    CharBuilder id;
    return c.getSubjectKeyId(id, log) && out.appendUtf8(id.getString());
  });
}

void CertImpl::AuthorityKeyId(MultiString& out) {
  fillText("AuthorityKeyId", out, [&](Certificate& c, LogSink& log) {
    ByteBuffer id;
    CharBuilder text;
    return c.getAuthorityKeyId(id, &text, log) && out.appendUtf8(text.getString());
  });
}

void CertImpl::Rfc822Name(MultiString& out) {
  fillText("Rfc822Name", out, [&](Certificate& c, LogSink& log) { return c.getRfc822Name(out, log); });
}

void CertImpl::OcspUrl(MultiString& out) {
  fillText("OcspUrl", out, [&](Certificate& c, LogSink& log) {
    CharBuilder url;
    return c.getOcspUrl(url, log) && out.appendUtf8(url.getString());
  });
}

bool CertImpl::GetExtensionAsXml(const char* oid, MultiString& out) {
  out.clear();
  ImplPublicCall call(*this, "GetExtensionAsXml");
  call.log().logData("oid", oid);
  Certificate* cert = getCertificate();
  if (!cert) {
    call.log().logError(kNoCertificate);
    return call.result(false);
  }
  CharBuilder xml;
  return call.result(oid && cert->getExtensionXml(oid, xml, call.log()) && out.appendUtf8(xml.getString()));
}

bool CertImpl::GetSpkiFingerprint(const char* hashAlg, const char* encoding, MultiString& out) {
  out.clear();
  ImplPublicCall call(*this, "GetSpkiFingerprint");
  LogSink& log = call.log();
  if (log.verbose()) {
    log.logData("hashAlg", hashAlg);
    log.logData("encoding", encoding);
  }
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError(kNoCertificate);
    return call.result(false);
  }
  const bool ok = cert->getSpkiFingerprint(hashAlg ? hashAlg : "", encoding ? encoding : "", out, log);
  if (!ok) out.clear();
  return call.result(ok);
}

bool CertImpl::HashOf(const char* part, const char* hashAlg, const char* encoding, MultiString& out) {
  out.clear();
  ImplPublicCall call(*this, "HashOf");
  LogSink& log = call.log();
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No cert loaded.");
    return false;
  }
  ByteBuffer data;
  bool ok = false;
  const char* p = part ? part : "";
  if (strcasecmp(p, "IssuerPublicKey") == 0) {
    SysCerts* set = getSysCerts();
    LockGuard setLock(set);
    Certificate* issuer = findIssuerCertificate(cert, log);
    if (!issuer)
      log.logError("Failed to get issuer cert.");
    else
      ok = issuer->getPublicKeyDer(data, log);
  } else if (strcasecmp(p, "SubjectPublicKey") == 0) {
    ok = cert->getPublicKeyDer(data, log);
  } else if (strcasecmp(p, "IssuerDN") == 0) {
    ok = cert->getNameOrKeyDer(0, data, log);
  } else if (strcasecmp(p, "SubjectDN") == 0) {
    ok = cert->getNameOrKeyDer(1, data, log);
  }
  ok = ok && appendDigest(data, hashAlg, encoding, out, log);
  if (!ok) out.clear();
  return call.result(ok);
}

int CertImpl::CertVersion() {
  int version = 0;
  askCert("CertVersion", false, [&](Certificate& c, LogSink& log) {
    version = c.getVersion(log);
    return true;
  });
  return version;
}

int CertImpl::IntendedKeyUsage() {
  int usage = 0;
  askCert("IntendedKeyUsage", false, [&](Certificate& c, LogSink& log) {
    usage = c.getIntendedKeyUsage(log);
    log.logDataInt("intendedKeyUsage", usage);
    return true;
  });
  return usage;
}

bool CertImpl::Expired() {
  return askCert("Expired", false, [](Certificate& c, LogSink& log) { return c.isExpired(log); });
}

bool CertImpl::SelfSigned() {
  return askCert("SelfSigned", false, [](Certificate& c, LogSink& log) { return c.isSelfSigned(log); });
}

bool CertImpl::IsRoot() {
  return askCert("IsRoot", false, [](Certificate& c, LogSink& log) { return c.isSelfSigned(log); });
}

bool CertImpl::ForServerAuthentication() {
  return askCert("ForServerAuthentication", false,
                 [](Certificate& c, LogSink& log) { return c.forServerAuthentication(log); });
}

bool CertImpl::ForClientAuthentication() {
  return askCert("ForClientAuthentication", false,
                 [](Certificate& c, LogSink& log) { return c.forClientAuthentication(log); });
}

bool CertImpl::ForCodeSigning() {
  return askCert("ForCodeSigning", false, [](Certificate& c, LogSink& log) { return c.forCodeSigning(log); });
}

bool CertImpl::ForTimeStamping() {
  return askCert("ForTimeStamping", false, [](Certificate& c, LogSink& log) { return c.forTimeStamping(log); });
}

bool CertImpl::ForSecureEmail() {
  return askCert("ForSecureEmail", false, [](Certificate& c, LogSink& log) { return c.forSecureEmail(log); });
}

// ---- Validity

void CertImpl::validity(const char* method, bool from, CalendarTime& out) {
  ImplPublicCall call(*this, method);
  if (Certificate* cert = getCertificate()) {
    if (from)
      cert->getValidFrom(out, call.log());
    else
      cert->getValidTo(out, call.log());
  } else {
    call.log().logError("No certificate, returning current date/time.");
    out.setCurrentGmt();
  }
  normalizeCalendarTime(out);
}

void CertImpl::ValidFrom(CalendarTime& out) { validity("ValidFrom", true, out); }
void CertImpl::ValidTo(CalendarTime& out) { validity("ValidTo", false, out); }

DateTimeImpl* CertImpl::validityDt(const char* method, bool from) {
  DateTimeImpl* dt = DateTimeImpl::create();
  if (!dt) return nullptr;
  validity(method, from, dt->calendarTime());
  return dt;
}

DateTimeImpl* CertImpl::GetValidFromDt() { return validityDt("GetValidFromDt", true); }
DateTimeImpl* CertImpl::GetValidToDt() { return validityDt("GetValidToDt", false); }

void CertImpl::validityStr(bool from, MultiString& out) {
  out.clear();
  CalendarTime t;
  if (from)
    ValidFrom(t);
  else
    ValidTo(t);
  t.toRfc822String(out);
}

void CertImpl::ValidFromStr(MultiString& out) { validityStr(true, out); }
void CertImpl::ValidToStr(MultiString& out) { validityStr(false, out); }

// ---- The Windows key container

const KeyContainerInfo* CertImpl::keyContainer() {
  Certificate* cert = getCertificate();
  NullLog quiet;
  MsCertificate* ms = cert ? cert->getMsCertificate(quiet) : nullptr;
  return ms ? ms->getKeyContainerInfo() : nullptr;
}

bool CertImpl::HasKeyContainer() {
  return askCert("HasKeyContainer", false, [&](Certificate&, LogSink&) { return keyContainer() != nullptr; });
}

bool CertImpl::get_KeyContainerName(MultiString& out) {
  out.clear();
  ImplPublicCall call(*this, "KeyContainerName");
  const KeyContainerInfo* info = keyContainer();
  if (!info) return false;
  call.log().logData("keyContainerName", info->containerName.getString());
  return out.appendUtf8(info->containerName.getString());
}

bool CertImpl::get_CspName(MultiString& out) {
  out.clear();
  ImplPublicCall call(*this, "CspName");
  const KeyContainerInfo* info = keyContainer();
  if (!info) return false;
  call.log().logData("cspName", info->providerName.getString());
  return out.appendUtf8(info->providerName.getString());
}

bool CertImpl::MachineKeyset() {
  ImplPublicCall call(*this, "MachineKeyset");
  const KeyContainerInfo* info = keyContainer();
  return info && info->machineKeyset;
}

bool CertImpl::Silent() {
  ImplPublicCall call(*this, "Silent");
  const KeyContainerInfo* info = keyContainer();
  return info && info->silent;
}
