// The client's first message: the ClientHello object (version, random,
// session id, suites from the allowed-cipher text), its bytes with the
// extensions in their fixed order and the padding to 512 bytes, and the
// ephemeral TLS 1.3 key shares.
#include <initializer_list>
#include <memory>
#include <new>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/int_array.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/x25519.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

// Does nothing on a null log, so the callers below can report failures without testing the pointer
// first.
void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void verboseData(LogSink* log, const char* name, const char* value) {
  if (log && log->verbose()) log->logData(name, value);
}

// The named group numbers used in key share entries. The supported groups list in the message
// builder spells the same values as the bytes 0x1D and 0x17, so the two places must agree.
constexpr std::int32_t kGroupX25519 = 29;
constexpr std::int32_t kGroupSecp256r1 = 23;

// Consulted for the default suite list only. An allowed-cipher text that names RC4 or 3DES still
// requests those suites for a first hello.
bool isWeakCipher(const TlsCipherSuite& row) {
  return row.bulkCipher == CipherId::kArc4 || row.bulkCipher == CipherId::kDes || row.bulkCipher == CipherId::kDes3;
}

// Writes type, length, then data. The length is cut to 16 bits, so data must not exceed 65535
// bytes or the field would no longer match what follows.
void appendExtension(ByteBuffer& ext, std::uint16_t type, const ByteBuffer& data) {
  ext.appendUInt16BE(type);
  ext.appendUInt16BE(static_cast<std::uint16_t>(data.getSize()));
  ext.appendBuffer(data);
}

// For extension bodies known in advance. Only the outer length is computed here; length prefixes
// inside the body are part of the literal bytes and must be changed by hand with them.
void appendExtensionBytes(ByteBuffer& ext, std::uint16_t type, std::initializer_list<std::uint8_t> data) {
  ext.appendUInt16BE(type);
  ext.appendUInt16BE(static_cast<std::uint16_t>(data.size()));
  for (std::uint8_t b : data) ext.appendByte(b);
}

}  // namespace

