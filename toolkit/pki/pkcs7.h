#pragma once
// Pkcs7: one PKCS#7/CMS ContentInfo in memory, loaded from DER, BER or the
// XML form of ASN.1, holding exactly one content object after a load that
// succeeded and nothing after one that failed.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"
#include "toolkit/pki/pkcs7_content.h"

class Asn1Node;
class CertVaultLookup;
class CmsOptions;
class DataSource;
class SysCerts;
class X509Cert;

class Pkcs7 : public CriticalSection, public ObjectBase {
 public:
  Pkcs7();
  Pkcs7(const Pkcs7&) = delete;
  Pkcs7& operator=(const Pkcs7&) = delete;
  ~Pkcs7() override;

  void clear();

  // bareContentType (2 to 6) names the type of a content structure given
  // without its ContentInfo; any other value means Data. systemCrypto is
  // set when the message needs Windows cryptography (a GOST digest). The
  // embedded certificates of a SignedData go to sysCerts when given.
  bool loadPkcs7Der(const ByteBuffer& der, const char* password, std::int32_t bareContentType, bool& systemCrypto,
                    SysCerts* sysCerts, LogSink& log);
  // The XML text is consumed (freed) when freeText is set.
  bool loadPkcs7Xml_inner(CharBuilder& xml, ObjectArray* external, bool freeText, const char* password,
                          bool& systemCrypto, LogSink& log);
  bool extractCertsFromSignedData(const ByteBuffer& der, SysCerts* sysCerts, LogSink& log);
  bool extractCmsAttributes(Asn1Node* signedData, LogSink& log);
  // Clears out, then the content of the first content object present.
  bool getData(ByteBuffer& out, LogSink& log);

  // Signature checks of a SignedData (pkcs7_verify.cpp), reported under
  // "pkcs7.verify.".
  bool verifyOpaqueSignature(ByteBuffer& out, CmsOptions& options, SysCerts& sysCerts, LogSink& log);
  bool unOpaqueSign(CmsOptions& options, SysCerts& sysCerts, ByteBuffer& out, LogSink& log);
  bool verifyDetachedSignature(DataSource& content, CmsOptions& options, SysCerts& sysCerts, LogSink& log);
  std::int32_t numSignerCerts() const;
  X509Cert* signerCertAt(std::int32_t i) const;
  bool signingTimeAt(std::int32_t i, CharBuilder& out) const;
  bool signatureAt(std::int32_t i, ByteBuffer& out) const;
  // Decryption of an EnvelopedData with the private key of a recipient's
  // certificate in the set (its DER goes to certDer when given;
  // pkcs7_decrypt_sys_certs.cpp), or with the recipient's key given
  // (pkcs7_decrypt.cpp).
  bool unEnvelopeEncrypted(SysCerts& sysCerts, ByteBuffer& out, ByteBuffer* certDer, bool& notExportable,
                           LogSink& log);
  bool unEnvelopeWithKey(const char* serialHex, const char* issuerCN, const ByteBuffer& privateKeyDer,
                         ByteBuffer& out, LogSink& log);
  // The same with the key of a recipient held in a certificate vault
  // (pkcs7_decrypt_vault.cpp); certDer (may be null) gets its certificate.
  bool unEnvelopeVault(CertVaultLookup& vault, ByteBuffer& out, ByteBuffer* certDer, LogSink& log);

  Pkcs7_Data* data = nullptr;
  Pkcs7_DigestedData* digestedData = nullptr;
  Pkcs7_EncryptedData* encryptedData = nullptr;
  Pkcs7_EnvelopedData* envelopedData = nullptr;
  Pkcs7_SeData* signedAndEnvelopedData = nullptr;
  Pkcs7_SignedData* signedData = nullptr;
  // Per SignerInfo: the signed (and unsigned) attributes re-tagged as a
  // SET, as DER; empty when the signer has none.
  ObjectArray signedAttrsDer;
  ObjectArray unsignedAttrsDer;
  std::int32_t contentType = 0;

 private:
  bool dispatch(XmlImpl& xml, ObjectArray* external, const char* password, bool& systemCrypto, LogSink& log);
};

// The signed attributes of one signer of a SignedData as JSON appended to
// out: {"signedAttributes":[{"oid":..., "name":...}, ...]}.
bool getSignedAttributes(const ByteBuffer& der, std::int32_t signerIndex, CharBuilder& out, LogSink& log);
