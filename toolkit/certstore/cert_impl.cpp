/*
 * Implements an object that holds one certificate with its certificate set, and loads, exports and
 * re-keys it. Loaders that read a certificate or PFX into a new set end in replaceWith or install,
 * which drop the old certificate only once the new one is ready, so a failed load leaves the
 * object as it was. SetFromEncoded differs in keeping the current set and adding to it. Exporting
 * starts from getCertificate, and the PFX export joins the certificate, its chain from the set and
 * its private key. Public methods open an ImplPublicCall, which holds the lock and supplies the
 * log, before the shared work runs.
 */
#include "toolkit/certstore/cert_impl.h"

#include <cstring>
#include <new>
#include <string>

#include "toolkit/certstore/chain_builder.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pkcs12.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/private_key_impl.h"
#include "toolkit/text/text_codec.h"

namespace {

// This number identifies the class to ImplBase and must stay different from CertChainImpl's 4.
constexpr std::int32_t kCertClassId = 3;

// Which smart-card interface the next load tries first; one process-wide
// byte, a lost update only changes the order of the next try.
bool g_smartCardCngFirst = false;

// The set starts with count 0; the reference taken here belongs to the caller, who must release it
// on each path or pass it to replaceWith or install.
SysCerts* newSet() {
  SysCerts* set = SysCerts::create();
  if (set) set->incRef();
  return set;
}

bool addToSet(SysCerts& set, Certificate* cert, LogSink& log) {
  ByteBuffer der;
  return cert->appendDer(der) && set.addCertDer(der, log);
}

// A PEM block cut before its END line is refused here: the parsers below
// would take its base64 as it stands.
bool cutPem(const void* bytes, std::uint32_t n, LogSink& log) {
  // Null bytes are read as empty text whatever n says.
  const std::string text(static_cast<const char*>(bytes), bytes ? n : 0);
  const std::size_t begin = text.find("-----BEGIN ");
  // Returns true when the input must be refused. Data without a BEGIN line, such as DER or bare
  // base64, passes. The END line is searched from BEGIN onwards, so one that stands earlier does
  // not count.
  if (begin == std::string::npos || text.find("-----END ", begin) != std::string::npos) return false;
  log.logError("The PEM text has no END line.");
  return true;
}

std::uint32_t lengthOf(const char* text) { return text ? static_cast<std::uint32_t>(std::strlen(text)) : 0; }

// The DER as base64 in 64-character lines, each ended by CR LF.
bool base64Lines(Certificate* cert, CharBuilder& out) {
  ByteBuffer der;
  if (!cert->appendDer(der)) return false;
  TextCodec codec;
  // A DER of 100 bytes gives 136 base64 characters, hence lines of 64, 64 and 8.
  codec.setLineLength(64);
  return codec.encodeBase64Lines(der.getData(), der.getSize(), out);
}

// Whether the certificate's public key is that of key, in the PKCS#1 or
// the SubjectPublicKeyInfo form.
bool sameKey(Certificate* cert, const ByteBuffer& certPub, const AsymKey& key, bool& formsMade, LogSink& log) {
  ByteBuffer pub;
  // formsMade tells the caller whether there was anything to compare: false means that the key
  // could be written in neither form, which is not the same as a mismatch.
  formsMade = key.toPubKeyDer(true, pub, log);
  if (formsMade && pub.equals(certPub)) return true;
  // Emptied so that the second form does not follow the remains of the first.
  pub.clear();
  // The call stands left of the ||, so the second form is made even when formsMade is already
  // true, and a success of the first form is not lost if the second fails.
  formsMade = key.toPubKeyDer(false, pub, log) || formsMade;
  (void)cert;
  return formsMade && pub.equals(certPub);
}

// Whether the certificate's own private key belongs to it (true when
// Windows holds a key it will not export).
bool certKeyMatches(Certificate* cert, LogSink& log) {
  ByteBuffer pub;
  // Nothing can be compared without the certificate's public key, so failing to read it counts as
  // no match.
  if (!cert->getPublicKeyDer(pub, log)) return false;
  ByteBuffer keyDer;
  keyDer.setSecure(true);
  bool notExportable = false;
  // A key that cannot be read is a failure, except when Windows refuses to export it: the key is
  // then known to exist and is accepted without a comparison.
  if (!certGetPrivateKeyAsDER(*cert, keyDer, notExportable, log)) return notExportable;
  AsymKey key;
  if (!key.loadAnyDer(keyDer, log)) return false;
  bool formsMade = false;
  if (sameKey(cert, pub, key, formsMade, log)) {
    if (log.verbose()) log.logInfo("The cert's public key matches the private key.");
    return true;
  }
  // No form of the key could be made, so the mismatch message below would be untrue and is not
  // logged.
  if (!formsMade) return false;
  MultiString dn;
  NullLog quiet;
  cert->getSubjectDN(dn, quiet);
  log.logData("subjectDN", dn.getUtf8());
  log.logError("Cert's public key does not match the private key.");
  return false;
}

}  // namespace

