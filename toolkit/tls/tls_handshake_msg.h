#pragma once
// The counted handshake message objects: what a parser queues for the
// handshakes and what the handshakes fill to build their own messages.
// Each is made on the heap with one reference (null when out of memory) and
// freed through the count; fields holding key material are wiped.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/core/string_table.h"

class LogSink;
class X509Cert;

namespace TlsHandshakeType {
constexpr std::int32_t kHelloRequest = 0;
constexpr std::int32_t kClientHello = 1;
constexpr std::int32_t kServerHello = 2;
constexpr std::int32_t kHelloVerifyRequest = 3;
constexpr std::int32_t kNewSessionTicket = 4;
constexpr std::int32_t kEndOfEarlyData = 5;
constexpr std::int32_t kEncryptedExtensions = 8;
constexpr std::int32_t kCertificate = 11;
constexpr std::int32_t kServerKeyExchange = 12;
constexpr std::int32_t kCertificateRequest = 13;
constexpr std::int32_t kServerHelloDone = 14;
constexpr std::int32_t kCertificateVerify = 15;
constexpr std::int32_t kClientKeyExchange = 16;
constexpr std::int32_t kFinished = 20;
constexpr std::int32_t kCertificateUrl = 21;
constexpr std::int32_t kCertificateStatus = 22;
}  // namespace TlsHandshakeType

// The name a message type is logged under; null for a code that names none.
const char* handshakeMsgTypeName(std::int32_t type);
// Logs the name as the value `name`, or "Invalid code for handshake
// message." with the code as "code" (hexadecimal).
void logHandshakeMsgType(const char* name, std::int32_t type, LogSink* log);

// A bare message stands for one whose body is not kept (HelloRequest,
// ServerHelloDone, CertificateUrl, CertificateStatus).
class HandshakeMsg : public SharedObject {
 public:
  explicit HandshakeMsg(std::int32_t type) : msgType(type) {}
  ~HandshakeMsg() override = default;

  // One reference for the caller; null when out of memory.
  static HandshakeMsg* create(std::int32_t type);

  std::int32_t msgType;
};

class TlsClientHello : public HandshakeMsg {
 public:
  TlsClientHello() : HandshakeMsg(TlsHandshakeType::kClientHello) {}
  static TlsClientHello* create();

  // Every suite as its table name ("cipherSuite"); 00 FF as the
  // renegotiation SCSV; ids the table lacks are skipped.
  void clientHelloCipherSuites(LogSink* log) const;

  std::int32_t majorVersion = 0;
  std::int32_t minorVersion = 0;
  ByteBuffer random;
  ByteBuffer sessionId;
  // Two-byte suite ids, big-endian, in the client's order.
  ByteBuffer cipherSuites;
  ByteBuffer compressionMethods;
  // Filled by the server's ClientHello parser.
  std::uint8_t offersSecp256r1 = 0;
  std::uint8_t offersSecp384r1 = 0;
  std::uint8_t offersSecp521r1 = 0;
  std::uint8_t offersSecp256k1 = 0;
  std::uint8_t sentStatusRequest = 0;
  std::uint8_t sentRenegotiationInfo = 0;
  ByteBuffer renegotiationData;
  bool sentSignatureAlgorithms = false;
  bool offersRenegotiationScsv = false;
  // TLS_FALLBACK_SCSV (56 00).
  bool offersFallbackScsv = false;
};

class TlsServerHello : public HandshakeMsg {
 public:
  TlsServerHello() : HandshakeMsg(TlsHandshakeType::kServerHello) {}
  static TlsServerHello* create();

  bool hasCipherSuite(std::uint8_t high, std::uint8_t low) const {
    return cipherSuite == ((std::int32_t(high) << 8) | low);
  }
  // The key_share extension: the group and, outside a HelloRetryRequest,
  // the server's public key. False for a share that cannot be used.
  bool processKeyShareExtension(const std::uint8_t* data, std::uint32_t length, LogSink* log);
  // The selected version replaces the message's; false for a one-byte
  // extension.
  bool processSupportedVersionsExtension(const std::uint8_t* data, std::uint32_t length, LogSink* log);

  std::int32_t majorVersion = 0;
  std::int32_t minorVersion = 0;
  ByteBuffer random;
  ByteBuffer sessionId;
  std::int32_t keyShareGroup = 0;
  ByteBuffer keyShareKey;
  std::int32_t cipherSuite = 0;
  std::uint8_t compressionMethod = 0;
  std::uint8_t extendedMasterSecret = 0;
  std::uint8_t statusRequest = 0;
  std::uint8_t renegotiationInfo = 0;
  ByteBuffer renegotiationData;
  std::uint8_t signatureAlgorithms = 0;
  std::uint8_t helloRetryRequest = 0;
  // The data of a HelloRetryRequest's cookie extension, echoed whole.
  ByteBuffer cookie;
  bool supportedVersions = false;
};

