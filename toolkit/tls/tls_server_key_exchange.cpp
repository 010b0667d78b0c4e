// The server's half of the SSL 3.0 to TLS 1.2 key exchange: its signed
// ECDHE and DHE parameters, the client's ClientKeyExchange turned into the
// premaster and master secrets, and the client's Certificate or
// CertificateUrl.
//
// An RSA premaster secret that does not decrypt, or decrypts to the wrong
// length, gives way to a random one drawn before the decryption, chosen
// without a branch and without a log line; the client then fails at
// Finished like any client with the wrong secret (RFC 5246, 7.4.7.1).
#include <cstring>

#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/string_table.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/diffie_hellman.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void verboseInfo(LogSink* log, const char* text) {
  if (log && log->verbose()) log->logInfo(text);
}

// Marked secure in the constructor, before any key or secret bytes can be written to it.
struct SecretBuffer : ByteBuffer {
  SecretBuffer() { setSecure(true); }
};

}  // namespace

// Finishes the ServerKeyExchange for both key exchanges: signs with the first certificate's
// private key and appends the whole handshake message to out. serverKeyExchange must exist with
// its signedParams filled in, as it is dereferenced without a test; addServerEcDheEx and
// addServerDheEx see to that before they call.
bool Tls::signServerParams(ByteBuffer& out, LogSink* log) {
  LockGuard lock(this);
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  // TLS 1.2 signs a SHA-256 digest and names its algorithms in the message. Earlier versions use
  // the older signature form and carry no algorithm bytes, so this flag also changes the message
  // size.
  const bool tls12 = negotiatedMajor == 3 && negotiatedMinor == 3;
  ByteBuffer digest;
  if (!composeVerifyData(tls12 ? HashId::kSha256 : HashId::kMd5, digest, log)) return false;
  if (!serverCertChain) {
    logErr(log, "No server cert chain.");
    return false;
  }
  SecretBuffer keyDer;
  if (!serverCertChain->getPrivateKey(0, keyDer, sink) || keyDer.getSize() == 0) {
    logErr(log, "Failed to get the server certificate private key.");
    return false;
  }
  AsymKey key;
  if (!key.loadAnyDer(keyDer, sink)) {
    logErr(log, "Invalid private key DER.");
    return false;
  }
  // AsymKey can hold other kinds of key, but both signing paths below need RSA.
  RsaKey* rsa = key.getRsaKey();
  if (!rsa) {
    logErr(log, "Non-RSA keys not supported.");
    return false;
  }
  // The minimum key size applies to our own certificate key too, so a server with a key below the
  // setting fails here and sends no message.
  if (!ensureTlsSettings() || !settingsCopy->checkMinRsaKeySize(rsa->getModulusBits(), log)) return false;
  ByteBuffer signature;
  TlsServerKeyExchange& ske = *serverKeyExchange;
  if (tls12) {
    if (!padAndSignHash(digest.getData(), digest.getSize(), RsaScheme::kPkcs1v15, HashId::kSha256, -1, *rsa, 1,
                        false, signature, sink))
      return false;
    // The TLS 1.2 codes for SHA-256 (4) and RSA (1). They must agree with the hash and scheme just
    // used and with the two bytes written to out below.
    ske.hashByte = 4;
    ske.signatureByte = 1;
  } else if (!signSslSig(digest.getData(), digest.getSize(), *rsa, signature, sink)) {
    return false;
  }
  ske.signature.clear();
  ske.signature.appendBuffer(signature);
  // For a P-256 point and a 2048-bit RSA key under TLS 1.2 this is 69 + 2 + 2 + 256 = 329, or
  // 0x0149. Before TLS 1.2 the two algorithm bytes drop out, leaving 327.
  const std::uint32_t size = ske.signedParams.getSize() + (tls12 ? 2 : 0) + 2 + signature.getSize();
  if (log) log->logDataUint("ServerKeyExchangeSize", size);
  out.appendByte(TlsHandshakeType::kServerKeyExchange);
  // The top byte of the three-byte handshake length. It is fixed at zero and the other two follow,
  // so a size of 329 is written as 00 01 49.
  out.appendByte(0);
  out.appendUInt16BE(static_cast<std::uint16_t>(size));
  out.appendBuffer(ske.signedParams);
  if (tls12) {
    out.appendByte(4);
    out.appendByte(1);
  }
  out.appendUInt16BE(static_cast<std::uint16_t>(signature.getSize()));
  return out.appendBuffer(signature);
}

