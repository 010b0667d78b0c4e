// What a server answers a ClientHello with: the ServerHello (or
// HelloRetryRequest) with its extensions, checked against the hello we
// sent, the TLS 1.3 key share and shared secret; and the two TLS 1.3
// messages a client reads but does not keep, EncryptedExtensions and
// NewSessionTicket.
#include <new>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/x25519.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

constexpr std::int32_t kGroupX25519 = 29;
constexpr std::int32_t kGroupSecp256r1 = 23;

// Joins two bytes in network order, so 13 01 gives 0x1301. There is no length check, so the caller
// must already know that two bytes are there.
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }

// SHA-256 of "HelloRetryRequest": the random of a HelloRetryRequest.
const std::uint8_t kHelloRetryRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                            0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                            0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
// "DOWNGRD": a TLS 1.3 server's mark in the last 8 bytes of its random
// when it negotiates less, followed by 01 (TLS 1.2) or 00 (below).
const std::uint8_t kDowngradeMark[7] = {0x44, 0x4F, 0x57, 0x4E, 0x47, 0x52, 0x44};

// Looks at bytes 24 to 31 of the random. A tail of 44 4F 57 4E 47 52 44 01 matches and so does one
// ending in 00, but any other last byte is ordinary randomness.
bool hasDowngradeMark(const ByteBuffer& random) {
  if (random.getSize() != 32) return false;
  const std::uint8_t* tail = random.getData() + 24;
  for (int i = 0; i < 7; ++i)
    if (tail[i] != kDowngradeMark[i]) return false;
  return tail[7] == 0 || tail[7] == 1;
}

// Whether a suite may be used under the negotiated minor version: TLS 1.3
// suites only under TLS 1.3 and nothing else there; AEAD and SHA-2 MAC
// suites from TLS 1.2 on.
bool suiteFitsVersion(const TlsCipherSuite& row, std::int32_t minor) {
  // Minor versions count from SSL 3.0: 0 is SSL 3.0, 3 is TLS 1.2 and 4 is TLS 1.3. This test and
  // the next keep the TLS 1.3 suites and the older ones apart in both directions.
  if (row.keyExchange == TlsKeyExchange::kTls13) return minor == 4;
  if (minor == 4) return false;
  if (row.isAead() || row.macHash == HashId::kSha256 || row.macHash == HashId::kSha384) return minor >= 3;
  // What is left, such as a CBC suite with a SHA-1 MAC, fits every minor version below 4.
  return true;
}

// Serves the log alone. A type missing here returns null, and logHelloExtension then writes its
// number, so an unknown extension still shows up.
const char* helloExtensionName(std::int32_t type) {
  switch (type) {
    case 0: return "server_name";
    case 5: return "status_request";
    case 10: return "elliptic_curves";
    case 11: return "ec_point_formats";
    case 13: return "signature_algorithms";
    case 21: return "padding";
    case 23: return "extended_master_secret";
    case 28: return "record_size_limit";
    case 35: return "SessionTicket";
    case 43: return "supported_versions";
    case 45: return "psk_key_exchange_modes";
    case 51: return "key_share";
    case 13172: return "next_protocol_negotiation";
    case 65281: return "renegotiation_info";
    default: return nullptr;
  }
}

}  // namespace

void Tls::logHelloExtension(std::int32_t type, std::uint32_t length, LogSink* log) {
  if (!log || !log->verbose()) return;
  if (const char* name = helloExtensionName(type))
    log->logData("HelloExtension", name);
  else
    log->logDataInt("HelloExtension", type);
  log->logDataUint("HelloExtensionLen", length);
}

