// The key exchange of SSL 3.0 to TLS 1.2 as the client sees it: the
// server's ServerKeyExchange parsed and checked as it arrives, its
// signature verified with the server certificate's key, and our
// ClientKeyExchange with the premaster secret.
//
// The exchange follows the negotiated suite: an (EC)DHE suite needs the
// server's signed parameters, an RSA suite must not get any. Server
// parameters that would weaken the exchange (a short or even prime, a
// trivial generator or public value, a point off its curve, no signature)
// end the handshake with the alert that names the fault.
#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/diffie_hellman.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/pubkey/x25519.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

// These are the standard TLS group numbers, compared with bytes 1 and 2 of an ECDHE
// ServerKeyExchange. 23 to 25 also fall inside the name table of namedCurveName; 29 lies outside
// it, so x25519 is tested for separately wherever a curve is chosen.
constexpr std::int32_t kCurveSecp256r1 = 23;
constexpr std::int32_t kCurveSecp384r1 = 24;
constexpr std::int32_t kCurveSecp521r1 = 25;
constexpr std::int32_t kCurveX25519 = 29;
// The smallest DH prime accepted from a server.
constexpr std::uint32_t kMinDhPrimeBits = 1024;

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void verboseInfo(LogSink* log, const char* text) {
  if (log && log->verbose()) log->logInfo(text);
}

// The secure mark is set on construction, so a key or secret appended later goes into a buffer
// that already has it.
struct SecretBuffer : ByteBuffer {
  SecretBuffer() { setSecure(true); }
};

void setAlert(std::int32_t* alert, std::int32_t code) {
  if (alert) *alert = code;
}

// Reads two bytes with no bounds check, so callers first make sure two remain. The bytes 01 00
// give 256.
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }

// A big-endian number without its leading zero bytes.
struct Number {
  // A view into the buffer it was made from, valid only while that buffer lives unchanged. A
  // length of 0 stands for the number zero.
  const std::uint8_t* p;
  std::uint32_t n;
};

// 00 00 05 becomes one byte, 05; an empty buffer and one of zeros both end with n == 0. Without
// this step a padded number would look longer, and so larger, than it is.
Number stripped(const ByteBuffer& b) {
  Number v{b.getData(), b.getSize()};
  while (v.n && v.p[0] == 0) {
    ++v.p;
    --v.n;
  }
  return v;
}

// Needs a stripped number: the loop ends only because the top byte has a bit set. For 01 FF it
// starts at 16 and takes off 7 while 01 is shifted up to 80, which gives 9.
std::uint32_t bitLength(Number v) {
  if (!v.n) return 0;
  std::uint32_t bits = 8 * v.n;
  for (std::uint8_t top = v.p[0]; !(top & 0x80); top = static_cast<std::uint8_t>(top << 1)) --bits;
  return bits;
}

// -1, 0 or 1 as a is below, equal to or above b.
int compare(Number a, Number b) {
  // More bytes means a larger value only because both sides are stripped; with leading zeros left
  // in, the order would be wrong.
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  // Two empty numbers are equal, and memcmp is not called on their pointers, which may be null.
  const int c = a.n ? std::memcmp(a.p, b.p, a.n) : 0;
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// 1 < v < p - 1, for an odd p (whose p - 1 differs only in its last byte).
bool strictlyInside(Number v, Number p) {
  // Refuses zero, which has no bytes left after stripping, and one. The caller must have refused
  // an empty p, since p.n - 1 is used as an index below.
  if (v.n == 0 || (v.n == 1 && v.p[0] <= 1)) return false;
  ByteBuffer pm1;
  pm1.append(p.p, p.n);
  // An odd last byte is at least 1, so the subtraction never borrows from the byte before. With p
  // = 23 the copy becomes 22, and the values 2 to 21 pass.
  pm1.getData()[p.n - 1] = static_cast<std::uint8_t>(pm1.getData()[p.n - 1] - 1);
  return compare(v, stripped(pm1)) < 0;
}

// What the names of the curves the client offers map to for the key layer.
const char* offeredCurveName(std::int32_t id) {
  // Null means the curve is not one that goes through EccKey. x25519 is left out because it has
  // its own key functions, so callers test for it before they come here.
  switch (id) {
    case kCurveSecp256r1: return "secp256r1";
    case kCurveSecp384r1: return "secp384r1";
    case kCurveSecp521r1: return "secp521r1";
    default: return nullptr;
  }
}

}  // namespace