class TlsServerHelloDone : public HandshakeMsg {
 public:
  TlsServerHelloDone() : HandshakeMsg(TlsHandshakeType::kServerHelloDone) {}
  static TlsServerHelloDone* create();
};

class TlsServerKeyExchange : public HandshakeMsg {
 public:
  TlsServerKeyExchange() : HandshakeMsg(TlsHandshakeType::kServerKeyExchange) {
    dhP.setSecure(true);
    dhG.setSecure(true);
    dhYs.setSecure(true);
  }
  ~TlsServerKeyExchange() override;
  static TlsServerKeyExchange* create();

  std::int32_t hashByte = 0;
  std::int32_t signatureByte = 0;
  // The exact bytes the signature covers.
  ByteBuffer signedParams;
  ByteBuffer dhP;
  ByteBuffer dhG;
  ByteBuffer dhYs;
  ByteBuffer signature;
  std::uint8_t ecdhe = 0;
  std::int32_t ecPointLength = 0;
  std::uint8_t ecPoint[256] = {};
  std::int32_t namedCurve = 0;
};

class TlsClientKeyExchange : public HandshakeMsg {
 public:
  TlsClientKeyExchange() : HandshakeMsg(TlsHandshakeType::kClientKeyExchange) {}
  static TlsClientKeyExchange* create();

  // Appends the whole message for the negotiated minor and the key
  // exchange kind (1 RSA, 2 DH, 3 ECDHE); false when it cannot be framed.
  bool serialize(std::int32_t minor, std::int32_t keyExchangeKind, ByteBuffer& out) const;

  // The encrypted premaster secret, the DH public value or the EC point.
  ByteBuffer exchangeBytes;
};

class TlsFinished : public HandshakeMsg {
 public:
  static constexpr std::uint32_t kMaxVerifyData = 64;
  TlsFinished() : HandshakeMsg(TlsHandshakeType::kFinished) {}
  ~TlsFinished() override;
  static TlsFinished* create();

  // Appends 20, the 3-byte length and the verify data.
  void serialize(ByteBuffer& out) const;

  std::uint8_t verifyData[kMaxVerifyData] = {};
  std::uint32_t verifyDataLength = 0;
};

// The ordered certificates of one Certificate message (tls_certificates.cpp):
// the order of the message until orderChain, then the issuers the
// validation finds appended.
class TlsCertificates : public HandshakeMsg {
 public:
  TlsCertificates() : HandshakeMsg(TlsHandshakeType::kCertificate) { certs.ownsElements = 1; }
  static TlsCertificates* create();

  std::int32_t numCerts() const { return certs.size(); }
  // Null, with "Certificate not available in TlsCertificates object.",
  // for an index without one.
  X509Cert* certAt(std::int32_t index, LogSink* log) const;
  // Takes a new reference on cert; false when out of memory.
  bool appendCert(X509Cert* cert);
  void logCertificates(LogSink* log) const;
  // Each certificate followed by its issuer where the list holds it.
  void orderChain(LogSink* log);

  // X509CertRef elements, owned.
  ObjectArray certs;
};

class TlsCertificateRequest : public HandshakeMsg {
 public:
  static constexpr std::int32_t kMaxCertTypes = 4;
  static constexpr std::int32_t kMaxSigAlgs = 32;
  TlsCertificateRequest() : HandshakeMsg(TlsHandshakeType::kCertificateRequest) {}
  static TlsCertificateRequest* create();

  // The hash id of a TLS 1.2 client CertificateVerify among the (hash,
  // rsa) pairs: SHA-256, SHA-384, SHA-512, then SHA-1; never MD5. 0 when
  // none fits; forceSha1 (a key Windows holds) answers SHA-1.
  std::int32_t chooseCertVerifyHash(bool forceSha1) const;

  std::int32_t numCertTypes = 0;
  std::int32_t certTypes[kMaxCertTypes] = {};
  std::int32_t numSigAlgs = 0;
  std::int32_t sigAlgs[kMaxSigAlgs] = {};
  std::int32_t hashAlgs[kMaxSigAlgs] = {};
  // Distinguished names as text.
  StringTable acceptableCaNames;
};

class TlsCertificateVerify : public HandshakeMsg {
 public:
  TlsCertificateVerify() : HandshakeMsg(TlsHandshakeType::kCertificateVerify) {}
  static TlsCertificateVerify* create();

  ByteBuffer signature;
  // TLS 1.2: hash byte, signature byte; TLS 1.3: the scheme's two bytes.
  std::int32_t algByte1 = 0;
  std::int32_t algByte2 = 0;
};

// Releases the reference p holds and sets it to null.
template <class T>
void releaseMsg(T*& p) {
  if (p) p->decRef();
  p = nullptr;
}
