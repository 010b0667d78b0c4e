#pragma once
// A client engine that has made its ClientHello, for the handshake fuzz
// targets; the endpoint under it is connected to nothing, so the alerts it
// sends go nowhere.
#include <cstdint>

#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

struct FuzzClient {
  // Bit 0: TLS 1.3 on; bit 1: a secp256r1 share instead of x25519; bit 2:
  // "best-practices" instead of every suite named; bit 3: a retry was seen.
  explicit FuzzClient(std::uint8_t flags) {
    engine.tls13Enabled = (flags & 1) != 0;
    if (flags & 2) log.optionText().setString("Tls13KeyShareSecp256r1");
    settings.allowedCiphers.setUtf8((flags & 4) ? "best-practices" : "rc4,3des,aes,gcm,TLS_CHACHA20_POLY1305_SHA256");
    ByteBuffer hello;
    ok = engine.initClientHello(false, settings, params, &log) &&
         TlsClientHello_buildMessage(*engine.clientHello, engine, false, false, engine.savedClientVerifyData,
                                     engine.sniHostName, engine.allowEcdhe, engine.tls13Enabled, hello, &log);
    if (flags & 8) engine.helloRetrySuite = 0x1301;
  }
  Tls engine;
  TlsSettings settings;
  SocketParams params{nullptr};
  NullLog log;
  TlsEndpoint endpoint;
  bool ok = false;
};