CertImpl::CertImpl() { setClassId(kCertClassId); }

CertImpl* CertImpl::create() { return new (std::nothrow) CertImpl(); }

CertImpl::~CertImpl() { dropCertificate(); }

// Drops the cached chain too, since it was built for the certificate that is going away. The
// pointer is nulled because the destructor and later loads call this again.
void CertImpl::dropCertificate() {
  dropCachedChain();
  delete m_holder;
  m_holder = nullptr;
}

// The pointer is borrowed from the holder and ends with the next dropCertificate, so it must not
// be kept across a load. Null means that nothing is loaded or that the holder's data gives no
// certificate.
Certificate* CertImpl::getCertificate() {
  if (!m_holder) return nullptr;
  NullLog quiet;
  return m_holder->getCertificate(quiet);
}

bool CertImpl::injectCert(Certificate* cert, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "injectCert");
  if (!cert) {
    log.logError("certificate is null");
    return false;
  }
  // Made before the old certificate is dropped, so a failure here keeps it. The certificate set is
  // not touched.
  CertHolder* holder = CertHolder::newFromCertificate(cert, log);
  if (!holder) return false;
  dropCertificate();
  m_holder = holder;
  return true;
}

// Takes over the holder and the caller's reference on the set, whatever the outcome, and accepts
// null for either, so loaders can pass their results on unchecked. Asking for the certificate
// forces the parse, so bytes that are no certificate fail before anything is replaced.
bool CertImpl::replaceWith(CertHolder* holder, SysCerts* set, LogSink& log) {
  Certificate* cert = holder ? holder->getCertificate(log) : nullptr;
  if (!cert || !set || !addToSet(*set, cert, log)) {
    delete holder;
    if (set) set->decRef();
    return false;
  }
  return install(holder, set, log);
}

// The set must not be null here. A null holder is allowed and releases the set, which lets
// loadPfxData pass the result of newFromCertificate straight in.
bool CertImpl::install(CertHolder* holder, SysCerts* set, LogSink& log) {
  if (!holder) {
    set->decRef();
    return false;
  }
  dropCertificate();
  m_holder = holder;
  setSysCerts(set);
  // The object keeps the set through setSysCerts; what is released here is the reference made by
  // newSet.
  set->decRef();
  // The PIN and the strict flag belong to this object and outlive a load, so each newly installed
  // certificate has to be given them again.
  pushSmartCardSettings(log);
  return true;
}

void CertImpl::pushSmartCardSettings(LogSink& log) {
  Certificate* cert = getCertificate();
  if (!cert) return;
  MultiString pin;
  pin.setSecure(true);
  NullLog quiet;
  // A PIN that is not stored or cannot be recovered is passed as null, so the certificate is not
  // left with an older one.
  const bool have = !m_smartCardPin.isEmpty() && m_smartCardPin.getSecret(m_pinKey, pin, quiet);
  cert->setSmartCardPin(have ? pin.getUtf8() : nullptr, log);
  cert->stopOnRejectedPin = m_strictSmartCardPin;
}

bool CertImpl::appendCertDer(ByteBuffer& out, LogSink& log) {
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No certificate");
    return false;
  }
  return cert->appendDer(out);
}

