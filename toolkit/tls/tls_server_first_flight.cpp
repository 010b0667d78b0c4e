// The server's side of the hellos: the ClientHello parser, the choice of
// version, suite and compression, the ServerHello and the whole first
// flight up to ServerHelloDone.
//
// The server signs with RSA only and speaks at most TLS 1.2, so its choice
// passes over every suite it could not complete: TLS 1.3 and ECDSA rows,
// ECDHE without a curve both sides have, and suites the chosen version
// cannot carry. RC4, DES and triple DES are chosen only when named.
#include <cstring>

#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/string_table.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/pki/distinguished_name.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void verboseInfo(LogSink* log, const char* text) {
  if (log && log->verbose()) log->logInfo(text);
}

void verboseUint(LogSink* log, const char* name, std::uint32_t value) {
  if (log && log->verbose()) log->logDataUint(name, value);
}

// Reads two bytes unconditionally, so the parser checks that they are there first; 0x01 0x2C gives
// 300.
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }

bool isBlankOrLineEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Walks the ClientHello body with one cursor, pos, copying each field into a new TlsClientHello
// and checking each length against the bytes left before using it. Nothing is negotiated here: the
// finished message goes into handshakeQueue, svrReadClientHello takes it out, and the version and
// suite choices read its fields and flags later.
bool Tls::processClientHello(const std::uint8_t* body, std::uint32_t length, TlsEndpoint& endpoint,
                             SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "processClientHello");
  LockGuard lock(this);
  TlsClientHello* hello = nullptr;
  // Captures hello by reference, so the same exit serves failures before and after the message is
  // created. It releases the half-filled message, which the queue has not taken yet.
  const auto fail = [&](const char* text) {
    sendFatalAlert(params, TlsAlertCode::kIllegalParameter, endpoint, log);
    logErr(log, text);
    releaseMsg(hello);
    return false;
  };
  if (!body || length == 0) return fail("Zero-length ClientHello");
  hello = TlsClientHello::create();
  if (!hello) return false;
  hello->majorVersion = body[0];
  hello->minorVersion = length > 1 ? body[1] : 0;
  // Two version bytes and 32 random bytes make 34, so the copy of the random from offset 2 stays
  // inside the body.
  if (length < 34) return fail("ClientHello too short (1).");
  verboseUint(log, "MajorVersion", static_cast<std::uint32_t>(hello->majorVersion));
  verboseUint(log, "MinorVersion", static_cast<std::uint32_t>(hello->minorVersion));
  hello->random.append(body + 2, 32);
  std::uint32_t pos = 34;
  if (pos >= length) return fail("ClientHello too short (2).");
  const std::uint32_t idLength = body[pos++];
  verboseUint(log, "SessionIdLen", idLength);
  // The checks keep pos at or below length, so length - pos cannot wrap around. Comparing the
  // claimed size with that remainder also avoids a sum that could overflow.
  if (idLength > length - pos) return fail("ClientHello too short (3).");
  hello->sessionId.append(body + pos, idLength);
  pos += idLength;
  if (length - pos < 2) return fail("ClientHello too short (4).");
  const std::uint32_t suitesLength = be16(body + pos);
  pos += 2;
  if (suitesLength > length - pos) return fail("ClientHello too short (5).");
  hello->cipherSuites.append(body + pos, suitesLength);
  pos += suitesLength;
  if (log && log->verbose()) hello->clientHelloCipherSuites(log);
  const ByteBuffer& suites = hello->cipherSuites;
  // Signalling values travel in the suite list but are not suites, so they are turned into flags
  // here. The i + 1 bound leaves out a lone last byte when the list length is odd.
  for (std::uint32_t i = 0; i + 1 < suites.getSize(); i += 2) {
    if (suites.byteAt(i) == 0x00 && suites.byteAt(i + 1) == 0xFF) {
      hello->offersRenegotiationScsv = true;
      if (log) log->logInfo("Client sent TLS_EMPTY_RENEGOTIATION_INFO_SCSV");
    }
    // svrChooseProtocolVersion reads this flag to refuse a client that fell back below the
    // server's highest version.
    if (suites.byteAt(i) == 0x56 && suites.byteAt(i + 1) == 0x00) hello->offersFallbackScsv = true;
  }
  if (pos >= length) return fail("ClientHello too short (6).");
  const std::uint32_t numMethods = body[pos++];
  verboseUint(log, "numCompressionMethods", numMethods);
  if (numMethods > length - pos) return fail("ClientHello too short (6).");
  hello->compressionMethods.append(body + pos, numMethods);
  pos += numMethods;

  // Extensions are optional: a hello that ends right after the compression methods is accepted.
  // One or two leftover bytes, such as an empty block 00 00, skip the parsing as well.
  if (length - pos > 2) {
    const std::uint32_t extLength = be16(body + pos);
    pos += 2;
    verboseUint(log, "clientHelloExtensionsLen", extLength);
    if (extLength > length - pos) return fail("ClientHello extensions length too long.");
    // A single extension header already takes four bytes, two for the type and two for the length.
    if (extLength < 4) return fail("ClientHello extensions length too short.");
    const std::uint8_t* ext = body + pos;
    std::uint32_t left = extLength;
    // Each pass uses 4 + n bytes. With extLength 9 and a first extension of n = 5, left goes 9, 5,
    // 0 and the loop ends; a tail of one to three bytes is ignored.
    while (left >= 4) {
      const std::uint32_t type = be16(ext);
      const std::uint32_t n = be16(ext + 2);
      ext += 4;
      left -= 4;
      logHelloExtension(static_cast<std::int32_t>(type), n, log);
      // This has to come before the switch, whose cases read up to n bytes from ext.
      if (n > left) return fail("Specific ClientHello extension length too long.");
      switch (type) {
        case 5: hello->sentStatusRequest = 1; break;
        case 0xFF01:
          hello->sentRenegotiationInfo = 1;
          if (n > 0) {
            // The first byte is the length of the data after it and must account for the whole
            // extension: 12 bytes of verify data arrive as n = 13 with ext[0] = 12.
            // svrReadClientHello compares the stored bytes with the saved ones.
            if (ext[0] == n - 1)
              hello->renegotiationData.append(ext + 1, n - 1);
            else
              logErr(log, "Error in renegotiate extension data.");
          }
          break;
        case 13: hello->sentSignatureAlgorithms = true; break;
        case 10:
          if (n >= 2) {
            std::uint32_t listLength = be16(ext);
            // The list's own length is cut to what the extension really holds, so the loop cannot
            // run into the next extension. With n = 8, at most 6 bytes, or three curves, are read.
            if (listLength > n - 2) listLength = n - 2;
            for (std::uint32_t i = 0; i + 1 < listLength; i += 2) {
              switch (be16(ext + 2 + i)) {
                case 23: hello->offersSecp256r1 = 1; break;
                case 24: hello->offersSecp384r1 = 1; break;
                case 25: hello->offersSecp521r1 = 1; break;
                case 22: hello->offersSecp256k1 = 1; break;
                default: break;
              }
            }
          }
          break;
        default: break;
      }
      ext += n;
      left -= n;
    }
  }
  verboseInfo(log, "Queueing ClientHello message.");
  // Once this succeeds the queue holds the message, so the function must not release it; on
  // failure it is still ours to release.
  if (!handshakeQueue.append(hello)) {
    releaseMsg(hello);
    return false;
  }
  verboseInfo(log, "ClientHello is OK.");
  return true;
}

