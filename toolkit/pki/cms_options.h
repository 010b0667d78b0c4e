#pragma once
// CmsOptions: the choices that shape a CMS signature and its checking
// (signed attributes, CAdES, the signature policy, the ICP-Brasil profile,
// further switches as JSON) and the objects timestamp requests use.
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/secret_bytes.h"

class ImplBase;
class JsonObjectImpl;
class LogSink;
class ProgressMonitor;

class CmsOptions {
 public:
  CmsOptions();
  CmsOptions(const CmsOptions&) = delete;
  CmsOptions& operator=(const CmsOptions&) = delete;
  virtual ~CmsOptions();

  // The SigningAttributes JSON text, unchanged. It may carry a timestamp
  // authority's password, so it is kept only as a SecretString and comes
  // out in a secure string.
  bool getSigningAttributes(MultiString& out) const;
  bool setSigningAttributes(const char* text);
  // The "timestampToken" "tsaPassword" member (empty when there is none);
  // out is marked secure.
  bool getTsaPassword(MultiString& out) const;

  void getPolicyOid(MultiString& out) const { out.setUtf8Sb(m_policyOid.getUtf8Sb()); }
  void setPolicyOid(const char* oid) { m_policyOid.setUtf8(oid ? oid : ""); }
  void getPolicyHash(MultiString& out) const { out.setUtf8Sb(m_policyHash.getUtf8Sb()); }
  void setPolicyHash(const char* hash) { m_policyHash.setUtf8(hash ? hash : ""); }
  void getPolicyUri(MultiString& out) const { out.setUtf8Sb(m_policyUri.getUtf8Sb()); }
  // Also turns the ICP-Brasil profile on exactly when the URI contains
  // "icpbrasil" (case-sensitive).
  void setPolicyUri(const char* uri);
  bool getUseCades() const { return m_useCades; }
  void setUseCades(bool on) { m_useCades = on; }
  bool icpBrasil() const { return m_icpBrasil; }

  // The HTTP object of timestamp requests (a counted reference is taken;
  // null when each request makes its own).
  void setTsaHttp(ImplBase* http);
  ImplBase* tsaHttp() const { return m_tsaHttp; }
  ProgressMonitor* progressMonitor() const { return m_progressMonitor; }
  void setProgressMonitor(ProgressMonitor* monitor) { m_progressMonitor = monitor; }

  // Blank text leaves no JSON object; text that does not parse leaves an
  // empty one.
  void setExtraOptions(const char* text);
  // The held object indented, else empty.
  void getExtraOptions(MultiString& out) const;

  // CAdES is on and both the policy URI and OID are set.
  bool hasPolicyFields() const;
  bool includeAlgorithmIdNull() const;
  bool validateTimestampTokens() const;
  static void reportCadesKeyNotExportable(LogSink& log);

 private:
  bool extraBool(const char* name) const;

  ProgressMonitor* m_progressMonitor = nullptr;
  ImplBase* m_tsaHttp = nullptr;
  JsonObjectImpl* m_extraOptions = nullptr;
  bool m_useCades = false;
  mutable MultiString m_policyOid;
  mutable MultiString m_policyUri;
  mutable MultiString m_policyHash;
  // The key of this object's secrets and the SigningAttributes text.
  mutable ByteBuffer m_secretKey;
  SecretString m_signingAttributes;
  bool m_icpBrasil = false;
};
