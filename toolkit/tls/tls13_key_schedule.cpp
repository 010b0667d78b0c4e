// The TLS 1.3 key schedule: HKDF (RFC 5869), Expand-Label with the
// "tls13 " prefix, the early and handshake secrets, secrets and keys
// derived over the transcript, and switching both directions to new keys.
#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/tls/tls.h"

namespace {

// Derives each TLS 1.3 secret from the one before it with HMAC: an extract step mixes a salt with
// key material, and an expand step stretches the result into output bound to a label and a
// context. DeriveEarlySecret must run before DeriveHandshakeSecret, which reads its result and
// leaves the handshake secret in premasterSecret. The Tls methods call one another with the
// object's lock held, so the same thread must be able to enter it again. installTls13KeysAndIvs
// comes after the client and server keys and IVs are derived.
void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

// Sizes the stack buffers for the longest digest, so a hash chosen at run time fits.
constexpr std::uint32_t kMaxHash = Hasher::kMaxOutputLength;

}  // namespace

// The salt is the HMAC key and the input material is the HMAC message, not the other way round.
// out must have room for one whole hash.
bool hkdfExtractRaw(std::int32_t hashId, const std::uint8_t* salt, std::uint32_t saltLength, const std::uint8_t* ikm,
                    std::uint32_t ikmLength, std::uint8_t* out) {
  if (!out) return false;
  const std::uint8_t zeros[kMaxHash] = {};
  // A missing salt becomes one hash length of zero bytes, 32 for SHA-256, as RFC 5869 defines it.
  if (!salt || saltLength == 0) {
    salt = zeros;
    saltLength = Hasher::outputLength(hashId);
  }
  return Hmac::compute(ikm, ikmLength, salt, saltLength, hashId, out);
}

bool hkdfExpand(std::int32_t hashId, const std::uint8_t* prk, std::uint32_t prkLength, const std::uint8_t* info,
                std::uint32_t infoLength, std::uint8_t* out, std::uint32_t outLength) {
  // A request for no bytes succeeds before the pointers are looked at, so out may be null here.
  if (outLength == 0) return true;
  const std::uint32_t hashLength = Hasher::outputLength(hashId);
  // The block counter is one byte, so there are at most 255 blocks, or 8160 bytes with SHA-256.
  // The bound also refuses a hash length of 0, with which the loop below would never advance.
  if (!out || !prk || outLength > 255 * hashLength) return false;
  ByteBuffer input;
  input.setSecure(true);
  std::uint8_t t[kMaxHash];
  std::uint32_t tLength = 0;
  bool ok = true;
  // Each block is the HMAC of the previous block, info and the counter, which starts at 1. For 40
  // bytes with SHA-256, the first round copies 32 and the second the remaining 8.
  for (std::uint32_t done = 0, i = 1; ok && done < outLength; ++i) {
    input.clear();
    // The old t goes into input before compute overwrites it. In the first round tLength is 0, so
    // the unset t adds nothing.
    ok = input.append(t, tLength) && (infoLength == 0 || input.append(info, infoLength)) &&
         input.appendByte(static_cast<std::uint8_t>(i)) &&
         Hmac::compute(input.getData(), input.getSize(), prk, prkLength, hashId, t);
    tLength = hashLength;
    const std::uint32_t n = outLength - done < hashLength ? outLength - done : hashLength;
    if (ok) std::memcpy(out + done, t, n);
    done += n;
  }
  secureZero(t, sizeof t);
  return ok;
}

bool hkdfExpandLabel(std::uint8_t* out, std::uint32_t outLength, const std::uint8_t* secret, std::uint32_t secretLength,
                     const char* label, std::uint32_t labelLength, const std::uint8_t* context,
                     std::uint32_t contextLength, std::int32_t hashId) {
  static const char kPrefix[] = "tls13 ";
  const std::uint32_t prefixLength = sizeof kPrefix - 1;
  // The output length must fit two bytes, the label and context lengths one byte each. The six
  // prefix characters count towards the label, which leaves 249 for the caller's part.
  if (outLength > 0xFFFF || prefixLength + labelLength > 255 || contextLength > 255) return false;
  ByteBuffer info;
  // TLS 1.3 fixes the order of these fields. For 16 bytes, label "key" and no context, info is 00
  // 10, then 09, then "tls13 key", then 00.
  info.appendUInt16BE(static_cast<std::uint16_t>(outLength));
  info.appendByte(static_cast<std::uint8_t>(prefixLength + labelLength));
  info.append(kPrefix, prefixLength);
  if (labelLength) info.append(label, labelLength);
  info.appendByte(static_cast<std::uint8_t>(contextLength));
  if (contextLength) info.append(context, contextLength);
  return hkdfExpand(hashId, secret, secretLength, info.getData(), info.getSize(), out, outLength);
}