bool namedCurveName(std::int32_t id, CharBuilder& name) {
  // Ordered by curve number with entry 0 holding number 1, so the order must not change: 23 reads
  // entry 22, secp256r1. The table names more curves than the handshake takes, which is why
  // processEcDheKx also asks offeredCurveName.
  static const char* const kNames[] = {
      "sect163k1", "sect163r1", "sect163r2", "sect193r1", "sect193r2", "sect233k1", "sect233r1",
      "sect239k1", "sect283k1", "sect283r1", "sect409k1", "sect409r1", "sect571k1", "sect571r1",
      "secp160k1", "secp160r1", "secp160r2", "secp192k1", "secp192r1", "secp224k1", "secp224r1",
      "secp256k1", "secp256r1", "secp384r1", "secp521r1"};
  // Keeps the index inside the 25 entries. 0 and 29 return false and leave name untouched.
  if (id < 1 || id > 25) return false;
  name.setString(kNames[id - 1]);
  return true;
}

// ECDHE bodies go on to processEcDheKx; DHE bodies are parsed here as p, g and Ys, then the
// algorithm pair in TLS 1.2, then the signature. True means only that the message is well formed
// and queued. Its signature is checked later, when buildClientKeyExchange calls
// verifyServerKeyExchange.
bool Tls::processServerKeyExchange(const std::uint8_t* body, std::uint32_t length, TlsEndpoint& endpoint,
                                   SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "processServerKeyExchange");
  LockGuard lock(this);
  if (!body || length <= 2) {
    logErr(log, "Invalid ServerKeyExchange message");
    return false;
  }
  // The ServerHello may still be waiting in the queue. It is kept in serverHello because
  // composeVerifyData needs its random. The dequeue looks only at the front of the queue, so
  // another message there ends the parse.
  if (!serverHello) {
    verboseInfo(log, "Need to get SERVER_HELLO from incoming queueu..");
    serverHello = dequeueServerHello(log);
    if (!serverHello) {
      logErr(log, "No server hello received yet.");
      return false;
    }
  }
  if (!ensureTlsSettings()) return false;
  if (currentSuite.usesEcdhe()) return processEcDheKx(body, length, endpoint, params, log);
  // A suite that is neither ECDHE nor DHE takes no server parameters, so an RSA suite ends here
  // before any of the body is read.
  if (!currentSuite.usesDhe()) {
    logErr(log, "Unexpected ServerKeyExchange message.");
    sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
    return false;
  }

  const bool verbose = log && log->verbose();
  const bool tls12 = negotiatedMajor == 3 && negotiatedMinor == 3;
  TlsServerKeyExchange* ske = TlsServerKeyExchange::create();
  if (!ske) return false;
  // Each exit between here and the append must release ske, and this helper does so. An alert of 0
  // logs the text and sends nothing to the server.
  auto fail = [&](const char* text, std::int32_t alert) {
    logErr(log, text);
    if (alert) sendFatalAlert(params, alert, endpoint, log);
    releaseMsg(ske);
    return false;
  };
  std::uint32_t pos = 0;
  // One length-prefixed number of the parameters.
  auto readNumber = [&](ByteBuffer& out, const char* lenName, const char* valueName) {
    // pos moves only past bytes already checked, so it never exceeds length and this subtraction
    // cannot wrap.
    if (length - pos < 2) return false;
    const std::uint32_t n = be16(body + pos);
    pos += 2;
    // The claimed size is compared with what is left rather than added to pos. A prefix of 256
    // with 100 bytes left is refused before anything is copied.
    if (n > length - pos) return false;
    out.append(body + pos, n);
    pos += n;
    if (verbose) {
      log->logDataUint(lenName, n);
      log->logDataHex(valueName, out.getData(), out.getSize());
    }
    return true;
  };
  if (!readNumber(ske->dhP, "dh_p_len", "dh_p") || !readNumber(ske->dhG, "dh_g_len", "dh_g") ||
      !readNumber(ske->dhYs, "dh_Ys_len", "dh_Ys"))
    return fail("ServerKeyExchange message too short", 0);
  // The signature covers these bytes exactly as sent, length prefixes included, so they are copied
  // before pos moves on to the algorithm pair. A 256-byte p, a one-byte g and a 256-byte Ys make
  // 2+256+2+1+2+256 = 519 bytes.
  ske->signedParams.append(body, pos);

  const Number p = stripped(ske->dhP);
  // The empty test must come first, because p.n - 1 would wrap at zero. The range checks below
  // rely on p being odd.
  if (p.n == 0 || !(p.p[p.n - 1] & 1)) return fail("The server's DH prime is not odd.", TlsAlertCode::kIllegalParameter);
  // Counted after stripping, so padding adds nothing: 128 bytes that start with 7F make 1023 bits
  // and are refused.
  if (bitLength(p) < kMinDhPrimeBits) {
    if (log) log->logDataUint("dh_p_bits", bitLength(p));
    return fail("The server's DH prime is too short.", TlsAlertCode::kInsufficientSecurity);
  }
  if (!strictlyInside(stripped(ske->dhG), p))
    return fail("The server's DH generator is out of range.", TlsAlertCode::kIllegalParameter);
  if (!strictlyInside(stripped(ske->dhYs), p))
    return fail("The server's DH public value is out of range.", TlsAlertCode::kIllegalParameter);

  // Only TLS 1.2 puts a hash and signature pair in front of the signature. Reading it in an older
  // version would take the signature's length for the pair.
  if (tls12) {
    if (length - pos < 2) return fail("ServerKeyExchange message too short", 0);
    ske->hashByte = body[pos];
    ske->signatureByte = body[pos + 1];
    pos += 2;
    if (verbose) {
      log->logDataInt("selectHashAlg", ske->hashByte);
      log->logDataInt("selectSignAlg", ske->signatureByte);
    }
  }
  if (length - pos < 2) return fail("ServerKeyExchange message too short", 0);
  const std::uint32_t sigLen = be16(body + pos);
  if (verbose) log->logDataUint("signatureLen", sigLen);
  // The signature must fill the rest of the message exactly. With sigLen 256 there must be 258
  // bytes left; 257 is cut short and 259 has a stray byte, and both are refused.
  if (length - pos != sigLen + 2) {
    logErr(log, "Invalid signature length.");
    if (log) log->logDataUint("msgLen", length - pos - 2);
    releaseMsg(ske);
    return false;
  }
  if (tls12 && ske->hashByte == 0)
    return fail("The ServerKeyExchange is not signed.", TlsAlertCode::kIllegalParameter);
  ske->signature.append(body + pos + 2, sigLen);
  verboseInfo(log, "Queueing ServerKeyExchange message.");
  // Once the append succeeds the queue holds the message and this method must not release it. Only
  // when it fails is ske still ours.
  if (handshakeQueue.append(ske)) return true;
  releaseMsg(ske);
  return false;
}