namespace {

// What the server can complete at the negotiated version with this client.
bool serverCanUse(const Tls& e, const TlsCipherSuite& row) {
  using namespace TlsKeyExchange;
  // These key exchanges are ruled out whatever the version or the client's extensions.
  if (row.keyExchange == kTls13 || row.keyExchange == kEcdheEcdsa || row.keyExchange == kNone) return false;
  if (row.usesEcdhe()) {
    // clientHello must be set here. buildServerHello returns before any suite is tried when it is
    // null.
    const TlsClientHello& h = *e.clientHello;
    // processClientHello sets these flags from extension 10 alone, so a client that sends no curve
    // list gets no ECDHE suite.
    if (!(h.offersSecp256r1 || h.offersSecp384r1 || h.offersSecp521r1 || h.offersSecp256k1)) return false;
  }
  // AEAD suites and the SHA-256/384 MACs and PRFs are TLS 1.2's.
  const bool tls12 = e.negotiatedMajor == 3 && e.negotiatedMinor >= 3;
  // At a negotiated 3.2, for example, a GCM row is refused here while a CBC row with a SHA-1 MAC
  // passes.
  if (!tls12 && (row.isAead() || row.macHash == HashId::kSha256 || row.macHash == HashId::kSha384)) return false;
  return true;
}

// Applied to the default choice in buildServerHello; pickUsableSuite does not call it, which is
// how a suite named in the allowed list can still use one of these ciphers.
bool isWeakCipher(const TlsCipherSuite& row) {
  return row.bulkCipher == CipherId::kArc4 || row.bulkCipher == CipherId::kDes || row.bulkCipher == CipherId::kDes3;
}

}  // namespace