bool CertImpl::toText(MultiString& out) {
  out.clear();
  Certificate* cert = getCertificate();
  CharBuilder text;
  // Gives bare base64 lines without BEGIN and END; out stays empty if there is no certificate.
  return cert && base64Lines(cert, text) && out.appendUtf8(text.getString());
}

// ---- Loading

bool CertImpl::loadFromBinary(const std::uint8_t* bytes, std::uint32_t n, LogSink& log) {
  // LoadFromBinary gets here with the lock already held by its ImplPublicCall, so the lock has to
  // allow the same thread in twice.
  LockGuard lock(this);
  LogContextGuard context(&log, "loadFromBinary");
  if (cutPem(bytes, n, log)) return false;
  SysCerts* set = newSet();
  // If no set could be made, both arguments are null and replaceWith turns that into a failure.
  return replaceWith(set ? CertHolder::newFromBinary(bytes, n, set) : nullptr, set, log);
}

bool CertImpl::LoadFromBinary(const ByteBuffer& bytes) {
  ImplPublicCall call(*this, "LoadFromBinary");
  return call.result(loadFromBinary(bytes.getData(), bytes.getSize(), call.log()));
}

bool CertImpl::LoadFromFile(const char* path) {
  ImplPublicCall call(*this, "LoadFromFile");
  call.log().logData("path", path);
  SysCerts* set = newSet();
  return call.result(replaceWith(set ? CertHolder::newFromFile(path, set, call.log()) : nullptr, set, call.log()));
}

bool CertImpl::LoadPem(const char* text) {
  ImplPublicCall call(*this, "LoadPem");
  CharBuilder pem;
  pem.appendN(text ? text : "", lengthOf(text));
  if (cutPem(text, lengthOf(text), call.log())) return call.result(false);
  SysCerts* set = newSet();
  return call.result(
      replaceWith(set ? CertHolder::newFromPemCertificate(pem, set, call.log()) : nullptr, set, call.log()));
}

bool CertImpl::LoadFromBase64(const char* text) {
  // Handed over before an ImplPublicCall is opened here, so the log shows a single call, under the
  // name LoadPem.
  if (text && std::strstr(text, "BEGIN CERTIFICATE")) return LoadPem(text);
  ImplPublicCall call(*this, "LoadFromBase64");
  if (cutPem(text, lengthOf(text), call.log())) return call.result(false);
  SysCerts* set = newSet();
  return call.result(replaceWith(set ? CertHolder::newFromPem(text, lengthOf(text), set) : nullptr, set, call.log()));
}

bool CertImpl::SetFromEncoded(const char* text) {
  ImplPublicCall call(*this, "SetFromEncoded");
  // Works in the object's present set, so certificates already known there stay available for
  // chains. The set is only borrowed, which is why no path below releases it.
  SysCerts* set = getSysCerts();
  if (!set || cutPem(text, lengthOf(text), call.log())) return call.result(false);
  CertHolder* holder = CertHolder::newFromPem(text, lengthOf(text), set);
  Certificate* cert = holder ? holder->getCertificate(call.log()) : nullptr;
  // The certificate must parse and enter the set before the old one is dropped, so a failure keeps
  // the old certificate.
  if (!cert || !addToSet(*set, cert, call.log())) {
    delete holder;
    return call.result(false);
  }
  dropCertificate();
  m_holder = holder;
  return call.result(true);
}