// Replaces clientHello with a fresh object holding what TlsClientHello_buildMessage later
// serializes. It also writes to settings: the cipher text can change minRsaKeySize. Returns false
// when the object cannot be created or no random can be drawn.
bool Tls::initClientHello(bool secondHello, TlsSettings& settings, SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "initClientHello");
  LockGuard lock(this);
  // A second hello answers a HelloRetryRequest: it keeps the first one's
  // random and session id.
  ByteBuffer keptRandom;
  ByteBuffer keptSessionId;
  // These must be copied before releaseMsg below gives up the old hello that holds them.
  if (secondHello && clientHello) {
    keptRandom.appendBuffer(clientHello->random);
    keptSessionId.appendBuffer(clientHello->sessionId);
  }
  releaseMsg(clientHello);
  clientHello = TlsClientHello::create();
  if (!clientHello) return false;
  // A first hello starts a new negotiation, so a suite remembered from an earlier retry must not
  // carry over.
  if (!secondHello) helloRetrySuite = 0;
  TlsClientHello& hello = *clientHello;
  hello.majorVersion = requestedMajor;
  hello.minorVersion = requestedMaxMinor;
  const bool verbose = log && log->verbose();
  if (verbose) {
    CharBuilder version;
    version.appendInt(hello.majorVersion);
    version.append(".");
    version.appendInt(hello.minorVersion);
    log->logDataSb("clientVersion", version);
  }
  // Only a full 32-byte random is reused. A first hello, or a second one with no earlier hello to
  // copy from, arrives here with an empty buffer and draws a new random.
  if (keptRandom.getSize() == 32) {
    hello.random.appendBuffer(keptRandom);
  } else if (!createRandom(hello.random, log)) {
    return false;
  }
  // A second hello repeats the first one's session id even if it was empty, and does not consult
  // the session to resume again.
  if (secondHello) {
    hello.sessionId.appendBuffer(keptSessionId);
  } else if (params.resumeTlsSession && params.tlsSessionToResume) {
    hello.sessionId.appendBuffer(params.tlsSessionToResume->sessionId);
    if (log) {
      log->logInfo("Attempting to re-use SSL/TLS session.");
      log->logBytesHex("sessionId", hello.sessionId);
    }
  }
  // Method 0, no compression, is the only one offered.
  hello.compressionMethods.appendByte(0);

  CharBuilder text;
  // Works on a copy, so the trimming here and the upper-casing further down leave the caller's
  // setting as it was.
  text.setString(settings.allowedCiphers.getUtf8());
  text.trim();
  if (verbose) {
    log->logDataInt("m_reqMajorVersion", requestedMajor);
    log->logDataInt("m_reqMinorVersion", requestedMaxMinor);
    log->logDataSb("AllowedCiphers", text);
  }
  const bool bestPractices = text.equalsNoCase("best-practices");
  if (text.getSize() == 0 || bestPractices) {
    // No text offers what "best-practices" offers; only the keyword also
    // raises the RSA size, never lowers it.
    if (bestPractices && settings.minRsaKeySize < 2048) settings.minRsaKeySize = 2048;
    if (verbose)
      log->logInfo(bestPractices ? "Using best-practices for TLS cipher suites."
                                 : "Allowing all default SSL/TLS cipher suites.");
    // Suites go out in table order, so the order of the rows is the client's order of preference.
    for (std::int32_t i = 0; i < kTlsCipherSuiteCount; ++i) {
      const TlsCipherSuite& row = tlsCipherSuiteTable[i];
      const bool gcm = row.mode == TlsCipherMode::kGcm;
      const char* skip = nullptr;
      // The tests run in order and the first one that fails names the logged reason. A GCM suite
      // with ECDHE at requested version 3.2 is logged as needing TLS 1.2, even if ECDHE is
      // switched off too.
      if (gcm && !(requestedMajor >= 3 && requestedMaxMinor >= 3))
        skip = "skip_requiresTls12";
      else if (row.usesDhe() && !allowDhe)
        skip = "skip_requiresDHE";
      else if (row.usesEcdhe() && !allowEcdhe)
        skip = "skip_requiresECDHE";
      else if (gcm && !allowGcm)
        skip = "skip_requiresGCM";
      if (skip) {
        verboseData(log, skip, row.name);
        continue;
      }
      // CBC suites are of no use in a second hello, which answers a TLS 1.3 server. These and the
      // weak rows are dropped without a log entry.
      if (secondHello && row.mode == TlsCipherMode::kCbc) continue;
      if (isWeakCipher(row)) continue;
      verboseData(log, "cipherSuite", row.name);
      hello.cipherSuites.appendUInt16BE(static_cast<std::uint16_t>(row.id));
    }
    return true;
  }

  if (verbose) log->logDataSb("allowedTlsCiphers", text);
  // Makes the token comparisons below case-insensitive, since they are exact and written in upper
  // case.
  text.toUpperCase();
  CharBuilderArray tokens;
  tokens.ownsElements = 1;
  text.splitAndTrim(tokens, ',', false, false);
  IntArray offered;
  std::int32_t rsaBits = 0;
  for (std::int32_t i = 0; i < tokens.size(); ++i) {
    const CharBuilder* token = tokens.sbAt(i);
    // Empty pieces, as in "AES,,GCM", are passed over and not reported as unrecognized.
    if (!token || token->getSize() == 0) continue;
    std::int32_t bits = 0;
    // A full suite name is looked up by name, with -1 for both cipher and key size. The group
    // words below do the reverse: cipher and key size, with a null name.
    if (token->beginsWith("TLS_")) {
      addClientHelloSuites(-1, -1, token->getString(), offered, log);
    } else if (token->equals("RC4") || token->equals("ARC4") || token->equals("ARCFOUR")) {
      if (!secondHello) addClientHelloSuites(CipherId::kArc4, 16, nullptr, offered, log);
    } else if (token->equals("RSA512")) {
      bits = 512;
    } else if (token->equals("RSA1024")) {
      bits = 1024;
    } else if (token->equals("RSA2048")) {
      bits = 2048;
    } else if (token->equals("SECURE-RENEGOTIATION")) {
    } else if (token->equals("3DES-CBC") || token->equals("3DES")) {
      if (!secondHello) addClientHelloSuites(CipherId::kDes3, 24, nullptr, offered, log);
    } else if (token->equals("AES128-CBC") || token->equals("AES128")) {
      // Key sizes are in bytes, so 128-bit AES passes 16 and 256-bit AES passes 32.
      addClientHelloSuites(CipherId::kAes, 16, nullptr, offered, log);
    } else if (token->equals("AES256-CBC") || token->equals("AES256")) {
      addClientHelloSuites(CipherId::kAes, 32, nullptr, offered, log);
    } else if (token->equals("AES")) {
      // The 256-bit suites are requested before the 128-bit ones.
      addClientHelloSuites(CipherId::kAes, 32, nullptr, offered, log);
      addClientHelloSuites(CipherId::kAes, 16, nullptr, offered, log);
    } else if (token->equals("GCM")) {
      addClientHelloSuitesByMode(TlsCipherMode::kGcm, offered, log);
    } else if (log) {
      log->logDataSb("unrecognizedAllowedCipher", *token);
    }
    // The smallest size named anywhere wins.
    if (bits && (rsaBits == 0 || bits < rsaBits)) rsaBits = bits;
  }
  // Unlike "best-practices", a named size replaces the setting outright and can lower it.
  // "RSA2048,RSA1024" takes rsaBits from 0 to 2048 to 1024, so the minimum becomes 1024. With no
  // RSA word the setting stays.
  if (rsaBits) settings.minRsaKeySize = rsaBits;
  return true;
}

