// The TLS 1.3 client's check of the server's CertificateVerify and Finished,
// then the application traffic secrets and the client's Finished.
#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

// Proves that the server holds its certificate's private key and saw the same handshake, then
// moves the client to application keys. tls13ProcessCertificateVerify maps the signature scheme to
// a hash and a key type, checks that the certificate's key fits, and verifies the signature over a
// transcript prefix. tls13ProcessFinished compares the server's MAC, derives the master and
// application secrets, sends the client's Finished and installs the new keys. Both work on the
// shared transcript, of which the two marks say how many bytes each check covers, and both need
// the handshake secrets or certificates stored by earlier steps.
void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

// These go to verifyTls13Signature as the kind. 0 is taken by Scheme for a scheme that is not
// known.
constexpr std::int32_t kKindPkcs1OrEcdsa = 1;
constexpr std::int32_t kKindPss = 3;

// What a signature scheme asks of the key. rsa_pss_rsae_* are for
// rsaEncryption keys, rsa_pss_pss_* for RSASSA-PSS keys only.
enum class SchemeKey { kNone, kRsae, kRsaPss, kEc256, kEc384, kEc521 };

// A default Scheme means unknown, told by kind 0. A refused one has a kind but must not reach
// verification, so callers test kind first and refused second, with a different alert for each.
struct Scheme {
  std::int32_t kind = 0;
  std::int32_t hashId = 0;
  SchemeKey key = SchemeKey::kNone;
  // Known, but refused in TLS 1.3 (PKCS#1 v1.5, SHA-1, Ed25519).
  bool refused = false;
};

// Takes the two bytes of the scheme as sent. 0x0804 gives PSS with SHA-256 for an rsaEncryption
// key, 0x0809 the same for a PSS key, and 0x0403 gives ECDSA with SHA-256 on secp256r1. 0x0401 is
// known but refused.
Scheme schemeOf(std::int32_t high, std::int32_t low) {
  Scheme s;
  if (high == 8) {
    // The low byte alone splits the RSA families: 4 to 6 are the rsae schemes, 9 to 11 the pss
    // ones, each in the order SHA-256, SHA-384, SHA-512.
    const SchemeKey rsa = low >= 9 ? SchemeKey::kRsaPss : SchemeKey::kRsae;
    if (low == 4 || low == 9) s = {kKindPss, HashId::kSha256, rsa, false};
    if (low == 5 || low == 10) s = {kKindPss, HashId::kSha384, rsa, false};
    if (low == 6 || low == 11) s = {kKindPss, HashId::kSha512, rsa, false};
    // Refused, so the kind and hash set here are not used for a verification. They only keep the
    // scheme from counting as unknown.
    if (low == 7) s = {kKindPkcs1OrEcdsa, HashId::kSha256, SchemeKey::kNone, true};
    return s;
  }
  const std::int32_t hashes[] = {0, 0, HashId::kSha1, 0, HashId::kSha256, HashId::kSha384, HashId::kSha512};
  // The range test comes first because the table ends at index 6. A high byte of 3 has no entry,
  // so its schemes stay unknown.
  if (high < 2 || high > 6 || hashes[high] == 0) return s;
  s.kind = kKindPkcs1OrEcdsa;
  s.hashId = hashes[high];
  // ECDSA binds each hash to its curve in TLS 1.3; everything else of this
  // row (rsa_pkcs1_*, sha1) is for certificates only.
  if (low == 3 && high == 4) s.key = SchemeKey::kEc256;
  if (low == 3 && high == 5) s.key = SchemeKey::kEc384;
  if (low == 3 && high == 6) s.key = SchemeKey::kEc521;
  // Whatever found no curve above is refused: 0x0503 keeps kEc384, while 0x0203 and 0x0501 end up
  // here with kNone.
  s.refused = s.key == SchemeKey::kNone;
  return s;
}

// The key's algorithm as the certificate names it tells the two RSA
// families apart; the loaded key is RSA either way.
bool keyFits(const AsymKey& key, X509Cert& cert, SchemeKey want, LogSink& log) {
  if (want == SchemeKey::kRsae || want == SchemeKey::kRsaPss) {
    if (!key.getRsaKey()) return false;
    MultiString oid;
    cert.getPublicKeyAlgOid(oid, log);
    if (log.verbose()) log.logDataMs("publicKeyAlgOid", oid);
    // The match is exact in both directions: an rsae scheme with a PSS certificate fails just as a
    // pss scheme with an rsaEncryption certificate does.
    return std::strcmp(oid.getUtf8(), want == SchemeKey::kRsaPss ? kRsaPssOid : kRsaEncryptionOid) == 0;
  }
  // By the curve's name: its bit count is a whole number of bytes (528 for
  // P-521), and secp256k1 is 256 bits too.
  const EccKey* ec = key.getEccKey();
  const char* curve = ec ? ec->curve().name() : nullptr;
  // A key that is not elliptic, or a curve without a name, ends here, before strcmp would read a
  // null pointer.
  if (!curve) return false;
  switch (want) {
    case SchemeKey::kEc256: return std::strcmp(curve, "secp256r1") == 0;
    case SchemeKey::kEc384: return std::strcmp(curve, "secp384r1") == 0;
    case SchemeKey::kEc521: return std::strcmp(curve, "secp521r1") == 0;
    default: return false;
  }
}

}  // namespace