bool Tls13HkdfExtract(std::uint8_t* out, const std::uint8_t* salt, std::uint32_t saltLength, const std::uint8_t* ikm,
                      std::uint32_t ikmLength, std::int32_t hashId, LogSink* log) {
  if (!out) {
    logErr(log, "No output for HKDF-Extract.");
    return false;
  }
  const std::uint8_t zeros[kMaxHash] = {};
  // Absent key material turns into zeros without an error. The early and master secrets rely on
  // this, while DeriveHandshakeSecret has to rule it out for itself.
  if (!ikm || ikmLength == 0) {
    ikm = zeros;
    ikmLength = Hasher::outputLength(hashId);
  }
  return hkdfExtractRaw(hashId, salt, saltLength, ikm, ikmLength, out);
}

// One hash length is read from secret, so it must hold that many bytes. A length below 1 asks for
// a whole hash.
bool DeriveKeyMsg(std::uint8_t* out, std::int32_t length, const std::uint8_t* secret, const char* label,
                  std::uint32_t labelLength, const std::uint8_t* message, std::uint32_t messageLength,
                  std::int32_t hashId, LogSink* log) {
  if (!out || !secret) {
    logErr(log, "No output or secret for the key derivation.");
    return false;
  }
  const std::uint32_t hashLength = Hasher::outputLength(hashId);
  std::uint8_t context[kMaxHash];
  // An empty message is hashed too, so the context always has full hash length. DeriveKey without
  // a transcript passes an empty context instead, which gives different output.
  Hasher::hashToBuffer(message, messageLength, hashId, context);
  return hkdfExpandLabel(out, length < 1 ? hashLength : static_cast<std::uint32_t>(length), secret, hashLength, label,
                         labelLength, context, hashLength, hashId);
}

bool Tls::DeriveEarlySecret(std::int32_t hashId, LogSink* log) {
  LockGuard lock(this);
  // With neither salt nor key material both inputs are zeros, which is the early secret of a
  // handshake without a pre-shared key.
  return Tls13HkdfExtract(tls13EarlySecret, nullptr, 0, nullptr, 0, hashId, log);
}

bool Tls::DeriveKey(std::uint8_t* out, std::int32_t length, const std::uint8_t* secret, const char* label,
                    std::uint32_t labelLength, std::int32_t hashId, bool withTranscript, LogSink* log) {
  LockGuard lock(this);
  if (!out || !secret) {
    logErr(log, "No output or secret for the key derivation.");
    return false;
  }
  const std::uint32_t hashLength = Hasher::outputLength(hashId);
  std::uint8_t context[kMaxHash];
  std::uint32_t contextLength = 0;
  // The transcript is hashed as it stands at this call, so the moment of the call decides the
  // secret. Keys, IVs and Finished keys are derived with an empty context.
  if (withTranscript) {
    Hasher::hashToBuffer(transcript.getData(), transcript.getSize(), hashId, context);
    contextLength = hashLength;
  }
  // -1 asks for one hash. Other negative lengths become huge when unsigned, and hkdfExpandLabel
  // refuses them.
  return hkdfExpandLabel(out, length == -1 ? hashLength : static_cast<std::uint32_t>(length), secret, hashLength,
                         label, labelLength, context, contextLength, hashId);
}

bool Tls::deriveSecretToBuffer(std::int32_t hashId, std::int32_t length, const ByteBuffer& secret, const char* label,
                               bool withTranscript, ByteBuffer& out, LogSink* log) {
  LockGuard lock(this);
  // Cleared before the checks, so a refused call leaves no old secret in out. out must not be the
  // buffer passed as secret, which would then be empty and fail the size check.
  out.secureClear();
  const std::uint32_t hashLength = Hasher::outputLength(hashId);
  if (!label || secret.getSize() != hashLength || length < -1 || length > 0xFFFF) {
    logErr(log, "No label or secret for the key derivation.");
    return false;
  }
  const std::uint32_t n = length == -1 ? hashLength : static_cast<std::uint32_t>(length);
  // DeriveKey writes through the raw pointer, so the room must be there first. The size is set
  // only after the bytes have been written.
  if (!out.ensureCapacity(n < 64 ? 64 : n)) return false;
  if (!DeriveKey(out.getData(), static_cast<std::int32_t>(n), secret.getData(), label,
                 static_cast<std::uint32_t>(std::strlen(label)), hashId, withTranscript, log))
    return false;
  out.setSize(n);
  return true;
}

