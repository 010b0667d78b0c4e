#pragma once
// What decrypting an EnvelopedData asks of a certificate vault: the
// private keys (DER) and certificates (DER) it holds, by subject key
// identifier or by serial number (hex) and issuer common name, and the
// listing of its certificates with keys for the log of a failed search.
// The vault lives in a higher layer; it implements this.
#include "toolkit/pki/pkcs12.h"

class CertVaultLookup : public CertVaultKeys {
 public:
  ~CertVaultLookup() override = default;
  virtual bool findPrivateKeyBySubjectKeyId(const char* subjectKeyId, ByteBuffer& keyDer, LogSink& log) = 0;
  virtual bool certDerBySerialIssuer(const char* serialHex, const char* issuerCn, ByteBuffer& der, LogSink& log) = 0;
  virtual bool certDerBySubjectKeyId(const char* subjectKeyId, ByteBuffer& der, LogSink& log) = 0;
  virtual void certsWithPrivateKeys(LogSink& log) = 0;
};