// Makes a new EC key, writes its public point into the signed parameters and has signServerParams
// send them. The private half stays in serverEcKey, where svrProcessClientKeyExchange needs it for
// the client's answer.
bool Tls::addServerEcDheEx(ByteBuffer& out, LogSink* log) {
  LogContextGuard ctx(log, "addServerEcDheEx");
  LockGuard lock(this);
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  if (!clientHello) {
    logErr(log, "No ClientHello.");
    return false;
  }
  std::int32_t curve = 0;
  // The order here is the server's preference, not the client's. A client offering secp256k1 and
  // secp384r1 gets 24, secp384r1. The numbers are the TLS named curve ids that go on the wire.
  if (clientHello->offersSecp256r1) curve = 23;
  else if (clientHello->offersSecp384r1) curve = 24;
  else if (clientHello->offersSecp521r1) curve = 25;
  else if (clientHello->offersSecp256k1) curve = 22;
  if (!curve) {
    logErr(log, "Client does not support any ECC curves supported by this server.");
    return false;
  }
  CharBuilder name;
  namedCurveName(curve, name);
  if (log) log->logDataSb("namedCurve", name);
  serverEcKey.reset(new (std::nothrow) EccKey());
  if (!serverEcKey || !serverEcKey->generateNewKey_ecc(name.getString(), nullptr, sink)) return false;
  // A message from an earlier exchange is released first. If create then fails, serverKeyExchange
  // is null and later steps see that there is none.
  releaseMsg(serverKeyExchange);
  serverKeyExchange = TlsServerKeyExchange::create();
  if (!serverKeyExchange) return false;
  ByteBuffer point;
  // The point's length travels in a single byte, hence the limit of 255. An uncompressed P-521
  // point, the largest of these curves, needs 133.
  if (!serverEcKey->exportEccPoint(point) || point.getSize() > 255) return false;
  TlsServerKeyExchange& ske = *serverKeyExchange;
  ske.ecdhe = 1;
  ske.namedCurve = curve;
  ske.ecPointLength = static_cast<std::int32_t>(point.getSize());
  std::memcpy(ske.ecPoint, point.getData(), point.getSize());
  // The value 3 says that a named curve follows. For P-256 the parameters are 03 00 17 41 and the
  // 65-byte point, 69 bytes in all. These bytes are both signed and sent, so they must not change
  // after signing.
  ske.signedParams.appendByte(3);
  ske.signedParams.appendUInt16BE(static_cast<std::uint16_t>(curve));
  ske.signedParams.appendByte(static_cast<std::uint8_t>(point.getSize()));
  ske.signedParams.appendBuffer(point);
  return signServerParams(out, log);
}

// The finite-field counterpart of addServerEcDheEx: serverDhKey keeps the private exponent until
// the client's public value arrives.
bool Tls::addServerDheEx(ByteBuffer& out, LogSink* log) {
  LogContextGuard ctx(log, "addServerDheEx");
  LockGuard lock(this);
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  serverDhKey.reset(new (std::nothrow) DiffieHellman());
  // Group 14 is the fixed 2048-bit MODP group. It has to be set before create_E, which makes the
  // key pair inside it.
  if (!serverDhKey || !serverDhKey->setGroup(14) || !serverDhKey->create_E(2048, sink)) return false;
  releaseMsg(serverKeyExchange);
  serverKeyExchange = TlsServerKeyExchange::create();
  if (!serverKeyExchange) return false;
  TlsServerKeyExchange& ske = *serverKeyExchange;
  if (!serverDhKey->getPGEBytes(ske.dhP, ske.dhG, ske.dhYs)) return false;
  if (log && log->verbose()) log->logDataUint("e_numBytes", ske.dhYs.getSize());
  // TLS fixes this order: prime, generator, then the server's public value, each behind a two-byte
  // length. The client parses and verifies the same bytes, so another order would break both.
  for (const ByteBuffer* v : {&ske.dhP, &ske.dhG, &ske.dhYs}) {
    ske.signedParams.appendUInt16BE(static_cast<std::uint16_t>(v->getSize()));
    ske.signedParams.appendBuffer(*v);
  }
  return signServerParams(out, log);
}

