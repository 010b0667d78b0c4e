#pragma once
// Shared by the handshake tests: records and handshake messages as bytes,
// ServerHello bodies built field by field, and a client engine that has
// made its ClientHello.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/toolkit/tls/tls_test_support.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/x25519.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace tls_test {

inline std::string recordHeader(std::uint8_t type, std::uint8_t minor, std::uint32_t length) {
  std::string h;
  h += static_cast<char>(type);
  h += '\x03';
  h += static_cast<char>(minor);
  h += static_cast<char>(length >> 8);
  h += static_cast<char>(length);
  return h;
}

// An unprotected record (TLS 1.2 header) around the payload.
inline std::string plainRecord(std::uint8_t type, const std::string& payload) {
  return recordHeader(type, 3, static_cast<std::uint32_t>(payload.size())) + payload;
}

// Type, 24-bit length, body.
inline std::string handshakeMessage(std::uint8_t type, const std::string& body) {
  const std::size_t n = body.size();
  std::string m;
  m += static_cast<char>(type);
  m += static_cast<char>(n >> 16);
  m += static_cast<char>(n >> 8);
  m += static_cast<char>(n);
  return m + body;
}

inline std::string u16(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string extension(std::uint16_t type, const std::string& data) {
  return u16(type) + u16(static_cast<std::uint32_t>(data.size())) + data;
}

// A ServerHello body from its fields; the extension block is left out when
// there are no extensions.
struct HelloFields {
  std::uint8_t major = 3;
  std::uint8_t minor = 3;
  std::string random = std::string(32, '\x5A');
  std::string sessionId;
  std::uint16_t suite = 0xC02F;
  std::uint8_t compression = 0;
  std::vector<std::string> extensions;
};

inline std::string serverHelloBody(const HelloFields& s) {
  std::string b;
  b += static_cast<char>(s.major);
  b += static_cast<char>(s.minor);
  b += s.random;
  b += static_cast<char>(s.sessionId.size());
  b += s.sessionId;
  b += u16(s.suite);
  b += static_cast<char>(s.compression);
  if (!s.extensions.empty()) {
    std::string all;
    for (const std::string& e : s.extensions) all += e;
    b += u16(static_cast<std::uint32_t>(all.size())) + all;
  }
  return b;
}

inline const std::string kHelloRetryRandom = bytesOf(
    fromHex("cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c"));

// A server's x25519 share for a fixed secret.
inline std::string serverX25519Share(std::uint8_t seed = 7) {
  std::uint8_t secret[32];
  for (int i = 0; i < 32; ++i) secret[i] = static_cast<std::uint8_t>(seed + i);
  std::uint8_t pub[32];
  std::uint8_t priv[32];
  x25519KeyPairFromSecret(secret, pub, priv);
  return std::string(reinterpret_cast<const char*>(pub), 32);
}

inline std::string keyShareExtension(std::uint16_t group, const std::string& key) {
  return extension(0x0033, u16(group) + u16(static_cast<std::uint32_t>(key.size())) + key);
}

inline std::string supportedVersionExtension(std::uint8_t minor) {
  return extension(0x002B, std::string{'\x03', static_cast<char>(minor)});
}

inline std::vector<std::int32_t> suiteIds(const ByteBuffer& suites) {
  std::vector<std::int32_t> ids;
  for (std::uint32_t i = 0; i + 1 < suites.getSize(); i += 2)
    ids.push_back((std::int32_t(suites.byteAt(i)) << 8) | suites.byteAt(i + 1));
  return ids;
}

// A client engine with its first ClientHello made: TLS 1.3 on or off, the
// allowed-cipher text and the log's option text as given.
struct ClientSide {
  explicit ClientSide(bool tls13, const char* allowedCiphers = "", const char* options = "") {
    log.setVerbose(true);
    log.optionText().setString(options);
    engine.tls13Enabled = tls13;
    settings.allowedCiphers.setUtf8(allowedCiphers);
    ok = engine.initClientHello(false, settings, params, &log) &&
         TlsClientHello_buildMessage(*engine.clientHello, engine, false, false, engine.savedClientVerifyData,
                                     engine.sniHostName, engine.allowEcdhe, engine.tls13Enabled, hello, &log);
  }
  Tls engine;
  TlsSettings settings;
  SocketParams params{nullptr};
  RecordingLog log;
  ByteBuffer hello;
  bool ok = false;
};

}  // namespace tls_test