// While this is null nothing is handed out. When set, tls13ProcessFinished gives it the client
// random and both application traffic secrets, from which the record keys can be derived.
TlsSecretHook tlsTestSecretHook = nullptr;

// Equal length and bytes, in time that depends on the length only.
bool tlsSameBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
  // The differences are gathered with OR and there is no early exit, so the time does not tell
  // where the first mismatch lies. No length is compared here and n of 0 yields true, so the
  // caller must check the lengths first.
  std::uint8_t diff = 0;
  for (std::uint32_t i = 0; i < n; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// Checks run from cheap to costly, and the signature comes last. Each failure goes through fail,
// which sends a fatal alert and so ends the connection.
bool Tls::tls13ProcessCertificateVerify(const char* contextString, TlsEndpoint& endpoint, SocketParams& params,
                                        LogSink* log) {
  LogContextGuard ctx(log, "tls13ProcessCertificateVerify");
  LockGuard lock(this);
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  const auto fail = [&](const char* text, std::int32_t alert) {
    if (text) logErr(log, text);
    sendFatalAlert(params, alert, endpoint, log);
    return false;
  };
  TlsCertificateVerify* cv = dequeueCertificateVerify(log);
  if (!cv) return fail("Expected CertifificateVerify, but did not receive it..", TlsAlertCode::kHandshakeFailure);
  // Releases the dequeued message on each return below, including the failures.
  struct Release {
    TlsCertificateVerify*& p;
    ~Release() { releaseMsg(p); }
  } release{cv};
  const Scheme scheme = schemeOf(cv->algByte1, cv->algByte2);
  if (scheme.kind == 0) {
    if (log) log->logDataInt("unsupportedHashAlg", 0);
    return fail(nullptr, TlsAlertCode::kHandshakeFailure);
  }
  if (scheme.refused) {
    if (log) log->logDataHexInt("signatureScheme", (std::uint32_t(cv->algByte1) << 8) | cv->algByte2);
    return fail("Signature scheme not allowed in a TLS 1.3 CertificateVerify.", TlsAlertCode::kIllegalParameter);
  }
  // The mark is a length in the transcript, which may have grown past it since. 0 means that no
  // mark was set, and a mark beyond the end cannot belong to this transcript.
  const std::uint32_t mark = static_cast<std::uint32_t>(transcriptMarkCertVerify);
  if (mark == 0 || mark > transcript.getSize())
    return fail("No handshake data for CertificateVerify hash.", TlsAlertCode::kHandshakeFailure);
  // TLS 1.3 signs 64 spaces, the context string, a zero byte and the transcript hash. With a
  // string of 33 characters and SHA-256 that makes 64 + 33 + 1 + 32 = 130 bytes.
  ByteBuffer content;
  content.appendFill(0x20, 64);
  content.append(contextString, static_cast<std::uint32_t>(std::strlen(contextString)));
  content.appendByte(0);
  // Two hashes are in play: the transcript uses the cipher suite's, while scheme.hashId is the one
  // the signature itself uses. They may differ.
  if (!Hasher::hashBytes(transcript.getData(), mark, currentSuite.prfHashId(), content))
    return fail("Failed to hash the transcript.", TlsAlertCode::kInternalError);
  // The server's own certificate is the first of the chain, and its key is the one that must have
  // signed.
  X509Cert* cert = serverCerts ? serverCerts->certAt(0, log) : nullptr;
  if (!cert) return fail("Unable to check CertificateVerify message: no certificate.", 46);
  ByteBuffer spki;
  if (!cert->x509_getPublicKey(spki, sink))
    return fail("Failed to get the server certificate's public key.", TlsAlertCode::kBadCertificate);
  AsymKey key;
  if (!key.loadAnyDer(spki, sink)) return fail("Invalid public key DER.", TlsAlertCode::kBadCertificate);
  // The peer chooses the scheme, so it is held against the certificate's key before it steers the
  // verification.
  if (!keyFits(key, *cert, scheme.key, sink))
    return fail("The signature scheme does not fit the server certificate's key.", TlsAlertCode::kIllegalParameter);
  if (RsaKey* rsa = key.getRsaKey()) {
    // ensureTlsSettings has to succeed before settingsCopy is used.
    if (!ensureTlsSettings() || !settingsCopy->checkMinRsaKeySize(rsa->getModulusBits(), log))
      return fail(nullptr, TlsAlertCode::kInsufficientSecurity);
  }
  bool valid = false;
  // The return value says whether the check could be carried out, and valid says what it found.
  // Both must be true to go on.
  if (!key.verifyTls13Signature(scheme.kind, scheme.hashId, content.getData(), content.getSize(),
                                cv->signature.getData(), cv->signature.getSize(), valid, sink))
    return fail("Unable to verify the CertificateVerify signature.", TlsAlertCode::kBadCertificate);
  if (!valid) return fail("The CertificateVerify signature was invalid.", TlsAlertCode::kBadCertificate);
  if (log) {
    if (log->verbose())
      log->logDataHexInt("signatureScheme", (std::uint32_t(cv->algByte1) << 8) | cv->algByte2);
    log->logInfo("CertificateVerify signature is valid.");
  }
  return true;
}

// Success means that the server is authenticated, the client's Finished is sent and the
// application keys are in use. The order of the steps below matters, since several members are
// reused for new values.
bool Tls::tls13ProcessFinished(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params,
                               LogSink* log) {
  LogContextGuard ctx(log, "tls13ProcessFinished");
  LockGuard lock(this);
  const auto fail = [&](const char* text, std::int32_t alert) {
    if (text) logErr(log, text);
    // An alert of 0 sends nothing, which the failed send further down uses.
    if (alert) sendFatalAlert(params, alert, endpoint, log);
    return false;
  };
  const auto keyFail = [&](const char* text, std::int32_t alert) {
    // Set only where no reason is recorded, so an earlier and more exact one is kept. It must come
    // before fail, because sendAlert carries the recorded reason across the sending of the alert.
    if (params.connectFailReason == 0) params.connectFailReason = 127;
    return fail(text, alert);
  };
  TlsFinished* fin = dequeueFinished(log);
  if (!fin) return fail("Expected Finished, but did not receive it..", TlsAlertCode::kHandshakeFailure);
  // The engine owns the message from here on, so the failure paths below do not release it.
  releaseMsg(serverFinished);
  serverFinished = fin;
  const std::int32_t h = currentSuite.prfHashId();
  const std::uint32_t hashLength = Hasher::outputLength(h);
  // tlsSameBytes later reads hashLength bytes of the verify data, so the length is settled first.
  if (fin->verifyDataLength != hashLength) {
    if (log) {
      log->logError("The verify data is not the expected size.");
      log->logDataUint("verifyDataSz", fin->verifyDataLength);
      log->logDataUint("hashSz", hashLength);
    }
    return fail(nullptr, TlsAlertCode::kHandshakeFailure);
  }
  if (tls13ClientHandshakeSecret.getSize() != hashLength)
    return fail("The client secret is not yet calculated.", TlsAlertCode::kHandshakeFailure);
  // Both Finished keys come from the handshake traffic secrets. The client's is made now and used
  // further down, before those secrets are swapped out.
  if (!deriveLabelToBuffer(tls13ClientFinishedKey, -1, tls13ClientHandshakeSecret, "finished", h, log))
    return fail("Failed to derive TLS 1.3 client write MAC secret.", TlsAlertCode::kHandshakeFailure);
  if (tls13ServerHandshakeSecret.getSize() != hashLength)
    return fail("The server secret is not yet calculated.", TlsAlertCode::kHandshakeFailure);
  if (!deriveLabelToBuffer(tls13ServerFinishedKey, -1, tls13ServerHandshakeSecret, "finished", h, log))
    return fail("Failed to derive TLS 1.3 server write MAC secret.", TlsAlertCode::kHandshakeFailure);

  // The server's MAC covers the transcript before its own Finished, so only the bytes up to the
  // mark are hashed, not the whole transcript.
  const std::uint32_t mark = static_cast<std::uint32_t>(transcriptMarkFinished);
  ByteBuffer transcriptHash;
  if (mark == 0 || mark > transcript.getSize() || !Hasher::hashBytes(transcript.getData(), mark, h, transcriptHash))
    return fail("No handshake data for the Finished check.", TlsAlertCode::kHandshakeFailure);
  std::uint8_t expected[64];
  Hmac::compute(transcriptHash.getData(), transcriptHash.getSize(), tls13ServerFinishedKey.getData(),
                tls13ServerFinishedKey.getSize(), h, expected);
  if (!tlsSameBytes(expected, fin->verifyData, hashLength))
    return fail("Finished verify data does not match calculated verify data.", TlsAlertCode::kHandshakeFailure);

  {
    LogContextGuard after(log, "crypto_calcs_after_finished");
    if (log && log->verbose()) log->logInfo("Derive master secret...");
    std::uint8_t derived[64];
    // premasterSecret holds the handshake secret by now, put there by DeriveHandshakeSecret, hence
    // the test for exactly one hash length.
    if (premasterSecret.getSize() != hashLength ||
        !DeriveKeyMsg(derived, static_cast<std::int32_t>(hashLength), premasterSecret.getData(), "derived", 7,
                      nullptr, 0, h, log)) {
      secureZero(derived, sizeof derived);
      return fail("Failed to derive key for master secret.", TlsAlertCode::kHandshakeFailure);
    }
    std::uint8_t master[64];
    // The master secret takes no new key material. The null input becomes zeros inside
    // Tls13HkdfExtract, and the secrecy comes from the salt.
    const bool extracted = Tls13HkdfExtract(master, derived, hashLength, nullptr, 0, h, log);
    secureZero(derived, sizeof derived);
    if (!extracted) {
      secureZero(master, sizeof master);
      return fail("Failed to derive master secret.", TlsAlertCode::kHandshakeFailure);
    }
    masterSecret.secureClear();
    masterSecret.append(master, hashLength);
    secureZero(master, sizeof master);
  }
  {
    LogContextGuard keys(log, "DeriveTls13Keys");
    // GCM takes a full 12-byte IV in TLS 1.3 whatever the suite's fixedIvLength says. Other modes
    // use the suite's value.
    const std::int32_t ivLength = currentSuite.mode == TlsCipherMode::kGcm ? 12 : currentSuite.fixedIvLength;
    ByteBuffer clientApp;
    ByteBuffer serverApp;
    clientApp.setSecure(true);
    serverApp.setSecure(true);
    bool ok;
    {
      LogContextGuard c(log, "DeriveClientTrafficSecret");
      // Application secrets cover the transcript up to and including the server's Finished, so
      // they must be derived before the client's Finished joins it.
      ok = deriveSecretToBuffer(h, -1, masterSecret, "c ap traffic", true, clientApp, log);
    }
    if (ok) {
      LogContextGuard s(log, "DeriveServerTrafficSecret");
      ok = deriveSecretToBuffer(h, -1, masterSecret, "s ap traffic", true, serverApp, log);
    }
    // The chain stops at the first failure. New values go into the key and IV members here, but
    // the records change over only in installTls13KeysAndIvs.
    ok = ok && deriveLabelToBuffer(tls13ClientKey, currentSuite.keyLength, clientApp, "key", h, log) &&
         deriveLabelToBuffer(tls13ServerKey, currentSuite.keyLength, serverApp, "key", h, log) &&
         deriveLabelToBuffer(tls13ClientIv, ivLength, clientApp, "iv", h, log) &&
         deriveLabelToBuffer(tls13ServerIv, ivLength, serverApp, "iv", h, log);
    if (!ok) return keyFail("Failed to compute TLS13 traffic keys.", TlsAlertCode::kHandshakeFailure);
    if (tlsTestSecretHook && clientHello) {
      tlsTestSecretHook("CLIENT_TRAFFIC_SECRET_0", clientHello->random, clientApp);
      tlsTestSecretHook("SERVER_TRAFFIC_SECRET_0", clientHello->random, serverApp);
    }
    // The client Finished is still keyed from the handshake secret; the
    // application secrets take the traffic-secret members afterwards.
    ByteBuffer wholeHash;
    // The client's MAC covers the whole transcript, the server's Finished included, unlike the
    // check above, which stops at the mark.
    if (!Hasher::hashBytes(transcript.getData(), transcript.getSize(), h, wholeHash))
      return keyFail("Failed to compute TLS13 traffic keys.", TlsAlertCode::kHandshakeFailure);
    releaseMsg(clientFinished);
    clientFinished = TlsFinished::create();
    if (!clientFinished) return keyFail("Failed to compute TLS13 traffic keys.", TlsAlertCode::kInternalError);
    Hmac::compute(wholeHash.getData(), wholeHash.getSize(), tls13ClientFinishedKey.getData(),
                  tls13ClientFinishedKey.getSize(), h, clientFinished->verifyData);
    clientFinished->verifyDataLength = hashLength;
    // After the swap the members named for the handshake hold the application secrets. The
    // handshake secrets move into the two local buffers and go away with them.
    tls13ClientHandshakeSecret.swapWith(clientApp);
    tls13ServerHandshakeSecret.swapWith(serverApp);
  }
  // Sent before the new keys are installed, because the peer expects this message under the
  // handshake keys.
  if (!sendFinished(true, endpoint, idleTimeoutMs, params, log)) {
    if (params.connectFailReason == 0) params.connectFailReason = 127;
    return fail("Failed to send our TLS 1.3 Finished message.", 0);
  }
  if (!installTls13KeysAndIvs(log))
    return keyFail("Failed to install TLS13 keys after Finished.", TlsAlertCode::kHandshakeFailure);
  return true;
}