// Writes the shares marked as offered from the stored keys and generates nothing. Calling it again
// therefore repeats the same public keys, and they still match the private keys held for the
// handshake.
bool Tls::writeKeyShareExtension(ByteBuffer& extensions, LogSink* log) {
  LockGuard lock(this);
  ByteBuffer shares;
  if (offeredX25519Share) {
    shares.appendUInt16BE(kGroupX25519);
    shares.appendUInt16BE(32);
    shares.appendBuffer(keyShareX25519Public);
  }
  if (offeredP256Share) {
    ByteBuffer point;
    // An uncompressed P-256 point is 65 bytes: one format byte and two 32-byte coordinates. On
    // failure the key and its flag are dropped together, so the state does not claim a share that
    // was not sent.
    if (!keyShareEcKey || !keyShareEcKey->exportEccPoint(point) || point.getSize() != 65) {
      logErr(log, "Failed to export secp256r1 public key.");
      keyShareEcKey.reset();
      offeredP256Share = false;
      return false;
    }
    shares.appendUInt16BE(kGroupSecp256r1);
    shares.appendUInt16BE(65);
    shares.appendBuffer(point);
  }
  // With nothing offered, the extension is left out altogether, and that counts as success.
  if (shares.getSize() == 0) return true;
  extensions.appendUInt16BE(0x0033);
  // Two nested lengths: the outer one also counts the two bytes of the inner one. A lone X25519
  // entry is 2 + 2 + 32 = 36 bytes, giving 38 and then 36; a lone P-256 entry is 69, giving 71 and
  // then 69.
  extensions.appendUInt16BE(static_cast<std::uint16_t>(shares.getSize() + 2));
  extensions.appendUInt16BE(static_cast<std::uint16_t>(shares.getSize()));
  return extensions.appendBuffer(shares);
}