// Searches the suite table for an exact name or, when name is null, for a bulk cipher with the
// given key length. The first row that matches, that the server can complete and that
// pickSuiteIfOffered accepts wins, so among several matches the table's order decides. A row that
// fails any test just moves the search on.
bool Tls::pickUsableSuite(std::int32_t bulkCipher, std::int32_t keyLength, const char* name, LogSink* log) {
  LockGuard lock(this);
  for (std::int32_t i = 0; i < kTlsCipherSuiteCount; ++i) {
    const TlsCipherSuite& row = tlsCipherSuiteTable[i];
    const bool matches = name ? std::strcmp(row.name, name) == 0
                              : row.bulkCipher == bulkCipher && row.keyLength == keyLength;
    if (matches && serverCanUse(*this, row) && pickSuiteIfOffered(row, log)) return true;
  }
  return false;
}

// Fills a new ServerHello from the negotiated version and the queued client's offers. It needs
// svrChooseProtocolVersion to have run, since serverCanUse judges suites by the negotiated
// version. On failure serverHelloAlert tells serverHandshake2 which alert to send.
bool Tls::buildServerHello(TlsSettings& settings, LogSink* log) {
  LogContextGuard ctx(log, "buildServerHello");
  LockGuard lock(this);
  // The default for failures on our own side; the two failures to agree with the client change it
  // to handshake_failure below.
  serverHelloAlert = TlsAlertCode::kInternalError;
  if (!clientHello) {
    logErr(log, "Cannot build ServerHello, no ClientHello is available.");
    return false;
  }
  releaseMsg(serverHello);
  serverHello = TlsServerHello::create();
  if (!serverHello) return false;
  // A client hello of 3.4 can leave 4 here. It must be lowered before the suites are tried and
  // before compileServerHello writes the version.
  if (negotiatedMinor > 3) negotiatedMinor = 3;
  serverHello->majorVersion = negotiatedMajor;
  serverHello->minorVersion = negotiatedMinor;
  if (log && log->verbose()) {
    static const char* const kChoosing[] = {"Choosing SSL 3.0", "Choosing TLS 1.0", "Choosing TLS 1.1",
                                            "Choosing TLS 1.2"};
    if (negotiatedMinor >= 0 && negotiatedMinor <= 3) log->logInfo(kChoosing[negotiatedMinor]);
  }
  if (!createRandom(serverHello->random, log)) return false;

  bool chosen = false;
  CharBuilder list;
  list.setString(settings.allowedCiphers.getUtf8());
  list.trim();
  // The list was trimmed first, so a setting of blanks alone counts as no restriction.
  if (list.getSize() == 0) {
    if (log) log->logInfo("Allowing all default SSL/TLS cipher suites.");
    for (std::int32_t i = 0; i < kTlsCipherSuiteCount && !chosen; ++i) {
      const TlsCipherSuite& row = tlsCipherSuiteTable[i];
      // The allowGcm, allowDhe and allowEcdhe switches are consulted by this function in the
      // default branch; an explicit list goes through pickUsableSuite instead.
      if (row.mode == TlsCipherMode::kGcm && !allowGcm) continue;
      if (row.usesDhe() && !allowDhe) continue;
      if (row.usesEcdhe() && !allowEcdhe) continue;
      if (isWeakCipher(row) || !serverCanUse(*this, row)) continue;
      chosen = pickSuiteIfOffered(row, log);
    }
  } else {
    if (log && log->verbose()) log->logData("allowedTlsCiphers", settings.allowedCiphers.getUtf8());
    // Changes the caller's setting in place, so tokens match in either case. The list is loaded
    // again afterwards because p must walk the upper-case text.
    settings.allowedCiphers.toUpperCase();
    list.setString(settings.allowedCiphers.getUtf8());
    const char* p = list.getString();
    // Stops at the first entry that yields a suite, so the order of the allowed list is the
    // server's order of preference.
    while (*p && !chosen) {
      const char* end = std::strchr(p, ',');
      if (!end) end = p + std::strlen(p);
      const char* a = p;
      const char* b = end;
      while (a < b && isBlankOrLineEnd(*a)) ++a;
      while (b > a && isBlankOrLineEnd(b[-1])) --b;
      const std::string token(a, static_cast<std::size_t>(b - a));
      // Steps over the comma, or stays on the terminator so that the loop ends. "AES256, 3DES"
      // gives the tokens AES256 and 3DES, the blank having been trimmed.
      p = *end ? end + 1 : end;
      // Two commas in a row or a trailing comma give an empty token, which is skipped without a
      // log entry.
      if (token.empty()) continue;
      if (token.rfind("TLS_", 0) == 0) {
        chosen = pickUsableSuite(0, 0, token.c_str(), log);
      } else if (token == "RC4" || token == "ARC4" || token == "ARCFOUR") {
        chosen = pickUsableSuite(CipherId::kArc4, 16, nullptr, log);
      } else if (token == "3DES-CBC" || token == "3DES") {
        chosen = pickUsableSuite(CipherId::kDes3, 24, nullptr, log);
      } else if (token == "AES128-CBC" || token == "AES128") {
        chosen = pickUsableSuite(CipherId::kAes, 16, nullptr, log);
      } else if (token == "AES256-CBC" || token == "AES256") {
        chosen = pickUsableSuite(CipherId::kAes, 32, nullptr, log);
      } else if (token == "AES") {
        // The plain name covers both key sizes and tries 256 bits before 128.
        chosen = pickUsableSuite(CipherId::kAes, 32, nullptr, log) || pickUsableSuite(CipherId::kAes, 16, nullptr, log);
      } else if (log) {
        log->logData("unrecognizedAllowedCipher", token.c_str());
      }
    }
  }
  if (!chosen) {
    logErr(log, "Unable to select suitable cipher suite.");
    serverHelloAlert = TlsAlertCode::kHandshakeFailure;
    return false;
  }
  serverHello->compressionMethod = 0;
  const ByteBuffer& methods = clientHello->compressionMethods;
  bool hasNull = false;
  for (std::uint32_t i = 0; i < methods.getSize(); ++i) hasNull = hasNull || methods.byteAt(i) == 0;
  // The answer names null compression, which the client must have offered for that to be a legal
  // choice.
  if (!hasNull) {
    logErr(log, "Unable to select suitable compression method.");
    serverHelloAlert = TlsAlertCode::kHandshakeFailure;
    return false;
  }
  return true;
}