bool Tls::deriveLabelToBuffer(ByteBuffer& out, std::int32_t length, const ByteBuffer& secret, const char* label,
                              std::int32_t hashId, LogSink* log) {
  return deriveSecretToBuffer(hashId, length, secret, label, false, out, log);
}

bool Tls::DeriveHandshakeSecret(std::int32_t hashId, LogSink* log) {
  LockGuard lock(this);
  const std::uint32_t hashLength = Hasher::outputLength(hashId);
  std::uint8_t derived[kMaxHash];
  // The salt for the next extract is not the early secret itself but the "derived" label expanded
  // from it over an empty message.
  if (!DeriveKeyMsg(derived, static_cast<std::int32_t>(hashLength), tls13EarlySecret, "derived", 7, nullptr, 0,
                    hashId, log)) {
    logErr(log, "Failed to derive key msg");
    return false;
  }
  // Without a shared secret the schedule would run on zeros that anyone
  // can reproduce.
  if (premasterSecret.getSize() == 0) {
    logErr(log, "No shared secret for the handshake secret.");
    secureZero(derived, sizeof derived);
    return false;
  }
  std::uint8_t secret[kMaxHash];
  const bool ok = Tls13HkdfExtract(secret, derived, hashLength, premasterSecret.getData(), premasterSecret.getSize(),
                                   hashId, log);
  // premasterSecret changes its meaning here: the shared secret is wiped and the handshake secret
  // takes its place, where tls13ProcessFinished expects it. A second call would take the handshake
  // secret for a shared one.
  premasterSecret.secureClear();
  if (ok) premasterSecret.append(secret, hashLength);
  secureZero(derived, sizeof derived);
  secureZero(secret, sizeof secret);
  return ok;
}

bool Tls::installTls13KeysAndIvs(LogSink* log) {
  LogContextGuard ctx(log, "installTls13KeysAndIvs");
  LockGuard lock(this);
  if (!pendingRead) pendingRead.reset(TlsSecurityParams::create());
  if (!pendingWrite) pendingWrite.reset(TlsSecurityParams::create());
  if (!pendingRead || !pendingWrite) return false;
  // Nothing that came under the old keys may be taken as if it came under
  // the new ones.
  if (partialHandshake.getSize() != 0 || handshakeQueue.size() != 0) {
    logErr(log, "Handshake messages span the key change.");
    return false;
  }
  const TlsCipherSuite& s = currentSuite;
  const std::uint32_t keyLength = static_cast<std::uint32_t>(s.keyLength);
  if (tls13ClientKey.getSize() != keyLength) {
    if (log) log->logDataUint("m_tls13_clientKey_size", tls13ClientKey.getSize());
    logErr(log, "Client key size not equal to cipher suite defined key size.");
    return false;
  }
  if (tls13ServerKey.getSize() != keyLength) {
    logErr(log, "Server key size not equal to cipher suite defined key size.");
    return false;
  }
  if (s.mode != TlsCipherMode::kGcm && s.mode != TlsCipherMode::kChaChaPoly && log)
    log->logInfo("TLS 1.3 cipher mode is not GCM or AEAD.");
  // TLS 1.3 suites are AEAD and have no separate MAC key, so a suite with one belongs to an older
  // version.
  if (s.macKeyLength != 0) {
    logErr(log, "Unexpected non-zero MAC key length for TLS 1.3 cipher suite.");
    return false;
  }
  const ByteBuffer noMacKey;
  // Writing takes the client key and reading the server key, so this serves the client's side.
  // Both pending sets are filled before either is activated, so a failure in the second leaves
  // both directions on their current keys.
  if (!pendingWrite->installKeys(s, true, tls13ClientKey, tls13ClientIv, noMacKey, log) ||
      !pendingRead->installKeys(s, false, tls13ServerKey, tls13ServerIv, noMacKey, log))
    return false;
  activatePendingRead();
  activatePendingWrite();
  return true;
}
