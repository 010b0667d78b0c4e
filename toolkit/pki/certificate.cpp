#include "toolkit/pki/certificate.h"

#include <cstring>
#include <new>

#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/text/text_codec.h"

namespace {

constexpr char kBeginCert[] = "-----BEGIN CERTIFICATE-----";
constexpr char kBeginPkcs7[] = "-----BEGIN PKCS7-----";
constexpr char kEnd[] = "-----END";

// Searches never read past n, whatever the bytes hold.
const char* findIn(const char* text, std::uint32_t n, const char* what) {
  const std::uint32_t k = std::uint32_t(std::strlen(what));
  if (!text || k > n) return nullptr;
  return static_cast<const char*>(memmem(text, n, what, k));
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The base64 body after a BEGIN marker, to the next END line or the end of
// the text.
bool decodePemBody(const char* text, std::uint32_t n, std::uint32_t markerLen, ByteBuffer& out) {
  std::uint32_t pos = markerLen;
  while (pos < n && isBlank(text[pos])) ++pos;
  const char* end = findIn(text + pos, n - pos, kEnd);
  const std::uint32_t bodyLen = end ? std::uint32_t(end - (text + pos)) : n - pos;
  return TextCodec::decodeBase64(text + pos, bodyLen, out);
}

// A loaded DER that is not a certificate (some other structure that happens
// to decode) would hand out a certificate with no fields.
bool looksLikeCertificate(X509Cert& x509) {
  LockGuard lock(&x509);
  return x509.nodeAtPath("sequence|sequence[4]") != nullptr;
}

}  // namespace

Certificate::Certificate() : m_x509(X509Cert::create()) {
  if (m_x509) m_x509->incRef();
  m_pinKey.setSecure(true);
}

Certificate* Certificate::create() {
  Certificate* cert = new (std::nothrow) Certificate();
  if (cert && !cert->m_x509) {
    delete cert;
    return nullptr;
  }
  return cert;
}

Certificate::~Certificate() {
  delete m_msCert;
  m_msCert = nullptr;
  m_privateKey.clear();
  m_smartCardPin.wipe();
  m_pinKey.secureClear();
  m_magic = 0;
  if (m_x509) m_x509->decRef();
}

Certificate* Certificate::createFromX509(X509Cert* x509, LogSink&) {
  if (!x509) return nullptr;
  Certificate* cert = create();
  if (!cert) return nullptr;
  x509->incRef();
  cert->m_x509->decRef();
  cert->m_x509 = x509;
  return cert;
}

Certificate* Certificate::createCountedFromX509(X509Cert* x509, LogSink& log) {
  Certificate* cert = createFromX509(x509, log);
  if (cert) cert->incRef();
  return cert;
}

Certificate* certCreateFromDer(const std::uint8_t* der, std::uint32_t n, const KeyContainerInfo* info,
                               SysCerts* sysCerts, LogSink& log) {
  LogContextGuard context(&log, "certCreateFromDer");
  Certificate* cert = Certificate::create();
  if (!cert) return nullptr;
  if (!cert->m_x509->loadX509DerAlt(der, n, sysCerts, log)) {
    delete cert;
    return nullptr;
  }
  if (!looksLikeCertificate(*cert->m_x509)) {
    log.logError("The DER is not a certificate.");
    delete cert;
    return nullptr;
  }
  if (info) cert->m_keyContainer.copyFrom(*info);
  return cert;
}

Certificate* createFromPemCertificate(const char* text, std::uint32_t n, SysCerts* sysCerts, LogSink& log) {
  LogContextGuard context(&log, "createFromPemCertificate");
  const char* begin = findIn(text, n, kBeginCert);
  if (!begin) {
    log.logError("Did not find -----BEGIN CERTIFICATE-----");
    return nullptr;
  }
  ByteBuffer der;
  const std::uint32_t rest = n - std::uint32_t(begin - text);
  if (!decodePemBody(begin, rest, sizeof kBeginCert - 1, der)) {
    log.logError("Decode from base64 failed.");
    return nullptr;
  }
  const char* decoded = reinterpret_cast<const char*>(der.getData());
  if (findIn(decoded, der.getSize(), kBeginCert)) return createFromPemCertificate(decoded, der.getSize(), sysCerts, log);
  return certCreateFromDer(der.getData(), der.getSize(), nullptr, sysCerts, log);
}

Certificate* createFromPkcs7Pem(const char* text, std::uint32_t n, SysCerts* sysCerts, LogSink& log) {
  const std::uint32_t k = sizeof kBeginPkcs7 - 1;
  if (!text || n < k || std::memcmp(text, kBeginPkcs7, k) != 0) return nullptr;
  ByteBuffer der;
  if (!decodePemBody(text, n, k, der)) return nullptr;
  return certCreateFromDer(der.getData(), der.getSize(), nullptr, sysCerts, log);
}

Certificate* createFromText(const char* text, std::uint32_t n, SysCerts* sysCerts, LogSink& log) {
  if (!text || n == 0) return nullptr;
  if (findIn(text, n, kBeginCert)) return createFromPemCertificate(text, n, sysCerts, log);
  const std::uint32_t k = sizeof kBeginPkcs7 - 1;
  if (n >= k && std::memcmp(text, kBeginPkcs7, k) == 0) return createFromPkcs7Pem(text, n, sysCerts, log);
  ByteBuffer bytes;
  if (!TextCodec::decodeBase64(text, n, bytes) || bytes.isEmpty()) return nullptr;
  return createFromBinary(bytes.getData(), bytes.getSize(), sysCerts, log);
}

Certificate* createFromBinary(const std::uint8_t* bytes, std::uint32_t n, SysCerts* sysCerts, LogSink& log) {
  LogContextGuard context(&log, "createFromBinary");
  if (!bytes || n == 0) return nullptr;
  const char* text = reinterpret_cast<const char*>(bytes);
  const void* nul = std::memchr(bytes, 0, n);
  const std::uint32_t textLen = nul ? std::uint32_t(static_cast<const char*>(nul) - text) : n;
  if (const char* at = findIn(text, textLen, kBeginCert)) {
    log.logInfo("Found -----BEGIN CERTIFICATE-----");
    return createFromPemCertificate(at, textLen - std::uint32_t(at - text), sysCerts, log);
  }
  if (const char* at = findIn(text, textLen, kBeginPkcs7)) {
    log.logInfo("Found -----BEGIN PKCS7-----");
    return createFromPkcs7Pem(at, textLen - std::uint32_t(at - text), sysCerts, log);
  }
  if (TextCodec::isBase64Text(bytes, n)) {
    log.logInfo("Loading cert from base64...");
    return createFromText(text, n, sysCerts, log);
  }
  if (TextCodec::isBase64Utf16Text(bytes, n)) {
    log.logInfo("Loading cert from Utf16LE base64...");
    ByteBuffer utf16;
    CharBuilder utf8;
    if (!utf16.append(bytes, n) || !utf16.utf16ToUtf8(utf8)) return nullptr;
    return createFromText(utf8.getString(), utf8.getSize(), sysCerts, log);
  }
  return certCreateFromDer(bytes, n, nullptr, sysCerts, log);
}

Certificate* createFromFile(const char* path, SysCerts* sysCerts, LogSink& log) {
  LogContextGuard context(&log, "createFromFile");
  ByteBuffer data;
  if (!data.loadFile(path, &log)) return nullptr;
  return createFromBinary(data.getData(), data.getSize(), sysCerts, log);
}

Certificate* createFromMsCert(MsCertificate* msCert, bool noKeyAccess, LogSink& log) {
  LogContextGuard context(&log, "createFromMsCert");
  if (!msCert) return nullptr;
  Certificate* cert = Certificate::create();
  if (!cert) {
    delete msCert;
    return nullptr;
  }
  cert->m_msCert = msCert;
  ByteBuffer der;
  if (!msCert->getEncodedDer(der, log)) {
    delete cert;
    return nullptr;
  }
  if (const KeyContainerInfo* info = msCert->getKeyContainerInfo()) cert->m_keyContainer.copyFrom(*info);
  if (!cert->m_x509->loadX509Der(der, log) || !looksLikeCertificate(*cert->m_x509)) {
    delete cert;
    return nullptr;
  }
  ByteBuffer key;
  key.setSecure(true);
  bool notExportable = false;
  NullLog quiet;
  if (msCert->msCertGetPrivateKeyAsDER(noKeyAccess, key, notExportable, quiet) && !key.isEmpty())
    cert->setPrivateKeyDer(key, quiet);
  return cert;
}

Certificate* createFromMsContext(PCCERT_CONTEXT context, bool noKeyAccess, LogSink& log) {
  LogContextGuard guard(&log, "createFromMsContext");
  if (!context) return nullptr;
  MsCertificate* msCert = MsCertificate::create();
  if (!msCert) {
    MsCryptoApi::CertFreeCertificateContext(context, log);
    return nullptr;
  }
  msCert->initializeCert(context, false, log);
  return createFromMsCert(msCert, noKeyAccess, log);
}