// Serializes the chosen values, building the body apart because its length precedes it in the
// message. The early failures return before out is touched. Without extensions the body is 2 + 32
// + 1 + 2 + 1 = 38 bytes.
bool Tls::compileServerHello(ByteBuffer& out, LogSink* log) {
  LockGuard lock(this);
  if (!serverHello || !clientHello) return false;
  ByteBuffer body;
  body.appendByte(static_cast<std::uint8_t>(negotiatedMajor));
  body.appendByte(static_cast<std::uint8_t>(negotiatedMinor));
  if (serverHello->random.getSize() != 32) return false;
  body.appendBuffer(serverHello->random);
  // A session id of length zero: the client is given nothing to resume, in line with every
  // handshake here being full.
  body.appendByte(0);
  body.appendUInt16BE(static_cast<std::uint16_t>(serverHello->cipherSuite));
  body.appendByte(0);
  // Either signal counts, the extension or the SCSV. A client that sent neither gets no extension
  // block, since a server must not answer an extension that was not offered.
  if (clientHello->sentRenegotiationInfo || clientHello->offersRenegotiationScsv) {
    ByteBuffer ext;
    ext.appendUInt16BE(0xFF01);
    if (savedServerVerifyData.getSize() != 0) {
      // Saved verify data means an earlier handshake finished on this connection, so both sides'
      // values are echoed, the client's first. With 12 bytes each, n is 25 and the inner length
      // byte is 24.
      const std::uint32_t n = savedClientVerifyData.getSize() + savedServerVerifyData.getSize() + 1;
      ext.appendUInt16BE(static_cast<std::uint16_t>(n));
      ext.appendByte(static_cast<std::uint8_t>(n - 1));
      ext.appendBuffer(savedClientVerifyData);
      ext.appendBuffer(savedServerVerifyData);
    } else {
      // On a first handshake the extension holds one zero byte, an empty renegotiated_connection.
      ext.appendUInt16BE(1);
      ext.appendByte(0);
    }
    if (currentSuite.usesEcdhe()) {
      static const std::uint8_t kPointFormats[] = {0x00, 0x0B, 0x00, 0x02, 0x01, 0x00};
      ext.append(kPointFormats, sizeof kPointFormats);
    }
    body.appendUInt16BE(static_cast<std::uint16_t>(ext.getSize()));
    body.appendBuffer(ext);
  }
  verboseUint(log, "ServerHelloSize", body.getSize());
  out.appendByte(TlsHandshakeType::kServerHello);
  // The handshake length is 24 bits wide; this body is far below 65536, so the top byte is fixed
  // at zero.
  out.appendByte(0);
  out.appendUInt16BE(static_cast<std::uint16_t>(body.getSize()));
  return out.appendBuffer(body);
}