namespace {

// The exchange keys after their length prefix, which must agree with the
// body: one byte for an EC point, two otherwise, none under SSL 3.0.
bool queueClientKeyExchange(Tls& engine, const std::uint8_t* body, std::uint32_t length, std::uint32_t prefix,
                            const char* queuedLine, LogSink* log) {
  if (!body || length <= 1) {
    logErr(log, "Zero-length ClientKeyExchange message");
    return false;
  }
  if (log) log->logDataUint("ClientKeyExchangeMsgLen", length);
  if (length < prefix) {
    logErr(log, "Zero-length ClientKeyExchange message");
    return false;
  }
  // With a one-byte prefix, a P-256 point arrives as 41 and 65 bytes: length is 66 and 65 == 66 -
  // 1. With no prefix the declared length is the body's own length, so the comparison always
  // holds.
  const std::uint32_t declared = prefix == 1 ? body[0] : prefix == 2 ? (std::uint32_t(body[0]) << 8) | body[1] : length;
  if (declared != length - prefix) {
    logErr(log, "ClientKeyExchange length is incorrect.");
    return false;
  }
  TlsClientKeyExchange* cke = TlsClientKeyExchange::create();
  if (!cke) return false;
  // Only the key bytes are stored, without the prefix, so the later processing is the same for
  // every protocol version.
  cke->exchangeBytes.append(body + prefix, length - prefix);
  if (log) log->logDataUint("exchangeKeysLen", length - prefix);
  verboseInfo(log, queuedLine);
  // Once queued, the message belongs to the queue. It is released here only if the append fails.
  if (engine.handshakeQueue.append(cke)) return true;
  releaseMsg(cke);
  return false;
}

}  // namespace

// Only parses and queues; svrProcessClientKeyExchange does the key work later. currentSuite must
// already be chosen, since it decides whether the length prefix is one byte or two.
bool Tls::processClientKeyExchange(const std::uint8_t* body, std::uint32_t length, LogSink* log) {
  LogContextGuard ctx(log, "processClientKeyExchange");
  LockGuard lock(this);
  if (currentSuite.usesEcdhe())
    return queueClientKeyExchange(*this, body, length, 1, "Queueing ClientKeyExchange ECDHE message.", log);
  return queueClientKeyExchange(*this, body, length, 2, "Queueing ClientKeyExchange message.", log);
}

bool Tls::processClientKeyExchangeSsl3(const std::uint8_t* body, std::uint32_t length, LogSink* log) {
  LogContextGuard ctx(log, "processClientKeyExchangeSsl3");
  LockGuard lock(this);
  return queueClientKeyExchange(*this, body, length, 0, "Queueing ClientKeyExchange message.", log);
}