// Reads the group (2 bytes), the key length (2 bytes) and the key. An x25519 share is 00 1D 00 20
// and 32 key bytes, 36 in all. It relies on helloRetryRequest being set already, which
// processServerHello does from the random before it walks the extensions.
bool TlsServerHello::processKeyShareExtension(const std::uint8_t* data, std::uint32_t length, LogSink* log) {
  LogContextGuard ctx(log, "processKeyShareExtension");
  if (!data || length < 2) return false;
  const std::int32_t group = static_cast<std::int32_t>(be16(data));
  if (log) log->logDataHexInt("keyShareGroup", static_cast<std::uint32_t>(group));
  // Cleared before anything is appended, so a repeated extension replaces the earlier key instead
  // of growing it. After a retry the key stays empty.
  keyShareKey.clear();
  // A retry names only the group it wants; whether we can make a share for
  // it is for the second hello to say.
  if (helloRetryRequest) {
    keyShareGroup = group;
    return length == 2;
  }
  if (group != kGroupX25519 && group != kGroupSecp256r1) {
    logErr(log, "Unexpected key_share group");
    if (log) log->logDataHexInt("serverRequestedKeyShareGroup", static_cast<std::uint32_t>(group));
    return false;
  }
  if (log && log->verbose())
    log->logInfo(group == kGroupX25519 ? "Server requested key share group x25519"
                                       : "Server requested key share group sec256r1");
  keyShareGroup = group;
  // The first check guarantees length >= 2, so this subtraction cannot wrap. It asks whether the
  // two bytes of the key length are there.
  if (length - 2 < 2) {
    logErr(log, "key_share extension remaining msgLen too small.");
    return false;
  }
  const std::uint32_t keyLength = be16(data + 2);
  // The key must fill the extension exactly: for x25519, 32 == 36 - 4. Trailing bytes are refused
  // as well as missing ones. A declared length of zero gets past this comparison, but
  // checkServerHelloAgainstOffer refuses a TLS 1.3 hello with an empty key.
  if (keyLength != length - 4) return false;
  return keyShareKey.append(data + 4, keyLength);
}

bool TlsServerHello::processSupportedVersionsExtension(const std::uint8_t* data, std::uint32_t length, LogSink* log) {
  LogContextGuard ctx(log, "processSupportedVersionsExtension");
  // An empty extension is accepted and changes nothing: the version from the fixed part of the
  // hello stands and supportedVersions stays as it was.
  if (length == 0) return true;
  // The extension holds one version, two bytes.
  if (!data || length != 2) return false;
  // Replaces the version read from the fixed fields. A TLS 1.3 server writes 03 03 there and 03 04
  // here, so the version is final only after all extensions are read, and the version checks have
  // to wait until then.
  majorVersion = data[0];
  minorVersion = data[1];
  supportedVersions = true;
  return true;
}

// Combines the server's key share with the private key made for the same group and leaves the
// result in premasterSecret. A failure is only logged here; processServerHello sends the alert.
bool Tls::computeTls13SharedSecret(const TlsServerHello& hello, LogSink* log) {
  LogContextGuard ctx(log, "computeTls13SharedSecret");
  // processServerHello already holds this lock when it calls, so the lock has to be re-entrant.
  LockGuard lock(this);
  const ByteBuffer& key = hello.keyShareKey;
  if (hello.keyShareGroup == kGroupX25519) {
    if (!offeredX25519Share || keyShareX25519Private.getSize() != 32) {
      logErr(log, "Missing our auto-generated x25519 private key");
      return false;
    }
    if (key.getSize() != 32) {
      logErr(log, "ServerHello x25519 public key is missing or not the correct size.");
      return false;
    }
    std::uint8_t shared[32];
    // False for an all-zero result: a point of small order would fix the
    // secret whatever our key is.
    if (!x25519SharedSecret(keyShareX25519Private.getData(), key.getData(), shared)) {
      logErr(log, "The x25519 shared secret is all zero.");
      return false;
    }
    // The old secret is dropped only once the new one has been computed, so a refused x25519 share
    // leaves premasterSecret as it was.
    premasterSecret.secureClear();
    premasterSecret.append(shared, 32);
    // premasterSecret has its own copy by now; this wipes the one on the stack.
    secureZero(shared, sizeof shared);
    return true;
  }
  if (hello.keyShareGroup == kGroupSecp256r1) {
    // An uncompressed P-256 point is 65 bytes: the marker 04, then 32 bytes each of X and Y.
    if (key.getSize() != 65) {
      logErr(log, "ServerHello secp256r1 public key is missing or not the correct size.");
      return false;
    }
    if (!offeredP256Share || !keyShareEcKey) {
      logErr(log, "Missing our auto-generated secp256r1 private key");
      return false;
    }
    // The key functions take a log by reference, so a null log is replaced by one that discards
    // everything.
    NullLog quiet;
    LogSink& l = log ? *log : quiet;
    // The point is checked to lie on the curve as it is loaded.
    EccKey peer;
    if (!peer._loadEccPublicRaw(key.getData(), key.getSize(), l)) {
      logErr(log, "Failed to load/parse ServerHello secp256r1 public key.");
      return false;
    }
    // sharedSecret writes straight into premasterSecret, so it must be emptied first. If the
    // computation then fails, the earlier secret is gone, unlike in the x25519 branch.
    premasterSecret.secureClear();
    if (!keyShareEcKey->sharedSecret(peer, premasterSecret, l)) {
      logErr(log, "Failed to calculate secp256r1 shared secret.");
      return false;
    }
    return true;
  }
  logErr(log, "Invalid ServerHello key_share group");
  if (log) log->logDataInt("key_share_group", hello.keyShareGroup);
  return false;
}

