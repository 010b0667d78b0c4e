#pragma once
// XmlCertVaultImpl: the implementation object of the public XML
// certificate-vault class. It owns one certificate vault, made on first
// use, fills it from certificates, chains, PFX and PEM sources, loads and
// saves it as XML, and lends it to other objects, which add its
// certificates to their own sets.
#include <cstdint>

#include "toolkit/certstore/cert_mgr.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"

class CertChainImpl;
class CertImpl;
class Certificate;
class MultiString;
class JavaKeyStoreImpl;
class PfxImpl;
class SysCerts;

class XmlCertVaultImpl : public ImplBase {
 public:
  // One reference for the caller; null when out of memory.
  static XmlCertVaultImpl* create();
  ~XmlCertVaultImpl() override;
  // The vault's XML text (false when the vault cannot be made).
  bool toText(MultiString& out) override;
  void dispose() override;

  // The vault, not made here: null until an operation of this object made
  // it. Shared by reference; the caller takes its own.
  CertMgr* getCertMgr();
  // The vault as lent to other objects, made when there is none yet.
  CertMgr* lendCertMgr();

  // The pass phrase is never logged; both mark the caller's text secure.
  void get_MasterPassword(MultiString& out);
  void put_MasterPassword(MultiString& passPhrase);

  // ---- Public methods: the lock, the log cleared, a context named after
  // the method, "Success." or "Failed." at the end.
  bool AddCert(CertImpl* cert);
  bool AddCertBinary(const ByteBuffer& bytes);
  bool AddCertString(MultiString& text);
  bool AddCertEncoded(MultiString& encoded, MultiString& encoding);
  bool AddCertFile(MultiString& path);
  bool AddCertChain(CertChainImpl* chain);
  bool AddPfxBinary(const ByteBuffer& pfx, MultiString& password);
  bool AddPfxEncoded(MultiString& encoded, MultiString& encoding, MultiString& password);
  bool AddPfxFile(MultiString& path, MultiString& password);
  bool AddPfx(PfxImpl* pfx);
  // pathOrPem: a file path or the PEM text itself.
  bool AddPemFile(MultiString& pathOrPem, MultiString& password);
  bool LoadXml(MultiString& xml);
  bool LoadXmlFile(MultiString& path);
  bool SaveXml(MultiString& path);
  bool GetXml(MultiString& out);

 private:
  XmlCertVaultImpl();
  bool addCertificate_1(Certificate* cert, LogSink& log);
  bool addCertBytes(const ByteBuffer& bytes, LogSink& log);
  // Decoded bytes of the text; false (with the encoding logged) when none.
  bool decodeArgument(MultiString& encoded, MultiString& encoding, ByteBuffer& out, LogSink& log);

  CertMgrHolder m_holder;
};

// UseCertVault of the objects that take a vault over: the vault's
// certificates go into the object's certificate set. The public form on
// the object's own lock and log.
bool addCertVaultTo(SysCerts* set, XmlCertVaultImpl* vault, LogSink& log);
bool certUseCertVault(CertImpl& cert, XmlCertVaultImpl* vault);
bool pfxUseCertVault(PfxImpl& pfx, XmlCertVaultImpl* vault);
bool jksUseCertVault(JavaKeyStoreImpl& ks, XmlCertVaultImpl* vault);