// The body is a type byte, two bytes of curve number, a length byte and the point, followed by the
// algorithm pair in TLS 1.2 and the signature. The message object is created only after the curve
// and point have passed, so the earlier exits have nothing to release.
bool Tls::processEcDheKx(const std::uint8_t* body, std::uint32_t length, TlsEndpoint& endpoint,
                         SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "processEcDheKx");
  LockGuard lock(this);
  const bool verbose = log && log->verbose();
  auto fail = [&](const char* text, std::int32_t alert) {
    logErr(log, text);
    if (alert) sendFatalAlert(params, alert, endpoint, log);
    return false;
  };
  if (!body || length == 0) return fail("Zero length message.", 0);
  if (log) log->logDataInt("curveType", body[0]);
  // 3 is the form that names a curve by number. The other forms spell out curve parameters, which
  // could not be matched with the curves offered.
  if (body[0] != 3) return fail("Unsupported curve type.", TlsAlertCode::kIllegalParameter);
  if (length < 3) return fail("ServerKeyExchange message too short", 0);
  const std::int32_t curve = static_cast<std::int32_t>(be16(body + 1));
  if (verbose) {
    CharBuilder name;
    if (curve == kCurveX25519)
      log->logData("namedCurve", "x25519");
    else if (offeredCurveName(curve) && namedCurveName(curve, name))
      log->logDataSb("namedCurve", name);
    else
      log->logDataInt("namedCurve", curve);
  }
  // Only the curves our ClientHello named, and only when it named any.
  if (!allowEcdhe || (curve != kCurveX25519 && !offeredCurveName(curve)))
    return fail("Unsupported named curve.", TlsAlertCode::kIllegalParameter);
  std::uint32_t pos = 3;
  if (length - pos < 2) return fail("ServerKeyExchange message too short", 0);
  // The point's length is a single byte, unlike the two-byte lengths of the DH numbers.
  const std::uint32_t pointLen = body[pos++];
  if (verbose) log->logDataUint("ecPointLen", pointLen);
  if (pointLen > length - pos) return fail("ServerKeyExchange message too short", 0);
  const std::uint8_t* point = body + pos;
  pos += pointLen;

  // The point must lie on the curve named.
  if (curve == kCurveX25519) {
    // The u-coordinate has no curve equation to fail here, so only its length is tested. A value
    // that leads to an all-zero secret is caught in buildClientKeyExchangeECDHE.
    if (pointLen != 32) return fail("Server's x25519 public key is missing or not valid.", TlsAlertCode::kIllegalParameter);
  } else {
    // The key is loaded only to see whether the loader takes the point on the named curve, then
    // dropped. The real load happens when the shared secret is computed.
    NullLog quiet;
    EccKey check;
    if (!check.loadSshPubKey(offeredCurveName(curve), point, pointLen, quiet))
      return fail("The server's ECDH point is not on its curve.", TlsAlertCode::kIllegalParameter);
  }

  TlsServerKeyExchange* ske = TlsServerKeyExchange::create();
  if (!ske) return false;
  std::memcpy(ske->ecPoint, point, pointLen);
  ske->ecPointLength = static_cast<std::int32_t>(pointLen);
  ske->namedCurve = curve;
  // Everything from the type byte to the end of the point is signed. An uncompressed secp256r1
  // point has 65 bytes, so 4 + 65 = 69 bytes are kept.
  ske->signedParams.append(body, pos);
  // From here on ske exists, so failures go through this helper, which releases it before it
  // reports.
  auto failMsg = [&](const char* text, std::int32_t alert) {
    releaseMsg(ske);
    return fail(text, alert);
  };
  if (negotiatedMajor == 3 && negotiatedMinor == 3) {
    if (length - pos < 2) return failMsg("ServerKeyExchange message too short", 0);
    ske->hashByte = body[pos];
    ske->signatureByte = body[pos + 1];
    pos += 2;
    if (verbose) {
      log->logDataInt("selectHashAlg", ske->hashByte);
      log->logDataInt("selectSignAlg", ske->signatureByte);
    }
  }
  if (length - pos < 2) return failMsg("ServerKeyExchange message too short", 0);
  const std::uint32_t sigLen = be16(body + pos);
  if (verbose) log->logDataUint("signatureLen", sigLen);
  if (length - pos != sigLen + 2) {
    logErr(log, "Invalid ECDHE signature length.");
    if (log) {
      log->logDataUint("msgLen", length - pos - 2);
      log->logDataUint("sigLen", sigLen);
    }
    releaseMsg(ske);
    return false;
  }
  if (negotiatedMinor == 3 && ske->hashByte == 0)
    return failMsg("The ServerKeyExchange is not signed.", TlsAlertCode::kIllegalParameter);
  ske->signature.append(body + pos + 2, sigLen);
  // buildClientKeyExchange compares this flag with the suite and picks the ECDHE or the DH builder
  // by it.
  ske->ecdhe = 1;
  verboseInfo(log, "Queueing ServerKeyExchange message.");
  if (handshakeQueue.append(ske)) return true;
  releaseMsg(ske);
  return false;
}

