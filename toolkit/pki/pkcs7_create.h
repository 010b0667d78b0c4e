#pragma once
// Writing PKCS#7/CMS messages: SignedData with one SignerInfo per signing
// certificate (RSA v1.5 or PSS, ECDSA, DSA, in memory or through the key
// provider), its signed attributes and an RFC 3161 signature timestamp,
// and EnvelopedData under a fresh content key for RSA recipients. DER is
// written straight from Asn1Node trees.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/object_array.h"

class AlgorithmIdentifier;
class Asn1Node;
class Certificate;
class CmsOptions;
class DataSource;
class JsonObjectImpl;
class LogSink;
class ProgressMonitor;
class SysCerts;

// What timestamp requests need of the HTTP layer: the request builder, the
// POST, and the reply check. Installed process-wide; none installed fails
// every timestamp request.
class TimestampClient {
 public:
  virtual ~TimestampClient() = default;
  // The RFC 3161 TimeStampReq DER for the imprint (base64).
  virtual bool createTimestampRequest(const char* hashName, const char* imprintBase64, const char* policyOid,
                                      bool addNonce, bool requestCert, ByteBuffer& outDer, LogSink& log) = 0;
  // One POST; false on transport failure or a status of 400 or more. The
  // login and password (null when none) hold for this request only.
  virtual bool binaryRequest(const char* url, const ByteBuffer& body, const char* contentType, const char* login,
                             const char* password, ByteBuffer& response, ProgressMonitor* monitor, LogSink& log) = 0;
  // The PKIStatus of the reply, the token DER for 0 and 1 with its
  // signature checked; -1 undecodable, -2 a token that does not verify.
  virtual int verifyTimestampReply(const ByteBuffer& reply, ByteBuffer& tokenDer, LogSink& log) = 0;
};
// Not owned; null removes it.
void setTimestampClient(TimestampClient* client);

bool createPkcs7Signature(DataSource& content, bool detached, bool usePss, int hashId, bool includeChain,
                          bool includeRoot, CmsOptions& options, const ObjectArray& certs, SysCerts* sysCerts,
                          ByteBuffer& out, LogSink& log);

// The trees below carry one reference for the caller.
Asn1Node* createAuthenticatedAttributes(const ByteBuffer& contentDigest, Certificate& cert, CmsOptions& options,
                                        LogSink& log);
Asn1Node* createUnauthenticatedAttributes(const ByteBuffer& signature, CmsOptions& options, bool& ok, LogSink& log);
bool getTimestampToken(JsonObjectImpl& attrs, const ByteBuffer& signature, CmsOptions& options, ByteBuffer& out,
                       LogSink& log);
// True when the TimeStampToken answers the request: its TSTInfo imprint is
// `imprint` under hashId and, with addNonce, its nonce is the request's.
bool timestampTokenMatches(const ByteBuffer& token, const ByteBuffer& request, int hashId, const ByteBuffer& imprint,
                           bool addNonce, LogSink& log);
Asn1Node* signingCertificateV2(Certificate& cert, LogSink& log);
Asn1Node* makeSigningCertificateAttr(Certificate& cert, LogSink& log);
Asn1Node* makeEssIssuerSerial(Certificate& cert, LogSink& log);
Asn1Node* makeIssuerAndSerial(Certificate& cert, LogSink& log);
bool addCertToAsn(Certificate& cert, Asn1Node& parent, LogSink& log);

bool createPkcs7Enveloped(DataSource& content, std::int64_t byteCount, bool releaseSource, int cipherId,
                          std::int32_t keyBits, const ObjectArray& recipients, int oaepHash, int mgfHash,
                          bool usePkcs1v15, ByteBuffer& out, LogSink& log);
// The same with the content algorithm already chosen: its OID, key length
// and IV (setCipher, or a caller's own IV).
bool createPkcs7EnvelopedWith(DataSource& content, std::int64_t byteCount, bool releaseSource, int cipherId,
                              AlgorithmIdentifier& alg, const ObjectArray& recipients, int oaepHash, int mgfHash,
                              bool usePkcs1v15, ByteBuffer& out, LogSink& log);
Asn1Node* buildRecipientInfos(const ByteBuffer& key, const ObjectArray& recipients, int oaepHash, int mgfHash,
                              bool usePkcs1v15, LogSink& log);
Asn1Node* buildOneRecipientInfo(const ByteBuffer& key, Certificate& cert, int oaepHash, int mgfHash, bool usePkcs1v15,
                                LogSink& log);
bool bulkEncryptData(DataSource& content, std::int64_t byteCount, int cipherId, std::int32_t keyBits,
                     const ByteBuffer& key, const ByteBuffer& iv, ByteBuffer& out, LogSink& log);