// Takes the queued ClientKeyExchange, obtains the premaster secret in the way the current suite
// calls for, and derives the master secret from it. The DHE and ECDHE branches need the key and
// message left behind by addServerDheEx or addServerEcDheEx.
bool Tls::svrProcessClientKeyExchange(TlsEndpoint& endpoint, SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "svrProcessClientKeyExchange");
  LockGuard lock(this);
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  // Either part can be left out: a null text logs nothing and a zero alert sends nothing.
  auto fail = [&](const char* text, std::int32_t alert) {
    if (text) logErr(log, text);
    if (alert) sendFatalAlert(params, alert, endpoint, log);
    return false;
  };
  if (!clientHello)
    return fail("Cannot process the ClientKeyExchange without a previous ClientHello.",
                TlsAlertCode::kUnexpectedMessage);
  TlsClientKeyExchange* cke = dequeueClientKeyExchange(log);
  if (!cke) return fail("Expected ClientKeyExchange, but did not receive it..", TlsAlertCode::kUnexpectedMessage);
  releaseMsg(clientKeyExchange);
  // The engine now owns the message. That keeps the reference to exchangeBytes below valid for the
  // rest of the function.
  clientKeyExchange = cke;
  const ByteBuffer& keys = cke->exchangeBytes;
  if (log) {
    log->logInfo("Decrypting encrypted pre-master secret...");
    log->logDataUint("EncryptedPreMasterSecretLen", keys.getSize());
  }
  // Emptied before any branch appends to it, so no bytes of an earlier secret can end up in front
  // of the new one.
  premasterSecret.secureClear();
  premasterSecret.setSecure(true);

  if (currentSuite.usesDhe()) {
    if (!serverKeyExchange || !serverDhKey) return fail("Missing server key exchange info.", TlsAlertCode::kInternalError);
    WordBignum yc;
    // The client's value is read as a big-endian number. All three steps must succeed, and a
    // failure in any of them gets the same message and alert.
    if (!yc.fromBigEndianBytes(keys.getData(), keys.getSize()) || !serverDhKey->computeK(yc, sink) ||
        !serverDhKey->K().toBigEndianBytes(premasterSecret))
      return fail("The client's DH public value is not usable.", TlsAlertCode::kIllegalParameter);
    // Only an RSA premaster secret begins with the client's version bytes. A DH or ECDH result has
    // no such layout, so both of those branches set this to false.
    premasterCarriesVersion = false;
  } else if (currentSuite.usesEcdhe()) {
    if (!serverKeyExchange || !serverEcKey)
      return fail("Missing server ECC key exchange info.", TlsAlertCode::kInternalError);
    CharBuilder name;
    EccKey peer;
    // The client sends only a point, so the curve is taken from our own ServerKeyExchange. The
    // point must belong to the curve we announced.
    if (!namedCurveName(serverKeyExchange->namedCurve, name) ||
        !peer.loadSshPubKey(name.getString(), keys.getData(), keys.getSize(), sink))
      return fail("Failed to load clients's ECDH public key.", TlsAlertCode::kInternalError);
    premasterCarriesVersion = false;
    if (!serverEcKey->sharedSecret(peer, premasterSecret, sink)) {
      // Goes on with a secret the client cannot know; Finished fails.
      premasterSecret.secureClear();
      if (!R250::randomBytes(48, premasterSecret)) return fail(nullptr, TlsAlertCode::kInternalError);
    }
  } else {
    if (!serverCertChain) return fail("No server cert chain.", TlsAlertCode::kInternalError);
    SecretBuffer keyDer;
    if (!serverCertChain->getPrivateKey(0, keyDer, sink) || keyDer.getSize() == 0)
      return fail("Server certificate does not have a private key.", TlsAlertCode::kInternalError);
    RsaKey rsa;
    if (!rsa.loadRsaDer(keyDer, sink)) return fail("Failed to parse RSA DER key.", TlsAlertCode::kInternalError);
    if (!ensureTlsSettings()) return fail(nullptr, TlsAlertCode::kInternalError);
    if (!settingsCopy->checkMinRsaKeySize(rsa.getModulusBits(), log))
      return fail(nullptr, TlsAlertCode::kInsufficientSecurity);
    premasterCarriesVersion = true;
    // The substitute is drawn first, so that every case runs the same steps.
    SecretBuffer substitute;
    // Built like a genuine RSA premaster secret: two version bytes from the ClientHello and 46
    // random bytes, 48 in all.
    substitute.appendByte(static_cast<std::uint8_t>(clientHello->majorVersion));
    substitute.appendByte(static_cast<std::uint8_t>(clientHello->minorVersion));
    if (!R250::randomBytes(46, substitute)) return fail("Failed to generate random bytes.", TlsAlertCode::kInternalError);
    SecretBuffer decrypted;
    // The decryption gets a log that discards everything, so its outcome does not show up in the
    // caller's log.
    NullLog silent;
    const bool opened = rsaDecrypt(keys.getData(), keys.getSize(), nullptr, 0, 0, 0, RsaScheme::kPkcs1v15, rsa,
                                   false, decrypted, silent);
    // The size has to be read before the padding is appended, because afterwards it is always at
    // least 48.
    const std::uint32_t size = decrypted.getSize();
    // 48 zero bytes behind whatever came out, so that 48 can always be read.
    std::uint8_t plain[48] = {};
    decrypted.append(plain, 48);
    std::memcpy(plain, decrypted.getData(), 48);
    // good is 1 exactly when the decryption worked and gave 48 bytes.
    const std::uint32_t lengthDiff = size ^ 48u;
    // For size 48 the difference is 0, the shifted term is 0 and good equals opened. For size 47
    // the difference is 31; 31 | -31 has its top bit set, so the shifted term is 1 and good is 0.
    // Any nonzero difference sets that bit.
    const std::uint32_t good = static_cast<std::uint32_t>(opened) & (((lengthDiff | (0u - lengthDiff)) >> 31) ^ 1u);
    // Turns 1 into FF and 0 into 00. In the loop below, FF takes each byte from plain and 00 takes
    // each from sub, and both sources are read in either case.
    const std::uint8_t keep = static_cast<std::uint8_t>(0u - good);
    const std::uint8_t* sub = substitute.getData();
    std::uint8_t chosen[48];
    for (std::uint32_t i = 0; i < 48; ++i)
      chosen[i] = static_cast<std::uint8_t>((plain[i] & keep) | (sub[i] & static_cast<std::uint8_t>(~keep)));
    premasterSecret.append(chosen, 48);
    // The two stack arrays held secret bytes and are wiped once premasterSecret has its copy.
    secureZero(plain, sizeof plain);
    secureZero(chosen, sizeof chosen);
  }
  // The version bytes of an RSA premaster are checked here, as branch-free.
  if (!computeMasterSecret(log)) return fail(nullptr, TlsAlertCode::kInternalError);
  return true;
}