bool CertImpl::loadPfxData(const ByteBuffer& pfx, const char* password, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "loadPfxData");
  SysCerts* set = newSet();
  if (!set) {
    log.logError("No sysCerts.");
    return false;
  }
  Pkcs12 p12;
  bool systemCrypto = false;
  // Points into p12, which must therefore live until install has been given its holder.
  Certificate* primary = nullptr;
  if (pfx.getSize() == 0) {
    // Nothing to load.
  } else if (!p12.pkcs12FromDb(pfx, password, systemCrypto, log)) {
    log.logError("Failed to load and parse PCKS12.");
  } else {
    log.logDataInt("numCerts", p12.numCerts());
    Certificate* first = nullptr;
    for (std::int32_t i = 0; i < p12.numCerts(); ++i) {
      Certificate* cert = p12.certAt(i, log);
      if (!cert) continue;
      if (!addToSet(*set, cert, log)) {
        log.logError("Failed to add certificate.");
        // Clearing both sends a half-filled set to the exit below, which releases it and reports
        // failure.
        first = primary = nullptr;
        break;
      }
      if (!first) first = cert;
      // The first certificate with a private key wins: if only the second of three has one, the
      // second becomes primary while all three enter the set.
      if (!primary && cert->hasPrivateKey(false, log)) primary = cert;
    }
    // With no key found at all, the first certificate goes on to the key check below.
    if (!primary) primary = first;
  }
  if (!primary) {
    log.logError("No primary certificate found.");
    set->decRef();
    return false;
  }
  // The key decides before anything is replaced: a PFX whose key does not
  // fit keeps the old certificate and set.
  if (!certKeyMatches(primary, log)) {
    set->decRef();
    return false;
  }
  return install(CertHolder::newFromCertificate(primary, log), set, log);
}

bool CertImpl::LoadPfxData(const ByteBuffer& pfx, const char* password) {
  ImplPublicCall call(*this, "LoadPfxData");
  return call.result(loadPfxData(pfx, password, call.log()));
}

bool CertImpl::LoadPfxFile(const char* pfxPath, const char* password) {
  ImplPublicCall call(*this, "LoadPfxFile");
  call.log().logData("class", "Cert");
  call.log().logData("pfxPath", pfxPath);
  ByteBuffer pfx;
  if (!pfxPath || !pfx.loadFile(pfxPath, &call.log())) return call.result(false);
  // Locks and logs again inside this call, so the messages of loadPfxData appear nested under
  // LoadPfxFile.
  return call.result(loadPfxData(pfx, password, call.log()));
}

bool CertImpl::verifyPublicMatchesPrivate(LogSink& log) {
  LogContextGuard context(&log, "verifyPublicMatchesPrivate");
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No cert.");
    return false;
  }
  return certKeyMatches(cert, log);
}

namespace {

bool loadFromSmartcardCng(const char*, LogSink& log) {
  // No CNG key storage providers on this system: no card store opens.
  LogContextGuard context(&log, "loadFromSmartcard_cng");
  return false;
}

bool loadFromSmartcardCapi(const char*, LogSink& log) {
  // No CryptoAPI smart-card provider on this system.
  LogContextGuard context(&log, "loadFromSmartcard_capi");
  return false;
}

}  // namespace

// Tries both interfaces, beginning with the one the flag names, and each failure points the flag
// at the other. If CryptoAPI fails and CNG then works, the flag stays true and CNG is tried first
// next time. If both fail, the second failure undoes the first and the flag ends as it began. With
// both loaders returning false on this system, the result is false.
bool CertImpl::LoadFromSmartcard(const char* preferredCsp) {
  ImplPublicCall call(*this, "LoadFromSmartcard");
  LogSink& log = call.log();
  const auto tryCng = [&] {
    const bool ok = loadFromSmartcardCng(preferredCsp, log);
    if (!ok) g_smartCardCngFirst = false;
    return ok;
  };
  const auto tryCapi = [&] {
    const bool ok = loadFromSmartcardCapi(preferredCsp, log);
    if (!ok) g_smartCardCngFirst = true;
    return ok;
  };
  bool ok;
  if (g_smartCardCngFirst) {
    ok = tryCng();
    if (!ok) {
      log.logError("Unable to load the cert on the smartcard using MS CNG.  Retrying with CryptoAPI...");
      ok = tryCapi();
    }
  } else {
    ok = tryCapi();
    if (!ok) {
      log.logError("Unable to load the cert on the smartcard using CryptoAPI.  Retrying with MS CNG...");
      ok = tryCng();
    }
  }
  if (ok) pushSmartCardSettings(log);
  return ok;
}

// ---- Exporting