// Computes what the server should have signed. The output is cleared first, so a true return with
// nothing in it can only mean that hash "none" was asked for in TLS 1.2; verifyServerKeyExchange
// refuses that case.
bool Tls::composeVerifyData(std::int32_t hashId, ByteBuffer& out, LogSink* log) {
  LogContextGuard ctx(log, "composeVerifyData");
  LockGuard lock(this);
  out.clear();
  if (!clientHello) {
    logErr(log, "No client hello.");
    return false;
  }
  if (!serverHello) {
    logErr(log, "No server hello.");
    return false;
  }
  if (!serverKeyExchange) {
    logErr(log, "No server key exchange.");
    return false;
  }
  ByteBuffer data;
  // The order is fixed by the protocol: client random, server random, parameters. Both randoms tie
  // the signature to this handshake, so parameters signed for another one do not verify.
  data.appendBuffer(clientHello->random);
  data.appendBuffer(serverHello->random);
  data.appendBuffer(serverKeyExchange->signedParams);
  std::uint8_t digest[Hasher::kMaxOutputLength];
  if (negotiatedMajor == 3 && negotiatedMinor == 3) {
    switch (hashId) {
      case HashId::kNone: return true;
      case HashId::kSha1:
      case HashId::kSha384:
      case HashId::kSha512:
      case HashId::kMd5:
      case HashId::kSha256:
        Hasher::hashToBuffer(data.getData(), data.getSize(), hashId, digest);
        return out.append(digest, Hasher::outputLength(hashId));
      default:
        logErr(log, "Unsupported server key exchange hash algorithm");
        if (log) log->logDataInt("hashAlg", hashId);
        return false;
    }
  }
  // Before TLS 1.2 the hash is not negotiated and hashId is ignored. The result is 16 bytes of MD5
  // followed by 20 of SHA-1, 36 in all.
  Hasher::hashToBuffer(data.getData(), data.getSize(), HashId::kMd5, digest);
  out.append(digest, 16);
  Hasher::hashToBuffer(data.getData(), data.getSize(), HashId::kSha1, digest);
  return out.append(digest, 20);
}