// Takes the client's Certificate message from the queue into clientCerts, applies the key size
// minimum to the leaf and, if CA names are set, validates the chain. Each refusal sends its own
// alert.
bool Tls::svrProcessCertificate(TlsEndpoint& endpoint, TlsSettings* settings, SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "svrProcessCertificate");
  LockGuard lock(this);
  NullLog quiet;
  releaseMsg(clientCerts);
  clientCerts = dequeueCertificate(log);
  if (!clientCerts) {
    logErr(log, "Expected Certificates, but did not receive it..");
    sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
    return false;
  }
  if (log && log->verbose()) {
    log->logInfo("Logging received client certificates....");
    clientCerts->logCertificates(log);
  }
  // A client's RSA key is held to the same floor as a server's.
  if (X509Cert* leaf = clientCerts->numCerts() ? clientCerts->certAt(0, nullptr) : nullptr) {
    ByteBuffer keyDer;
    AsymKey key;
    // The size test is reached only for a leaf whose public key can be read and is RSA. Other key
    // types and unreadable keys go on to the checks below. An RSA key is also refused when the
    // settings cannot be created, since there is then no minimum to compare with.
    if (leaf->x509_getPublicKey(keyDer, quiet) && key.loadAnyDer(keyDer, quiet) && key.getRsaKey() &&
        (!ensureTlsSettings() || !settingsCopy->checkMinRsaKeySize(key.getRsaKey()->getModulusBits(), log))) {
      sendFatalAlert(params, TlsAlertCode::kInsufficientSecurity, endpoint, log);
      return false;
    }
  }
  // Validation depends on acceptableCaNames: a null or empty list takes the path below, which logs
  // that any authority is accepted.
  if (acceptableCaNames && acceptableCaNames->size() > 0) {
    if (!validateCerts(*clientCerts, true, settings, log)) {
      logErr(log, "Client certificate not verified.");
      sendFatalAlert(params, TlsAlertCode::kUnsupportedCertificate, endpoint, log);
      return false;
    }
    return true;
  }
  if (log)
    log->logInfo(
        "The acceptable client cert DN authorities is empty.  Client certs from any authority will be accepted.");
  return true;
}

bool Tls::svrProcessCertificateUrl(TlsEndpoint& endpoint, SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "svrProcessCertificateUrl");
  LockGuard lock(this);
  // Removes the next message whatever its type, so a message of another type is dropped here and
  // not put back.
  HandshakeMsg* msg = dequeueAny(log);
  if (msg && msg->msgType == TlsHandshakeType::kCertificateUrl) {
    // The message only has to be present and of the right type. Its contents are not read or kept.
    releaseMsg(msg);
    verboseInfo(log, "Logging received client certificate URL....");
    return true;
  }
  releaseMsg(msg);
  logErr(log, "Expected CertificateUrl, but did not receive it..");
  sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
  return false;
}