bool CertImpl::pemText(CharBuilder& out, LogSink& log) {
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No certificate");
    return false;
  }
  CharBuilder body;
  if (!base64Lines(cert, body)) return false;
  out.append("-----BEGIN CERTIFICATE-----\r\n");
  out.appendN(body.getString(), body.getSize());
  // The base64 already ends in CR LF and the END line brings its own, so one pair is removed to
  // avoid a blank line before END.
  if (out.getSize() >= 2 && std::strcmp(out.getString() + out.getSize() - 2, "\r\n") == 0) out.shorten(2);
  return out.append("\r\n-----END CERTIFICATE-----\r\n");
}

bool CertImpl::ExportCertPEM(CharBuilder& out) {
  ImplPublicCall call(*this, "ExportCertPEM");
  out.clear();
  return pemText(out, call.log());
}

bool CertImpl::ExportCertPEMFile(const char* path) {
  ImplPublicCall call(*this, "ExportCertPEMFile");
  CharBuilder pem;
  // The steps run left to right: without a certificate or a path, no file is written.
  return pemText(pem, call.log()) && path && pem.saveToFile(path, &call.log());
}

bool CertImpl::GetEncoded(CharBuilder& out) {
  ImplPublicCall call(*this, "GetEncoded");
  out.clear();
  Certificate* cert = getCertificate();
  if (!cert) {
    call.log().logError("No certificate");
    return false;
  }
  return base64Lines(cert, out);
}

bool CertImpl::X509PKIPathv1(CharBuilder& out) {
  ImplPublicCall call(*this, "X509PKIPathv1");
  out.clear();
  Certificate* cert = getCertificate();
  if (!cert) {
    call.log().logError("No certificate");
    return false;
  }
  MultiString path;
  return cert->getPkiPathV1(path, call.log()) && out.append(path.getUtf8());
}

bool CertImpl::ExportCertDer(ByteBuffer& out) {
  ImplPublicCall call(*this, "ExportCertDer");
  out.clear();
  return call.result(appendCertDer(out, call.log()));
}

bool CertImpl::ExportCertDERFile(const char* path) {
  ImplPublicCall call(*this, "ExportCertDERFile");
  ByteBuffer der;
  return appendCertDer(der, call.log()) && path && der.saveToFile(path, &call.log());
}

bool CertImpl::SaveToFile(const char* path) {
  ImplPublicCall call(*this, "SaveToFile");
  ByteBuffer der;
  if (!appendCertDer(der, call.log())) return call.result(false);
  // Checked before saving, so an existing file is not replaced by an empty one.
  if (der.getSize() == 0) {
    call.log().logError("Empty certificate.");
    return call.result(false);
  }
  return call.result(path && der.saveToFile(path, &call.log()));
}

// Changes only the encoding: the first PEM block is decoded and written without being parsed, so
// it need not be a certificate. For "-----BEGIN X-----", "Ab: c", a blank line, "MIIB" and the END
// line, what gets decoded is "MIIB".
bool CertImpl::PemFileToDerFile(const char* pemPath, const char* derPath) {
  ImplPublicCall call(*this, "PemFileToDerFile");
  LogSink& log = call.log();
  CharBuilder text;
  if (!pemPath || !derPath || !text.loadFileAnsiPath(pemPath, &log)) return false;
  text.trim();
  std::string s = text.getString() ? text.getString() : "";
  // Trimming comes first, so blank lines before the BEGIN line do no harm, but any other leading
  // text is refused.
  if (s.compare(0, 3, "---") != 0) return false;
  const std::size_t lf = s.find('\n');
  if (lf == std::string::npos) {
    log.logError("Failed to find base64 content");
    return false;
  }
  s.erase(0, lf + 1);
  // A colon is no base64 character, so it shows that header lines of the "Name: value" kind come
  // before the data.
  if (s.find(':') != std::string::npos) {
    std::string lf;
    // CR LF becomes LF first, so that the blank line ending the headers can be found as two LFs in
    // files of either style.
    for (std::size_t i = 0; i < s.size(); ++i)
      if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) lf += s[i];
    s.swap(lf);
    const std::size_t blank = s.find("\n\n");
    if (blank == std::string::npos) {
      log.logError("Failed to find base64 content after header");
      return false;
    }
    s.erase(0, blank + 2);
  }
  // A hyphen is not in the standard base64 alphabet either, so the first one starts the END line;
  // that line and any later block are cut off.
  const std::size_t end = s.find('-');
  if (end != std::string::npos) s.erase(end);
  ByteBuffer der;
  if (!TextCodec::decodeBase64(s.data(), static_cast<std::uint32_t>(s.size()), der) || der.getSize() == 0)
    return false;
  return der.saveToFile(derPath, &log);
}