// Copies the table row into currentSuite, which later steps read to choose the key exchange. An
// unknown id returns false and leaves the previous suite in place.
bool Tls::adoptServerCipherSuite(std::uint8_t high, std::uint8_t low, LogSink* log) {
  LockGuard lock(this);
  if (const TlsCipherSuite* row = findCipherSuiteById(high, low)) {
    currentSuite = *row;
    return true;
  }
  logErr(log, "Did not find cipher suite!");
  if (log) log->logDataHexInt("cipherSuiteId", (std::uint32_t(high) << 8) | low);
  return false;
}

// Compares the parsed hello with what the client offered. The tests form one chain in which the
// first failure sets the message, and later tests lean on earlier ones, so their order matters. On
// failure the alert has already been sent, and the caller must not send another.
bool Tls::checkServerHelloAgainstOffer(const TlsServerHello& hello, TlsEndpoint& endpoint, SocketParams& params,
                                       LogSink* log) {
  std::int32_t alert = TlsAlertCode::kIllegalParameter;
  const char* error = nullptr;
  const std::int32_t minor = hello.minorVersion;
  const bool major3 = hello.majorVersion == 3;
  // The highest minor version we offered, used for the downgrade test. With TLS 1.3 enabled it is
  // 4, so a hello choosing 3 with the mark is refused. With a maximum of 3 the same hello passes,
  // because 3 < 3 is false and the mark is expected from a TLS 1.3 server.
  const std::int32_t offeredMax = tls13Enabled ? 4 : requestedMaxMinor;
  const bool tls13 = major3 && minor == 4;
  // Null for an id that is not in the table. The version test below is then skipped, and
  // adoptServerCipherSuite reports the unknown suite later.
  const TlsCipherSuite* row = findCipherSuiteById(static_cast<std::uint8_t>(hello.cipherSuite >> 8),
                                                  static_cast<std::uint8_t>(hello.cipherSuite));
  bool offered = false;
  if (clientHello) {
    const ByteBuffer& ids = clientHello->cipherSuites;
    // Steps through the offered ids two bytes at a time. The i + 1 bound keeps be16 inside the
    // buffer even if its size is odd.
    for (std::uint32_t i = 0; i + 1 < ids.getSize() && !offered; i += 2)
      offered = static_cast<std::int32_t>(be16(ids.getData() + i)) == hello.cipherSuite;
  }
  if (!clientHello) {
    error = "No ClientHello to check the ServerHello against.";
    alert = TlsAlertCode::kInternalError;
  } else if (major3 && hello.supportedVersions && minor != 4) {
    error = "Server selected a version below TLS 1.3 in supported_versions.";
  } else if (major3 && (tls13 ? !tls13Enabled : (minor < minMinor || minor > requestedMaxMinor))) {
    error = "Server chose a version that was not offered.";
  } else if (hello.compressionMethod != 0) {
    error = "Server chose a compression method that was not offered.";
  } else if (hello.helloRetryRequest && helloRetrySuite != 0) {
    error = "Received a second HelloRetryRequest.";
    alert = TlsAlertCode::kUnexpectedMessage;
  } else if (hello.helloRetryRequest && !tls13) {
    error = "HelloRetryRequest without TLS 1.3.";
  } else if (hello.helloRetryRequest && ((hello.keyShareGroup == kGroupX25519 && offeredX25519Share) ||
                                         (hello.keyShareGroup == kGroupSecp256r1 && offeredP256Share))) {
    error = "HelloRetryRequest asks for the key share already sent.";
  } else if (!offered) {
    error = "Server chose a cipher suite that was not offered.";
  } else if (!hello.helloRetryRequest && helloRetrySuite != 0 && hello.cipherSuite != helloRetrySuite) {
    error = "ServerHello cipher suite differs from the HelloRetryRequest's.";
  } else if (major3 && row && !suiteFitsVersion(*row, minor)) {
    error = "The cipher suite chosen is not valid for the negotiated version.";
  } else if (major3 && minor < offeredMax && hasDowngradeMark(hello.random)) {
    error = "Server signals a downgrade from a higher version that both sides support.";
  } else if (tls13 && !hello.helloRetryRequest && hello.keyShareKey.getSize() == 0) {
    error = "TLS 1.3 ServerHello without a key share.";
  }
  // Nothing in the negotiated state has been changed up to this point, whether the hello passes or
  // not.
  if (!error) return true;
  sendFatalAlert(params, alert, endpoint, log);
  logErr(log, error);
  if (log) {
    log->logDataInt("serverMajorVersion", hello.majorVersion);
    log->logDataInt("serverMinorVersion", minor);
    log->logDataHexInt("cipherSuiteId", static_cast<std::uint32_t>(hello.cipherSuite));
  }
  return false;
}