bool Tls::getServerCertPublicKey(ByteBuffer& out, LogSink* log) {
  LogContextGuard ctx(log, "getServerCertPublicKey");
  LockGuard lock(this);
  if (!serverCerts) {
    logErr(log, "No server certificate.");
    return false;
  }
  // TLS sends the server's own certificate first and its issuers after it, so index 0 holds the
  // key that signs the parameters or receives the RSA premaster secret.
  X509Cert* cert = serverCerts->certAt(0, nullptr);
  if (!cert) {
    logErr(log, "Failed to get server certificate at index 0.");
    if (log) log->logDataInt("numServerCertsReceived", serverCerts->numCerts());
    return false;
  }
  NullLog quiet;
  if (!cert->x509_getPublicKey(out, log ? *log : quiet)) {
    logErr(log, "Failed to get public key from certificate.");
    return false;
  }
  return true;
}

// Picks the signature algorithm and hash from the message and the key, rebuilds the digest with
// composeVerifyData and checks it with the certificate's key. Both ephemeral builders call this
// before they use any server parameter.
bool Tls::verifyServerKeyExchange(LogSink* log) {
  LogContextGuard ctx(log, "verifyServerKeyExchange");
  LockGuard lock(this);
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  if (!clientHello || !serverHello || !serverKeyExchange) {
    logErr(log, !clientHello ? "No client hello." : !serverHello ? "No server hello." : "No server key exchange.");
    return false;
  }
  ByteBuffer keyDer;
  if (!getServerCertPublicKey(keyDer, log)) {
    logErr(log, "Failed to get the server cert's public key.");
    return false;
  }
  AsymKey key;
  if (!key.loadAnyDer(keyDer, sink)) {
    logErr(log, "Invalid public key DER.");
    return false;
  }
  const TlsServerKeyExchange& ske = *serverKeyExchange;
  const bool tls12 = negotiatedMajor == 3 && negotiatedMinor == 3;
  // The kinds follow the TLS 1.2 signature codes: 1 is RSA, 2 is DSA and 3 is ECDSA.
  std::int32_t kind = ske.signatureByte;
  // A first byte of 8 is no hash code but marks the two-byte RSA-PSS schemes. In 08 04 the second
  // byte names the hash, so it cannot be read as a signature kind.
  const bool pss = tls12 && ske.hashByte == 8;
  if (pss) kind = 1;
  // Older versions send no algorithm pair, so the type of the certificate's key decides; a
  // signature byte of 0 is treated the same way.
  if (!tls12 || ske.signatureByte == 0) kind = key.isRsa() ? 1 : key.isEcc() ? 3 : 2;

  std::int32_t hashId = HashId::kSha256;
  // 4 to 6 are the PSS codes for ordinary RSA keys and 9 to 11 those for PSS-only keys. Each group
  // runs SHA-256, SHA-384, SHA-512, so 08 05 and 08 0A both give SHA-384.
  if (pss) {
    switch (ske.signatureByte) {
      case 4: case 9: hashId = HashId::kSha256; break;
      case 5: case 10: hashId = HashId::kSha384; break;
      case 6: case 11: hashId = HashId::kSha512; break;
      default: break;
    }
  } else {
    // These are the TLS 1.2 hash codes. Before TLS 1.2 the result has no effect, since
    // composeVerifyData always takes MD5 and SHA-1 there.
    switch (ske.hashByte) {
      case 1: hashId = HashId::kMd5; break;
      case 2: hashId = HashId::kSha1; break;
      case 4: hashId = HashId::kSha256; break;
      case 5: hashId = HashId::kSha384; break;
      case 6: hashId = HashId::kSha512; break;
      case 0: hashId = HashId::kNone; break;
      default: break;
    }
  }
  ByteBuffer digest;
  if (!composeVerifyData(hashId, digest, log)) return false;
  // Parameters without a signature are never taken.
  if (digest.getSize() == 0) {
    logErr(log, "The ServerKeyExchange is not signed.");
    return false;
  }
  // Before TLS 1.2 only RSA signs MD5 || SHA-1; DSA and ECDSA sign SHA-1.
  const std::uint8_t* hash = digest.getData();
  std::uint32_t hashLen = digest.getSize();
  if (!tls12 && kind != 1) {
    // Skips the MD5 half of the 36-byte digest, which leaves the 20 bytes of SHA-1.
    hash += 16;
    hashLen = 20;
  }
  const ByteBuffer& sig = ske.signature;
  // Two separate answers: ran says the check could be carried out, valid says the signature
  // matched. Both must be true at the end, and both start as false.
  bool ran = false;
  bool valid = false;
  if (kind == 1) {
    RsaKey* rsa = key.getRsaKey();
    if (!rsa) {
      logErr(log, "Unable to parse RSA public key.");
      return false;
    }
    // The size limit from the settings comes before the signature check, so a key that is too
    // short is refused even if its signature would match.
    if (!ensureTlsSettings() || !settingsCopy->checkMinRsaKeySize(rsa->getModulusBits(), log)) return false;
    // Before TLS 1.2 RSA signs the 36 bytes with no DigestInfo around them, so no hash id is
    // passed on this path.
    if (!tls12)
      ran = verifySslSig(sig.getData(), sig.getSize(), hash, hashLen, valid, *rsa, sink);
    else if (!pss)
      // The DigestInfo must name the hash the message names.
      ran = verifyHash(sig.getData(), sig.getSize(), hash, hashLen, hashId, RsaScheme::kPkcs1v15, 0, valid, *rsa,
                       sink);
    else
      ran = verifyHash(sig.getData(), sig.getSize(), hash, hashLen, hashId, RsaScheme::kPss, hashId, valid, *rsa,
                       sink);
  } else if (kind == 2) {
    DsaKey* dsa = key.getDsaKey();
    if (!dsa) {
      logErr(log, "Unable to parse DSA public key.");
      return false;
    }
    verboseInfo(log, tls12 ? "bSelectable DSA..." : "non-Selectable DSA...");
    ran = dsaVerifyDerSig(sig.getData(), sig.getSize(), hash, hashLen, *dsa, valid, sink);
  } else if (kind == 3) {
    EccKey* ecc = key.getEccKey();
    if (!ecc) {
      logErr(log, "Unable to parse ECC public key.");
      return false;
    }
    ran = ecc->eccVerifyHash(sig.getData(), sig.getSize(), hash, hashLen, valid, sink);
  } else {
    logErr(log, "Unsupported kex signature algorithm.");
    if (log) log->logDataInt("sigAlg", kind);
    return false;
  }
  if (!ran) {
    logErr(log, "Failed to verify server key exchange signature with server certificate's public key.");
    return false;
  }
  if (!valid) {
    logErr(log, "Server key exchange signature was not valid.");
    return false;
  }
  verboseInfo(log, "ServerKeyExchange signature is valid.");
  return true;
}