// ---- Keys

bool CertImpl::hasPrivateKey(LogSink& log) {
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No certificate loaded.");
    return false;
  }
  const bool has = cert->hasPrivateKey(true, log);
  log.logDataBool("hasKey", has);
  return has;
}

bool CertImpl::HasPrivateKey() {
  ImplPublicCall call(*this, "HasPrivateKey");
  return hasPrivateKey(call.log());
}

bool CertImpl::PrivateKeyExportable() {
  ImplPublicCall call(*this, "PrivateKeyExportable");
  LogSink& log = call.log();
  bool exportable = false;
  // With this setting on, the answer is false without the certificate's key being looked at.
  if (m_avoidWindowsPkAccess) {
    log.logInfo("Assuming non-exportable because the AvoidWindowsPkAccess property is set to true.");
  } else if (Certificate* cert = getCertificate()) {
    if (cert->hasPrivateKey(true, log))
      exportable = !cert->privateKeyNotExportable(log);
    else
      log.logInfo("This certificate does not have a private key.");
  }
  log.logDataBool("exportable", exportable);
  return exportable;
}

PrivateKeyImpl* CertImpl::exportPrivateKey(LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "exportPrivateKey");
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No certificate");
    return nullptr;
  }
  ByteBuffer der;
  der.setSecure(true);
  NullLog quiet;
  // A key already in memory is tried first, with a quiet log because a failure here is not final:
  // the general lookup below may still find the key.
  if (!cert->hasInMemoryPrivateKey() || !cert->getPrivateKeyDer(der, quiet)) {
    // Removes what a failed first attempt may have left, so the second starts with an empty
    // buffer.
    der.clear();
    // The setting blocks only the second way; a key held in memory is still exported.
    if (m_avoidWindowsPkAccess) {
      log.logError("Avoiding Windows private key access because the AvoidWindowPkAccess property is true.");
      return nullptr;
    }
    bool notExportable = false;
    if (!certGetPrivateKeyAsDER(*cert, der, notExportable, log)) {
      log.logError("Failed to export private key.");
      if (notExportable) log.logError("The private key is not exportable from the Windows protected store.");
      return nullptr;
    }
  }
  PrivateKeyImpl* key = PrivateKeyImpl::create();
  // If no key object could be made, this test is skipped and null is returned below. Otherwise the
  // caller receives the one reference.
  if (key && !key->loadAnyDer(der, log)) {
    key->decRef();
    return nullptr;
  }
  return key;
}

PrivateKeyImpl* CertImpl::ExportPrivateKey() {
  ImplPublicCall call(*this, "ExportPrivateKey");
  PrivateKeyImpl* key = exportPrivateKey(call.log());
  call.result(key != nullptr);
  return key;
}

bool CertImpl::setPrivateKey(PrivateKeyImpl* key, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "setPrivateKey");
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No certificate");
    return false;
  }
  if (!key) return false;
  ByteBuffer pub;
  NullLog quiet;
  // Compared before anything is stored, so a key of another certificate leaves the present one in
  // place.
  if (cert->getPublicKeyDer(pub, quiet) && !key->matchesPubKey(pub, log)) {
    log.logError("This is not the private key for this certificate.");
    return false;
  }
  ByteBuffer der;
  der.setSecure(true);
  if (!key->getPkcs1Der(der, log) || der.getSize() == 0) {
    log.logError("Private key DER is empty.");
    return false;
  }
  return cert->setPrivateKeyDer(der, log);
}