bool Tls::processServerHello(const std::uint8_t* body, std::uint32_t length, TlsEndpoint& endpoint,
                             SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "processServerHello");
  LockGuard lock(this);
  TlsServerHello* hello = nullptr;
  // Captures hello by reference, so it releases whatever hello points to when it runs, which is
  // null for an empty body. It always returns false, so callers can return its result directly.
  auto fail = [&](const char* text) {
    sendFatalAlert(params, TlsAlertCode::kIllegalParameter, endpoint, log);
    logErr(log, text);
    releaseMsg(hello);
    return false;
  };
  if (!body || length == 0) return fail("Zero-length ServerHello");
  hello = TlsServerHello::create();
  if (!hello) return false;
  if (!settingsCopy) settingsCopy.reset(new (std::nothrow) TlsSettings());
  if (!settingsCopy) {
    releaseMsg(hello);
    return false;
  }
  const bool verbose = log && log->verbose();
  // Two version bytes and the 32-byte random take offsets 0 to 33, which is why body[33] below is
  // the last byte of the random.
  if (length < 2 + 32) return fail("ServerHello too short (1).");
  hello->majorVersion = body[0];
  hello->minorVersion = body[1];
  hello->random.append(body + 2, 32);
  if (verbose) log->logBytesHex("serverRandom", hello->random);
  if (tls13Enabled && hello->random.equalsBytes(kHelloRetryRandom, 32)) {
    hello->helloRetryRequest = 1;
    if (verbose) log->logInfo("Received a HelloRetryRequest...");
  }
  if (hasDowngradeMark(hello->random) && log)
    log->logInfo(body[33] == 1 ? "TLS 1.3 server is negotiating TLS 1.2..."
                               : "TLS 1.3 server is negotiating TLS 1.1 or below...");
  std::uint32_t pos = 34;
  if (pos >= length) return fail("ServerHello too short (2).");
  const std::uint32_t sessionIdLength = body[pos++];
  if (verbose) log->logDataUint("SessionIdLen", sessionIdLength);
  // pos never exceeds length here, so length - pos cannot wrap. For a 70-byte body with a 32-byte
  // session id, pos is 35 and 35 bytes are left. The id ends at 67, and the suite and compression
  // method use the last three.
  if (sessionIdLength > length - pos) return fail("ServerHello too short (3).");
  hello->sessionId.append(body + pos, sessionIdLength);
  pos += sessionIdLength;
  if (length - pos < 3) return fail("ServerHello too short (4).");
  hello->cipherSuite = static_cast<std::int32_t>(be16(body + pos));
  hello->compressionMethod = body[pos + 2];
  pos += 3;

  // Extensions are optional, and a body that ends here is accepted. One or two leftover bytes
  // cannot hold a block; they skip this branch and are refused by the final pos != length test.
  if (length - pos > 2) {
    const std::uint32_t extLength = be16(body + pos);
    pos += 2;
    if (verbose) log->logDataUint("serverHelloExtensionsLen", extLength);
    if (extLength > length - pos) return fail("ServerHello extensions length too long.");
    if (extLength < 4) return fail("ServerHello extensions length too short.");
    const std::uint32_t end = pos + extLength;
    // One to three stray bytes at the end of the block stop the loop with pos short of end. The
    // final length test then refuses the hello, as it does when bytes follow the block.
    while (end - pos >= 4) {
      const std::int32_t type = static_cast<std::int32_t>(be16(body + pos));
      const std::uint32_t n = be16(body + pos + 2);
      pos += 4;
      if (n > end - pos) return fail("Specific ServerHello extension length too long.");
      logHelloExtension(type, n, log);
      const std::uint8_t* data = body + pos;
      // Moves on before the switch, so a case may break early without disturbing the walk. Each
      // case works from data and n.
      pos += n;
      switch (type) {
        case 5: hello->statusRequest = 1; break;
        case 23: hello->extendedMasterSecret = 1; break;
        case 13: hello->signatureAlgorithms = 1; break;
        case 65281:
          hello->renegotiationInfo = 1;
          // The data must be exactly one length byte and what it counts:
          // anything else could pass for an empty renegotiation_info.
          if (n == 0 || data[0] != n - 1) return fail("Error in renegotiate extension data.");
          hello->renegotiationData.append(data + 1, n - 1);
          break;
        case 51:
          if (!hello->processKeyShareExtension(data, n, log)) return fail("Invalid key_share extension");
          break;
        case 43:
          if (!hello->processSupportedVersionsExtension(data, n, log))
            return fail("Invalid supported_versions extension.");
          break;
        case 44:
          // A cookie is echoed only after a retry; it must hold its own
          // length and at least one byte.
          if (!hello->helloRetryRequest) break;
          // The stored cookie keeps its two-byte length in front. The smallest one accepted is 00
          // 01 and one byte, where n is 3 and 1 == 3 - 2.
          if (n < 3 || be16(data) != n - 2) return fail("Invalid cookie extension.");
          hello->cookie.append(data, n);
          break;
        default: break;
      }
    }
  }
  if (pos != length) return fail("ServerHello too long.");
  // The check sends its own alert, so this path releases the hello itself instead of going through
  // fail, which would send a second one.
  if (!checkServerHelloAgainstOffer(*hello, endpoint, params, log)) {
    releaseMsg(hello);
    return false;
  }
  // The shared secret once the hello is known to be a TLS 1.3 one we asked
  // for.
  if (hello->minorVersion == 4 && !hello->helloRetryRequest && !computeTls13SharedSecret(*hello, log))
    return fail("Failed to compute TLS 1.3 shared secret.");
  negotiatedMajor = hello->majorVersion;
  negotiatedMinor = hello->minorVersion;
  // A nonzero value also records that a retry has happened: it makes a second retry an error and
  // ties the next ServerHello to the same suite.
  if (hello->helloRetryRequest) helloRetrySuite = hello->cipherSuite;
  const bool adopted = adoptServerCipherSuite(static_cast<std::uint8_t>(hello->cipherSuite >> 8),
                                              static_cast<std::uint8_t>(hello->cipherSuite), log);
  if (verbose) {
    log->logData("negotiatedTlsVersion", versionName());
    log->logData("negotiatedCipherSuite", currentSuite.name);
    log->logDataInt("minAcceptableRsaKeySize", settingsCopy->minRsaKeySize);
  }
  if (verbose) log->logInfo("Queueing ServerHello message.");
  // On success the queue holds the message and it must not be released here; on failure it still
  // belongs to this function.
  if (!handshakeQueue.append(hello)) {
    releaseMsg(hello);
    return false;
  }
  if (log) log->logInfo("ServerHello is OK.");
  // False if the suite was not in the table. The hello is in the queue by then, so it is not
  // released on that path.
  return adopted;
}