// Chooses one of three builders, each of which fills premasterSecret and clientKeyExchange;
// sendClientKeyExchange then sends the latter. On failure, alert tells the caller which alert
// fits.
bool Tls::buildClientKeyExchange(LogSink* log, std::int32_t* alert) {
  LogContextGuard ctx(log, "buildClientKeyExchange");
  LockGuard lock(this);
  // Set before anything can fail, so an exit that names no alert of its own reports an internal
  // error. The builders overwrite it where they know better.
  setAlert(alert, TlsAlertCode::kInternalError);
  releaseMsg(clientKeyExchange);
  if (!serverHello || !clientHello) {
    logErr(log, "Cannot build ClientKeyExchange, missing hello objects.");
    return false;
  }
  // The suite decides; the server's messages must agree with it.
  const bool wantsParams = currentSuite.usesEcdhe() || currentSuite.usesDhe();
  const bool haveParams = serverKeyExchange != nullptr;
  // Two things must agree: whether parameters came at all, and whether they are of the suite's
  // kind. A DHE suite with an ECDHE message is refused just like one with no message.
  if (wantsParams != haveParams || (haveParams && (serverKeyExchange->ecdhe != 0) != currentSuite.usesEcdhe())) {
    logErr(log, haveParams ? "Unexpected ServerKeyExchange message."
                           : "The cipher suite needs a ServerKeyExchange, but the server sent none.");
    setAlert(alert, TlsAlertCode::kUnexpectedMessage);
    return false;
  }
  if (!haveParams) {
    // 1 stands for RSA, 2 for DHE and 3 for ECDHE. sendClientKeyExchange hands the value to
    // serialize.
    keyExchangeKind = 1;
    return buildClientKeyExchangeRsa(log, alert);
  }
  if (serverKeyExchange->ecdhe) {
    keyExchangeKind = 3;
    return buildClientKeyExchangeECDHE(log, alert);
  }
  keyExchangeKind = 2;
  return buildClientKeyExchangeDh(log, alert);
}