bool CertImpl::SetPrivateKey(PrivateKeyImpl* key) {
  ImplPublicCall call(*this, "SetPrivateKey");
  return call.result(setPrivateKey(key, call.log()));
}

bool CertImpl::exportToPfx(ByteBuffer& out, const char* password, bool includeCertChain, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "exportToPfx");
  out.clear();
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No certificate");
    return false;
  }
  Pkcs12 p12;
  ObjectArray chain;
  bool reachedRoot = false;
  SysCerts* set = getSysCerts();
  if (includeCertChain && set) {
    // A chain that cannot be built does not stop the export: the partial result is deleted and the
    // certificate goes in alone through the next step.
    if (!buildCertChain(*set, cert, true, true, chain, reachedRoot, log)) chain.deleteAll();
  }
  if (chain.size() == 0 && !CertHolder::appendToList(cert, chain, log)) return false;
  // Moves the holders into p12, which looks after them from here on; chain is empty afterwards.
  p12.certs.takeAllFrom(chain);

  ByteBuffer keyDer;
  keyDer.setSecure(true);
  PrivateKeyImpl* key = exportPrivateKey(log);
  // A PFX is not written without its key, so a certificate whose key is missing or cannot be
  // exported fails the whole export.
  if (!key) return false;
  const bool keyCopied = key->getPkcs1Der(keyDer, log);
  // Released right after the copy and before the result is tested, so no later exit has to
  // remember it.
  key->decRef();
  Pkcs12KeyBag* bag = keyCopied ? Pkcs12KeyBag::create() : nullptr;
  // The local key id is what ties a key to its certificate in a PKCS#12 file. Appending comes
  // last, so whenever this condition fails the bag still belongs to this method and is deleted
  // below; after a success it belongs to p12.
  if (!bag || !bag->privateKey.loadAnyDer(keyDer, log) || !bag->setLocalKeyIdFromPublicKey(log) ||
      !p12.keyBags.append(bag)) {
    delete bag;
    return false;
  }
  return p12.pkcs12ToDb(password, out, log);
}

bool CertImpl::ExportToPfxData(const char* password, bool includeCertChain, ByteBuffer& out) {
  ImplPublicCall call(*this, "ExportToPfxData");
  return call.result(exportToPfx(out, password, includeCertChain, call.log()));
}

bool CertImpl::ExportToPfxFile(const char* pfxFilename, const char* password, bool includeCertChain) {
  ImplPublicCall call(*this, "ExportToPfxFile");
  call.log().logData("pfxFilename", pfxFilename);
  call.log().logDataBool("includeCertChain", includeCertChain);
  ByteBuffer pfx;
  // The PFX is complete in memory before the file is opened, so a failed export leaves an existing
  // file alone.
  return call.result(exportToPfx(pfx, password, includeCertChain, call.log()) && pfxFilename &&
                     pfx.saveToFile(pfxFilename, &call.log()));
}

// ---- Smart-card settings

bool CertImpl::get_StrictSmartCardPin() {
  LockGuard lock(this);
  return m_strictSmartCardPin;
}

void CertImpl::put_StrictSmartCardPin(bool on) {
  LockGuard lock(this);
  m_strictSmartCardPin = on;
  // Applied at once to a loaded certificate; one loaded later gets the flag through
  // pushSmartCardSettings.
  if (Certificate* cert = getCertificate()) cert->stopOnRejectedPin = on;
}

void CertImpl::get_SmartCardPin(MultiString& out) {
  LockGuard lock(this);
  // Marked before the PIN is written into it. If none is stored, the caller gets empty text.
  out.setSecure(true);
  out.clear();
  NullLog quiet;
  if (!m_smartCardPin.isEmpty()) m_smartCardPin.getSecret(m_pinKey, out, quiet);
}

void CertImpl::put_SmartCardPin(const char* pin) {
  LockGuard lock(this);
  NullLog quiet;
  // The old PIN goes first, so null or empty text simply clears it, and the push below then clears
  // it in the loaded certificate as well.
  m_smartCardPin.wipe();
  if (pin && *pin) m_smartCardPin.setString(m_pinKey, pin, quiet);
  pushSmartCardSettings(quiet);
}