// Makes new key pairs for the requested groups, keeps them in the object for the later key
// agreement, and appends the extension. Keys from an earlier call are replaced, so a server's
// answer to the older share can no longer be used.
bool Tls::gen_key_shares(bool x25519, bool secp256r1, ByteBuffer& extensions, LogSink* log) {
  LogContextGuard ctx(log, "gen_key_shares");
  LockGuard lock(this);
  // Cleared before any work, because writeKeyShareExtension trusts these flags. Each is set again
  // only once its key exists.
  offeredX25519Share = false;
  offeredP256Share = false;
  if (!x25519 && !secp256r1) return true;
  if (x25519) {
    std::uint8_t secret[32];
    if (!R250::fillRandom(32, secret)) {
      logErr(log, "Failed to generate 32 random bytes.");
      return false;
    }
    std::uint8_t pub[32];
    std::uint8_t priv[32];
    x25519KeyPairFromSecret(secret, pub, priv);
    keyShareX25519Private.secureClear();
    keyShareX25519Private.append(priv, 32);
    keyShareX25519Public.clear();
    keyShareX25519Public.append(pub, 32);
    // The private key now lives in keyShareX25519Private; the stack copies are wiped so they do
    // not outlast the call.
    secureZero(secret, sizeof secret);
    secureZero(priv, sizeof priv);
    offeredX25519Share = true;
  }
  // Done even when only X25519 is requested, so that no EC key from an earlier hello lingers.
  keyShareEcKey.reset();
  if (secp256r1) {
    keyShareEcKey.reset(new (std::nothrow) EccKey());
    // Key generation takes the log by reference, so a null log needs a silent object in its place.
    NullLog quiet;
    if (!keyShareEcKey || !keyShareEcKey->generateNewKey_ecc("secp256r1", nullptr, log ? *log : quiet)) {
      logErr(log, "Failed to generate new ECC key.");
      keyShareEcKey.reset();
      return false;
    }
    offeredP256Share = true;
  }
  return writeKeyShareExtension(extensions, log);
}