bool Tls::buildClientKeyExchangeRsa(LogSink* log, std::int32_t* alert) {
  LogContextGuard ctx(log, "buildClientKeyExchangeRsa");
  LockGuard lock(this);
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  premasterSecret.secureClear();
  premasterSecret.setSecure(true);
  // The version is the one our ClientHello offered, not the one negotiated, so the server can
  // detect a forced downgrade. With the 46 random bytes the secret has 48.
  premasterSecret.appendByte(static_cast<std::uint8_t>(clientHello->majorVersion));
  premasterSecret.appendByte(static_cast<std::uint8_t>(clientHello->minorVersion));
  if (!R250::genRandomBytes(46, premasterSecret, sink)) return false;
  // Set only for RSA, whose secret starts with the two version bytes; the DH and ECDHE builders
  // clear it.
  premasterCarriesVersion = true;
  ByteBuffer keyDer;
  if (!getServerCertPublicKey(keyDer, log)) return false;
  AsymKey key;
  if (!key.loadAnyDer(keyDer, sink)) {
    logErr(log, "Invalid public key DER.");
    return false;
  }
  RsaKey* rsa = key.getRsaKey();
  if (!rsa) {
    logErr(log, "Expected an RSA key here..");
    setAlert(alert, TlsAlertCode::kHandshakeFailure);
    return false;
  }
  if (!ensureTlsSettings()) return false;
  if (!settingsCopy->checkMinRsaKeySize(rsa->getModulusBits(), log)) {
    logErr(log, "RSA key size is not correct.");
    setAlert(alert, TlsAlertCode::kInsufficientSecurity);
    return false;
  }
  TlsClientKeyExchange* cke = TlsClientKeyExchange::create();
  if (!cke) return false;
  // Until it is stored in clientKeyExchange the message belongs to this method, so a failed
  // encryption has to release it.
  if (!rsaEncrypt(premasterSecret.getData(), premasterSecret.getSize(), nullptr, 0, 0, 0, RsaScheme::kPkcs1v15, *rsa,
                  false, cke->exchangeBytes, sink)) {
    logErr(log, "Failed to encrypt with server certificate's public key.");
    releaseMsg(cke);
    return false;
  }
  clientKeyExchange = cke;
  verboseInfo(log, "Encrypted pre-master secret with server certificate RSA public key is OK.");
  return true;
}

bool Tls::buildClientKeyExchangeDh(LogSink* log, std::int32_t* alert) {
  LogContextGuard ctx(log, "buildClientKeyExchangeDh");
  LockGuard lock(this);
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  if (!serverKeyExchange) {
    logErr(log, "Cannot build ClientKeyExchange (DH), missing ServerKeyExchange");
    return false;
  }
  // Comes before any computation with the server's numbers, so unverified parameters never reach
  // the key exchange.
  if (!verifyServerKeyExchange(log)) {
    setAlert(alert, TlsAlertCode::kDecryptError);
    return false;
  }
  const TlsServerKeyExchange& ske = *serverKeyExchange;
  DiffieHellman dh;
  WordBignum ys;
  // The bit count given to create_E follows the size of the server's value: a Ys of 256 bytes
  // gives 2048.
  if (!dh.setPGBytes(ske.dhP, ske.dhG, sink) || !dh.create_E(static_cast<int>(8 * ske.dhYs.getSize()), sink) ||
      !ys.fromBigEndianBytes(ske.dhYs.getData(), ske.dhYs.getSize())) {
    setAlert(alert, TlsAlertCode::kIllegalParameter);
    return false;
  }
  TlsClientKeyExchange* cke = TlsClientKeyExchange::create();
  if (!cke) return false;
  // Our public value goes into the message, and K is computed from the server's Ys with the key
  // pair create_E has just made, so create_E has to run first.
  if (!dh.e().toBigEndianBytes(cke->exchangeBytes) || !dh.computeK(ys, sink)) {
    releaseMsg(cke);
    setAlert(alert, TlsAlertCode::kIllegalParameter);
    return false;
  }
  premasterSecret.secureClear();
  premasterSecret.setSecure(true);
  // K itself is the premaster secret. The buffer is cleared first so that nothing from an earlier
  // handshake stays in front of it.
  if (!dh.K().toBigEndianBytes(premasterSecret)) {
    releaseMsg(cke);
    return false;
  }
  premasterCarriesVersion = false;
  clientKeyExchange = cke;
  return true;
}

