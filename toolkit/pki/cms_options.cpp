#include "toolkit/pki/cms_options.h"

#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_object_impl.h"

namespace {

constexpr const char* kDefaultSigningAttributes = "{\"contentType\":1,\"signingTime\":1,\"messageDigest\":1}";

}  // namespace

CmsOptions::CmsOptions() {
  m_secretKey.setSecure(true);
  setSigningAttributes(kDefaultSigningAttributes);
}

CmsOptions::~CmsOptions() {
  ImplBase::releaseChecked(m_extraOptions);
  m_extraOptions = nullptr;
  setTsaHttp(nullptr);
  m_signingAttributes.wipe();
  m_secretKey.secureClear();
}

bool CmsOptions::getSigningAttributes(MultiString& out) const {
  out.setSecure(true);
  out.clear();
  NullLog quiet;
  CharBuilder text;
  text.setSecure(true);
  if (!m_signingAttributes.getSb(m_secretKey, text, quiet)) return false;
  return out.setUtf8Sb(text);
}

bool CmsOptions::setSigningAttributes(const char* text) {
  NullLog quiet;
  return m_signingAttributes.setString(m_secretKey, text ? text : "", quiet);
}

bool CmsOptions::getTsaPassword(MultiString& out) const {
  out.setSecure(true);
  out.clear();
  SecureMultiString attrs;
  if (!getSigningAttributes(attrs)) return false;
  JsonObjectImpl* json = JsonObjectImpl::create();
  if (!json) return false;
  NullLog quiet;
  ByteBuffer bytes;
  bytes.setSecure(true);
  bytes.append(attrs.getUtf8(), attrs.getUtf8Size());
  CharBuilder password;
  password.setSecure(true);
  bool ok = json->loadFromBytes(bytes, quiet);
  if (ok && json->stringOf("timestampToken.tsaPassword", password, quiet)) ok = out.setUtf8Sb(password);
  bytes.secureClear();
  ImplBase::releaseChecked(json);
  return ok;
}

void CmsOptions::setPolicyUri(const char* uri) {
  m_policyUri.setUtf8(uri ? uri : "");
  m_icpBrasil = m_policyUri.getUtf8Sb().contains("icpbrasil");
}

void CmsOptions::setTsaHttp(ImplBase* http) {
  if (http == m_tsaHttp) return;
  if (http) http->incRef();
  ImplBase* old = m_tsaHttp;
  m_tsaHttp = http;
  ImplBase::releaseChecked(old);
}

void CmsOptions::setExtraOptions(const char* text) {
  ImplBase::releaseChecked(m_extraOptions);
  m_extraOptions = nullptr;
  CharBuilder trimmed;
  trimmed.append(text ? text : "");
  trimmed.trim();
  if (trimmed.getSize() == 0) return;
  m_extraOptions = JsonObjectImpl::create();
  if (!m_extraOptions) return;
  ByteBuffer bytes;
  bytes.append(trimmed.getString(), trimmed.getSize());
  NullLog quiet;
  m_extraOptions->loadFromBytes(bytes, quiet);
}

void CmsOptions::getExtraOptions(MultiString& out) const {
  out.clear();
  if (!m_extraOptions) return;
  const bool compact = m_extraOptions->getEmitCompact();
  m_extraOptions->setEmitCompact(false);
  CharBuilder text;
  NullLog quiet;
  m_extraOptions->emit(text, quiet);
  m_extraOptions->setEmitCompact(compact);
  out.setUtf8Sb(text);
}

bool CmsOptions::hasPolicyFields() const {
  return m_useCades && !m_policyUri.isEmpty() && !m_policyOid.isEmpty();
}

bool CmsOptions::extraBool(const char* name) const {
  NullLog quiet;
  return m_extraOptions->boolOf(name, quiet);
}

bool CmsOptions::includeAlgorithmIdNull() const {
  return !m_extraOptions || !extraBool("OmitAlgorithmIdNull");
}

bool CmsOptions::validateTimestampTokens() const {
  return m_extraOptions && extraBool("ValidateTimestampTokens");
}

void CmsOptions::reportCadesKeyNotExportable(LogSink& log) {
  log.logError(
      "Cannot produce CAdES signatures when forced to use the MS-Crypto API because of inability to access the "
      "private key.");
  log.logError("The certificate (PFX) must be installed with the private key marked as exportable.");
}