// Serializes a hello prepared by initClientHello. The message is assembled in local buffers and
// out is not touched until the last length check has passed, so the error returns before that
// leave it unchanged. Key shares made on the way are stored in engine.
bool TlsClientHello_buildMessage(TlsClientHello& hello, Tls& engine, bool afterHelloRetryRequest, bool renegotiating,
                                 const ByteBuffer& savedClientVerifyData, const CharBuilder& sniHostName,
                                 bool eccAllowed, bool tls13On, ByteBuffer& out, LogSink* log) {
  LogContextGuard ctx(log, "TlsClientHello_buildMessage");
  // gen_key_shares and writeKeyShareExtension take the same lock while it is held here, so it has
  // to be re-entrant.
  LockGuard lock(&engine);
  const bool first = !afterHelloRetryRequest;
  const TlsServerHello* retry = engine.serverHello;
  if (afterHelloRetryRequest) {
    // Later code reads retry without a null test whenever this is not the first hello, and relies
    // on this check.
    if (!retry || !retry->helloRetryRequest) {
      logErr(log, "No previous ServerHello when trying to build 2nd TLS 1.3 ClientHello");
      return false;
    }
    // Group 0 means the retry named no group. Any other value must be one gen_key_shares can
    // produce.
    if (retry->keyShareGroup != 0 && retry->keyShareGroup != kGroupX25519 &&
        retry->keyShareGroup != kGroupSecp256r1) {
      logErr(log, "TLS 1.3 server does not support x25519 or secp256r1 key share groups.");
      if (log) log->logDataHexInt("serverRequestedKeyShareGroup", static_cast<std::uint32_t>(retry->keyShareGroup));
      return false;
    }
  }
  const bool verbose = log && log->verbose();
  if (verbose) {
    log->logDataInt("majorVersion", hello.majorVersion);
    log->logDataInt("minorVersion", hello.minorVersion);
    log->logBytesHex("clientRandom", hello.random);
    log->logDataUint("szClientRandom", hello.random.getSize());
    log->logDataUint("sessionIdSize", hello.sessionId.getSize());
    log->logDataUint("numCipherSuites", hello.cipherSuites.getSize() / 2);
    log->logDataUint("numCompressionMethods", hello.compressionMethods.getSize());
    log->logDataBool("bIsAfterHelloRetryRequest", afterHelloRetryRequest);
  }
  // TLS limits the session id to 32 bytes; checking first also keeps the one-byte length below
  // correct.
  if (hello.sessionId.getSize() > 32) {
    logErr(log, "Session id too long.");
    return false;
  }
  ByteBuffer body;
  body.appendByte(static_cast<std::uint8_t>(hello.majorVersion));
  body.appendByte(static_cast<std::uint8_t>(hello.minorVersion));
  body.appendBuffer(hello.random);
  body.appendByte(static_cast<std::uint8_t>(hello.sessionId.getSize()));
  body.appendBuffer(hello.sessionId);
  // This length counts bytes, not suites: 10 suites give 20.
  body.appendUInt16BE(static_cast<std::uint16_t>(hello.cipherSuites.getSize()));
  body.appendBuffer(hello.cipherSuites);
  body.appendByte(static_cast<std::uint8_t>(hello.compressionMethods.getSize()));
  body.appendBuffer(hello.compressionMethods);

  ByteBuffer ext;
  // A first hello lists versions 1.3 down to 1.1 and 1.0 in 8 bytes. After a retry, TLS 1.3 is
  // already settled and is the only one listed.
  if (tls13On) {
    if (first)
      appendExtensionBytes(ext, 0x002B, {8, 3, 4, 3, 3, 3, 2, 3, 1});
    else
      appendExtensionBytes(ext, 0x002B, {2, 3, 4});
  }
  // The leading pair of bytes is the list length, two per algorithm: 14 algorithms make 28. The
  // second hello drops the two SHA-1 entries, 02 01 and 02 03, which leaves 12 and 24. Adding or
  // removing an entry means updating that count.
  if (hello.majorVersion == 3 && hello.minorVersion >= 3) {
    // RSA with MD5 (01 01) is not offered. rsa_pss_pss_* (08 09-0B) and
    // ecdsa with SHA-384 and SHA-512 (05 03, 06 03) are: a TLS 1.3 server
    // holding only a PSS-key, P-384 or P-521 certificate has nothing else
    // to sign with.
    if (first)
      appendExtensionBytes(ext, 0x000D, {0, 28, 4, 1, 5, 1, 6, 1, 8, 4, 8, 5, 8, 6, 8, 9, 8, 10, 8, 11,
                                         2, 1, 4, 3, 5, 3, 6, 3, 2, 3});
    else
      appendExtensionBytes(ext, 0x000D,
                           {0, 24, 4, 1, 5, 1, 6, 1, 8, 4, 8, 5, 8, 6, 8, 9, 8, 10, 8, 11, 4, 3, 5, 3, 6, 3});
  }
  if (tls13On) {
    // A failed key generation leaves the key share out; the server then
    // refuses the hello.
    if (first) {
      // The choice of group is read from the log's option text, so without a log it is X25519.
      // Exactly one share is requested either way.
      const bool p256 = log && log->optionText().contains("Tls13KeyShareSecp256r1");
      engine.gen_key_shares(!p256, p256, ext, log);
    } else if (retry->keyShareGroup == 0) {
      // The retry asked for nothing new: the same share goes again.
      engine.writeKeyShareExtension(ext, log);
    } else {
      // The group check at the top guarantees that exactly one of the two flags is true here.
      engine.gen_key_shares(retry->keyShareGroup == kGroupX25519, retry->keyShareGroup == kGroupSecp256r1, ext, log);
    }
    // The server's cookie has to come back unchanged in the second hello.
    if (!first && retry->cookie.getSize()) appendExtension(ext, 0x002C, retry->cookie);
  }
  // Four groups of two bytes each, hence the list length of 8.
  if (eccAllowed) appendExtensionBytes(ext, 0x000A, {0, 8, 0, 0x1D, 0, 0x17, 0, 0x18, 0, 0x19});
  if (sniHostName.getSize()) {
    const std::uint32_t n = sniHostName.getSize();
    ByteBuffer data;
    // The list length covers the name type byte, the two-byte name length and the name. An
    // 11-character host gives 14, and the whole extension body is 16 bytes.
    data.appendUInt16BE(static_cast<std::uint16_t>(n + 3));
    data.appendByte(0);
    data.appendUInt16BE(static_cast<std::uint16_t>(n));
    data.append(sniHostName.getString(), n);
    if (verbose) log->logDataSb("SNI_hostname", sniHostName);
    // The body is n + 5 bytes; a name too long for the 16-bit length is left out, not truncated.
    if (n + 5 <= 0xFFFF) appendExtension(ext, 0x0000, data);
  }
  if (first) {
    appendExtensionBytes(ext, 0x0017, {});
    ByteBuffer data;
    // When renegotiating, the body ties the new handshake to the previous one: a length byte and
    // the saved verify data, so 12 bytes of data make 13. An initial handshake sends just a zero
    // length byte.
    if (renegotiating) {
      if (verbose) log->logInfo("Adding a non-empty renegotiation_info extension for renegotiate...");
      data.appendByte(static_cast<std::uint8_t>(savedClientVerifyData.getSize()));
      data.appendBuffer(savedClientVerifyData);
    } else {
      data.appendByte(0);
    }
    appendExtension(ext, 0xFF01, data);
    if (eccAllowed) appendExtensionBytes(ext, 0x000B, {1, 0});
  }
  if (engine.settingsCopy) {
    const CharBuilder& alpn = engine.settingsCopy->alpnProtocol.getUtf8Sb();
    const std::uint32_t n = alpn.getSize();
    // A protocol name has a one-byte length, so an empty name or one over 255 bytes is not sent.
    // The setting is sent as a single name: "h2" gives list length 3, name length 2, then the two
    // characters.
    if (n > 0 && n <= 255) {
      ByteBuffer data;
      data.appendUInt16BE(static_cast<std::uint16_t>(n + 1));
      data.appendByte(static_cast<std::uint8_t>(n));
      data.append(alpn.getString(), n);
      if (verbose) log->logDataSb("ALPN_protocol", alpn);
      appendExtension(ext, 0x0010, data);
    }
  }
  if (first && !tls13On) appendExtensionBytes(ext, 0x0005, {1, 0, 0, 0, 0});
  if (tls13On) appendExtensionBytes(ext, 0x002D, {1, 1});
  // 0x4001 is 16385: the largest TLS 1.3 plaintext of 16384 bytes plus its content type byte.
  appendExtensionBytes(ext, 0x001C, {0x40, 0x01});
  // Padding brings a short hello to 512 bytes, past the sizes some
  // middleboxes mishandle.
  const std::uint32_t unpadded = body.getSize() + 2 + ext.getSize();
  // The 504 leaves room for the 4-byte handshake header and the padding extension's own 4-byte
  // header. With 300 bytes so far, 204 zeros are added: 4 + 300 + 4 + 204 = 512. This must stay
  // the last extension, as anything added later would miss the count.
  if (unpadded <= 504) {
    ext.appendUInt16BE(0x0015);
    ext.appendUInt16BE(static_cast<std::uint16_t>(504 - unpadded));
    ext.appendFill(0, 504 - unpadded);
  }
  // Has to come before the cast below, which would otherwise cut the length silently.
  if (ext.getSize() > 0xFFFF) {
    logErr(log, "ClientHello extensions too long.");
    return false;
  }
  body.appendUInt16BE(static_cast<std::uint16_t>(ext.getSize()));
  body.appendBuffer(ext);
  out.appendByte(static_cast<std::uint8_t>(TlsHandshakeType::kClientHello));
  // The handshake length is 24 bits wide, written as the high byte and then the low 16 bits. A
  // hello padded to 512 has a body of 508 bytes, written 00 01 FC.
  out.appendByte(static_cast<std::uint8_t>(body.getSize() >> 16));
  out.appendUInt16BE(static_cast<std::uint16_t>(body.getSize()));
  return out.appendBuffer(body);
}