// Makes a fresh key pair on the server's curve, puts the public half in the message and takes the
// shared secret as premaster secret. x25519 works on raw 32-byte arrays, the other curves through
// EccKey.
bool Tls::buildClientKeyExchangeECDHE(LogSink* log, std::int32_t* alert) {
  LogContextGuard ctx(log, "buildClientKeyExchangeECDHE");
  LockGuard lock(this);
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  if (!serverKeyExchange) {
    logErr(log, "Cannot build ClientKeyExchange (DH), missing ServerKeyExchange");
    return false;
  }
  if (!verifyServerKeyExchange(log)) {
    setAlert(alert, TlsAlertCode::kDecryptError);
    return false;
  }
  verboseInfo(log, "Verified server key exchange.");
  const TlsServerKeyExchange& ske = *serverKeyExchange;
  premasterCarriesVersion = false;
  TlsClientKeyExchange* cke = TlsClientKeyExchange::create();
  if (!cke) return false;
  if (ske.namedCurve == kCurveX25519) {
    SecretBuffer secret;
    if (!R250::randomBytes(32, secret)) {
      logErr(log, "Failed to generate 32 random bytes.");
      releaseMsg(cke);
      return false;
    }
    if (secret.getSize() != 32) {
      logErr(log, "Failed to generate 32 random bytes!");
      releaseMsg(cke);
      return false;
    }
    if (ske.ecPointLength != 32) {
      logErr(log, "Server's x25519 public key is missing or not valid.");
      releaseMsg(cke);
      setAlert(alert, TlsAlertCode::kIllegalParameter);
      return false;
    }
    std::uint8_t pub[32];
    std::uint8_t priv[32];
    std::uint8_t shared[32];
    x25519KeyPairFromSecret(secret.getData(), pub, priv);
    const bool ok = x25519SharedSecret(priv, ske.ecPoint, shared);
    // Wiped before the result is looked at, so the private key is gone on the failure path as
    // well.
    secureZero(priv, sizeof priv);
    // An all-zero result means the server's value cancelled our private key out, and the secret
    // would be known to everyone. The handshake ends with illegal_parameter instead.
    if (!ok) {
      logErr(log, "The x25519 shared secret is all zero.");
      releaseMsg(cke);
      setAlert(alert, TlsAlertCode::kIllegalParameter);
      return false;
    }
    premasterSecret.secureClear();
    premasterSecret.setSecure(true);
    premasterSecret.append(shared, 32);
    // The secret now lives in premasterSecret, so the stack copy is wiped.
    secureZero(shared, sizeof shared);
    cke->exchangeBytes.append(pub, 32);
    clientKeyExchange = cke;
    return true;
  }
  CharBuilder name;
  if (!offeredCurveName(ske.namedCurve) || !namedCurveName(ske.namedCurve, name)) {
    logErr(log, "Unsupported ECDHE curve.");
    if (log) log->logDataInt("namedCurveId", ske.namedCurve);
    releaseMsg(cke);
    return false;
  }
  if (log && log->verbose()) log->logDataSb("namedCurve", name);
  EccKey ours;
  if (!ours.generateNewKey_ecc(name.getString(), nullptr, sink)) {
    logErr(log, "Failed to generate new ECC key.");
    releaseMsg(cke);
    return false;
  }
  EccKey peer;
  // Both keys are made with the same curve name, as sharedSecret needs two points of one curve.
  // The exported point is our half of the exchange.
  if (!ours.exportEccPoint(cke->exchangeBytes) ||
      !peer.loadSshPubKey(name.getString(), ske.ecPoint, static_cast<std::uint32_t>(ske.ecPointLength), sink)) {
    logErr(log, "Failed to load server's ECDH public key.");
    releaseMsg(cke);
    setAlert(alert, TlsAlertCode::kIllegalParameter);
    return false;
  }
  premasterSecret.secureClear();
  premasterSecret.setSecure(true);
  if (!ours.sharedSecret(peer, premasterSecret, sink)) {
    releaseMsg(cke);
    return false;
  }
  // Stored last, so clientKeyExchange is set only once the premaster secret that belongs to it
  // exists.
  clientKeyExchange = cke;
  return true;
}

bool Tls::sendClientKeyExchange(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params,
                                LogSink* log) {
  LogContextGuard ctx(log, "sendClientKeyExchange");
  LockGuard lock(this);
  if (!clientKeyExchange) {
    logErr(log, "No ClientKeyExchange to send!");
    return false;
  }
  ByteBuffer message;
  // The layout depends on both arguments: SSL 3.0 sends the RSA ciphertext without a length, TLS
  // puts two bytes before it, and an ECDHE point has a one-byte length.
  if (!clientKeyExchange->serialize(negotiatedMinor, keyExchangeKind, message)) {
    logErr(log, "Unable to build client key exchange message.");
    return false;
  }
  if (log && log->verbose()) {
    std::uint8_t sha1[20];
    Hasher::hashToBuffer(message.getData(), message.getSize(), HashId::kSha1, sha1);
    log->logDataHex("handshakeDataSha1", sha1, sizeof sha1);
  }
  // The Finished hashes cover this message, so the exact bytes sent must be in the transcript.
  addToTranscript(message, log);
  return sendHandshakeMessages(message, negotiatedMajor, negotiatedMinor, endpoint, idleTimeoutMs, params, log);
}
