#include "toolkit/tls/tls_handshake_msg.h"

#include <new>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/tls/tls_cipher_suite.h"

namespace {

template <class T, class... A>
T* withOneRef(A... args) {
  T* m = new (std::nothrow) T(args...);
  if (m) m->incRef();
  return m;
}

}  // namespace

const char* handshakeMsgTypeName(std::int32_t type) {
  switch (type) {
    case 0: return "HelloRequest";
    case 1: return "ClientHello";
    case 2: return "ServerHello";
    case 3: return "HelloVerifyRequest";
    case 4: return "NewSessionTicket";
    case 5: return "EndOfEarlyData";
    case 8: return "EncryptedExtensions";
    case 11: return "Certificate";
    case 12: return "ServerKeyExchange";
    case 13: return "CertificateRequest";
    case 14: return "ServerHelloDone";
    case 15: return "CertificateVerify";
    case 16: return "ClientKeyExchange";
    case 20: return "Finished";
    case 21: return "CertificateUrl";
    case 22: return "CertificateStatus";
    default: return nullptr;
  }
}

void logHandshakeMsgType(const char* name, std::int32_t type, LogSink* log) {
  if (!log) return;
  if (const char* text = handshakeMsgTypeName(type)) {
    log->logData(name, text);
    return;
  }
  log->logError("Invalid code for handshake message.");
  log->logDataHexInt("code", static_cast<std::uint32_t>(type));
}

HandshakeMsg* HandshakeMsg::create(std::int32_t type) { return withOneRef<HandshakeMsg>(type); }
TlsClientHello* TlsClientHello::create() { return withOneRef<TlsClientHello>(); }
TlsServerHello* TlsServerHello::create() { return withOneRef<TlsServerHello>(); }
TlsServerHelloDone* TlsServerHelloDone::create() { return withOneRef<TlsServerHelloDone>(); }
TlsServerKeyExchange* TlsServerKeyExchange::create() { return withOneRef<TlsServerKeyExchange>(); }
TlsClientKeyExchange* TlsClientKeyExchange::create() { return withOneRef<TlsClientKeyExchange>(); }
TlsFinished* TlsFinished::create() { return withOneRef<TlsFinished>(); }
TlsCertificates* TlsCertificates::create() { return withOneRef<TlsCertificates>(); }
TlsCertificateRequest* TlsCertificateRequest::create() { return withOneRef<TlsCertificateRequest>(); }
TlsCertificateVerify* TlsCertificateVerify::create() { return withOneRef<TlsCertificateVerify>(); }

void TlsClientHello::clientHelloCipherSuites(LogSink* log) const {
  if (!log) return;
  for (std::uint32_t i = 0; i + 1 < cipherSuites.getSize(); i += 2) {
    const std::uint8_t high = cipherSuites.byteAt(i);
    const std::uint8_t low = cipherSuites.byteAt(i + 1);
    if (high == 0 && low == 0xFF) {
      log->logData("cipherSuite", "TLS_EMPTY_RENEGOTIATION_INFO_SCSV");
    } else if (const TlsCipherSuite* row = findCipherSuiteById(high, low)) {
      log->logData("cipherSuite", row->name);
    }
  }
}

TlsServerKeyExchange::~TlsServerKeyExchange() { secureZero(ecPoint, sizeof ecPoint); }

bool TlsClientKeyExchange::serialize(std::int32_t minor, std::int32_t keyExchangeKind, ByteBuffer& out) const {
  const std::uint32_t n = exchangeBytes.getSize();
  // SSL 3.0 sends the bytes bare; TLS prefixes them with their length, one
  // byte for an EC point, two otherwise.
  const std::uint32_t prefix = minor == 0 ? 0 : keyExchangeKind == 3 ? 1 : 2;
  if ((prefix == 1 && n > 0xFF) || n + prefix > 0xFFFF) return false;
  out.appendByte(static_cast<std::uint8_t>(TlsHandshakeType::kClientKeyExchange));
  out.appendByte(0);
  out.appendUInt16BE(static_cast<std::uint16_t>(n + prefix));
  if (prefix == 1) out.appendByte(static_cast<std::uint8_t>(n));
  if (prefix == 2) out.appendUInt16BE(static_cast<std::uint16_t>(n));
  return out.appendBuffer(exchangeBytes);
}

TlsFinished::~TlsFinished() { secureZero(verifyData, sizeof verifyData); }

void TlsFinished::serialize(ByteBuffer& out) const {
  const std::uint32_t n = verifyDataLength < kMaxVerifyData ? verifyDataLength : kMaxVerifyData;
  out.appendByte(static_cast<std::uint8_t>(TlsHandshakeType::kFinished));
  out.appendByte(0);
  out.appendUInt16BE(static_cast<std::uint16_t>(n));
  out.append(verifyData, n);
}