// Appends the server's messages to out in the order the protocol fixes: ServerHello, Certificate,
// a key exchange message for ECDHE or DHE suites, an optional CertificateRequest and
// ServerHelloDone. It sends nothing and leaves the transcript alone; serverHandshake2 does both
// with the finished bytes. After a failure out may hold part of the flight and must be dropped.
bool Tls::compileToServerHelloDone(ByteBuffer& out, LogSink* log) {
  LogContextGuard ctx(log, "compileToServerHelloDone");
  LockGuard lock(this);
  if (!compileServerHello(out, log)) return false;
  buildCertificatesMessage(serverCertChain, out, log);
  if (currentSuite.usesEcdhe()) {
    if (!addServerEcDheEx(out, log)) return false;
  } else if (currentSuite.usesDhe()) {
    if (!addServerDheEx(out, log)) return false;
  }
  // A null list means client certificates were not asked for, an empty one that no names were
  // supplied; neither sends a request. The same test on size in serverHandshake2 later makes the
  // certificate mandatory, so the two conditions must stay in step.
  if (!acceptableCaNames) {
    verboseInfo(log, "Not sending a CertificateRequest.");
  } else if (acceptableCaNames->size() == 0) {
    if (log) {
      log->logDataInt("NumAcceptableCaDNs", 0);
      log->logInfo("Not sending a CertificateRequest because app did not provide acceptable DN's");
      log->logInfo("*** Make sure to call AddSslAcceptableClientCaDn prior to calling InitSslServer.");
    }
  } else {
    if (log) {
      log->logInfo("Sending a CertificateRequest.");
      log->logDataInt("numAcceptableCAs", acceptableCaNames->size());
    }
    ByteBuffer body;
    body.appendByte(2);
    body.appendByte(1);
    body.appendByte(2);
    // The signature algorithm list is part of this message from TLS 1.2 on; an older client would
    // misread it as the names.
    if (negotiatedMajor == 3 && negotiatedMinor >= 3) {
      static const std::uint8_t kSigAlgs[] = {0x00, 0x04, 0x04, 0x01, 0x02, 0x01};
      body.append(kSigAlgs, sizeof kSigAlgs);
    }
    ByteBuffer names;
    // Gives dnTextToDer a sink to write to when the caller passed no log, since it takes one by
    // reference.
    NullLog quiet;
    for (std::int32_t i = 0; i < acceptableCaNames->size(); ++i) {
      CharBuilder text;
      if (!acceptableCaNames->get(i, text)) continue;
      if (log) log->logDataSb("AcceptableCA", text);
      ByteBuffer der;
      // An entry of length 0 would be no name at all; such a name is left out.
      if (!dnTextToDer(text.getString(), der, log ? *log : quiet) || der.getSize() == 0 ||
          der.getSize() > 0xFFFF) {
        logErr(log, "Acceptable CA name does not convert to DER; it is left out.");
        continue;
      }
      // Each name carries its own two-byte length, so a DER name of 100 bytes adds 102 to the
      // list.
      names.appendUInt16BE(static_cast<std::uint16_t>(der.getSize()));
      names.appendBuffer(der);
    }
    body.appendUInt16BE(static_cast<std::uint16_t>(names.getSize()));
    body.appendBuffer(names);
    verboseUint(log, "CertificateRequestSize", body.getSize());
    out.appendByte(TlsHandshakeType::kCertificateRequest);
    // Splits the 24-bit length into its top byte and the lower 16 bits: 300 becomes 00, then 01
    // 2C.
    out.appendByte(static_cast<std::uint8_t>(body.getSize() >> 16));
    out.appendUInt16BE(static_cast<std::uint16_t>(body.getSize()));
    out.appendBuffer(body);
  }
  static const std::uint8_t kHelloDone[] = {0x0E, 0, 0, 0};
  return out.append(kHelloDone, sizeof kHelloDone);
}