namespace {

// The body starts with a two-byte length that must fit in what follows.
bool lengthPrefixFits(const std::uint8_t* body, std::uint32_t length, const char* invalid, const char* incomplete,
                      LogSink* log) {
  if (!body || length <= 1) {
    logErr(log, invalid);
    return false;
  }
  // length is at least 2 here, so the subtraction cannot wrap. The body 00 02 AA BB passes because
  // 2 is not above 4 - 2. Bytes beyond the declared length are tolerated.
  if (be16(body) > length - 2) {
    logErr(log, incomplete);
    return false;
  }
  return true;
}

}  // namespace

// Checks the leading length and nothing else; the extensions inside are not looked at. A failure
// is logged, but no alert is sent from here.
bool Tls::processEncryptedExtensions(const std::uint8_t* body, std::uint32_t length, TlsEndpoint&, SocketParams&,
                                     LogSink* log) {
  LogContextGuard ctx(log, "processEncryptedExtensions");
  return lengthPrefixFits(body, length, "Invalid EncrytpedExtensions handshake message.",
                          "Incomplete EncrytpedExtensions handshake message.", log);
}

bool Tls::processNewSessionTicket(const std::uint8_t* body, std::uint32_t length, TlsEndpoint&, SocketParams&,
                                  LogSink* log) {
  LogContextGuard ctx(log, "processNewSessionTicket");
  return lengthPrefixFits(body, length, "Invalid NewSessionTicket handshake message.",
                          "Incomplete NewSessionTicket handshake message.", log);
}
