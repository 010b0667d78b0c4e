#pragma once
// The counted base of the handshake message objects, and the fields of the
// hello and certificate messages that the engine object and the suite
// choice work with. Parsing and writing the messages belongs to the
// handshake layers, which add what else each message carries.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/core/string_table.h"

namespace TlsHandshakeType {
constexpr std::int32_t kHelloRequest = 0;
constexpr std::int32_t kClientHello = 1;
constexpr std::int32_t kServerHello = 2;
constexpr std::int32_t kCertificate = 11;
constexpr std::int32_t kServerKeyExchange = 12;
constexpr std::int32_t kCertificateRequest = 13;
constexpr std::int32_t kServerHelloDone = 14;
constexpr std::int32_t kCertificateVerify = 15;
constexpr std::int32_t kClientKeyExchange = 16;
constexpr std::int32_t kFinished = 20;
}  // namespace TlsHandshakeType

// A bare message stands for one whose body is not kept (HelloRequest,
// ServerHelloDone).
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

  // Two-byte suite ids, big-endian, in the client's order.
  ByteBuffer cipherSuites;
};

class TlsServerHello : public HandshakeMsg {
 public:
  TlsServerHello() : HandshakeMsg(TlsHandshakeType::kServerHello) {}
  static TlsServerHello* create();

  std::int32_t cipherSuite = 0;
  ByteBuffer sessionId;
};

// The ordered certificates of one Certificate message.
class TlsCertificates : public HandshakeMsg {
 public:
  TlsCertificates() : HandshakeMsg(TlsHandshakeType::kCertificate) {}
  static TlsCertificates* create();
};

class TlsCertificateRequest : public HandshakeMsg {
 public:
  TlsCertificateRequest() : HandshakeMsg(TlsHandshakeType::kCertificateRequest) {}
  static TlsCertificateRequest* create();

  // Distinguished names as text.
  StringTable acceptableCaNames;
};

// Releases the reference p holds and sets it to null.
template <class T>
void releaseMsg(T*& p) {
  if (p) p->decRef();
  p = nullptr;
}
