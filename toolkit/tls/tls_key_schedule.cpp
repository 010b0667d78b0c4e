// The secrets of SSL 3.0 to TLS 1.2: the master secret (with the extended
// master secret), the PRFs, the key block and its split into the pending
// states, the Finished verify data and what secure renegotiation keeps.
// Every temporary that holds secret bytes is wiped before it goes.
#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

// A byte buffer for secrets, wiped when it goes.
struct SecretBuffer : ByteBuffer {
  SecretBuffer() { setSecure(true); }
};

// P_hash of the TLS PRF, XORed into out (which the caller zeroes first).
bool pHashXor(int hashId, const std::uint8_t* secret, std::uint32_t secretLength, const ByteBuffer& labelSeed,
              std::uint8_t* out, std::uint32_t outLength) {
  const std::uint32_t hashLength = Hasher::outputLength(hashId);
  // a holds the chain value, keyed with the secret throughout: A(1) = HMAC(labelSeed), A(i+1) =
  // HMAC(A(i)). Output block i is HMAC(A(i) + labelSeed).
  std::uint8_t a[Hasher::kMaxOutputLength];
  std::uint8_t block[Hasher::kMaxOutputLength];
  SecretBuffer input;
  bool ok = Hmac::compute(labelSeed.getData(), labelSeed.getSize(), secret, secretLength, hashId, a);
  for (std::uint32_t done = 0; ok && done < outLength;) {
    input.clear();
    ok = input.append(a, hashLength) && input.appendBuffer(labelSeed) &&
         Hmac::compute(input.getData(), input.getSize(), secret, secretLength, hashId, block);
    // The last block is cut to what is still wanted: 48 bytes from a 32-byte hash take 32, then
    // 16.
    const std::uint32_t n = outLength - done < hashLength ? outLength - done : hashLength;
    // XOR instead of a plain store lets prf lay the MD5 and SHA-1 streams over the same output. It
    // is also why out must start as zeros.
    for (std::uint32_t i = 0; ok && i < n; ++i) out[done + i] ^= block[i];
    done += n;
    // The next chain value goes to its own array because a is still the input of that HMAC.
    std::uint8_t next[Hasher::kMaxOutputLength];
    ok = ok && Hmac::compute(a, hashLength, secret, secretLength, hashId, next);
    std::memcpy(a, next, hashLength);
    secureZero(next, sizeof next);
  }
  secureZero(a, sizeof a);
  secureZero(block, sizeof block);
  return ok;
}

bool labelAndSeed(const char* label, const std::uint8_t* seed, std::uint32_t seedLength, ByteBuffer& out) {
  // A seedLength of 0 skips the append, so seed may be null in that case.
  return out.appendStr(label ? label : "") && (seedLength == 0 || out.append(seed, seedLength));
}

// The SSL 3.0 derivation: block i is MD5(secret + SHA-1(letters + secret +
// first + second)), the letters "A", "BB", "CCC" and so on.
void ssl3Blocks(const std::uint8_t* secret, std::uint32_t secretLength, const std::uint8_t* first,
                const std::uint8_t* second, std::uint32_t count, std::uint8_t* out) {
  std::uint8_t letters[16];
  std::uint8_t inner[Sha1::kDigestSize];
  for (std::uint32_t i = 0; i < count; ++i) {
    // For i = 2 this writes "CCC". The array limits count to 16, where the last round writes
    // sixteen "P"s. The output takes 16 * count bytes: 48 for a master secret, 256 for a key
    // block.
    std::memset(letters, 'A' + static_cast<int>(i), i + 1);
    Sha1 sha;
    sha.init();
    sha.update(letters, i + 1);
    sha.update(secret, secretLength);
    // Both randoms are read as exactly 32 bytes, a size clientRandom and serverRandom check before
    // they return a pointer.
    sha.update(first, 32);
    sha.update(second, 32);
    sha.final(inner);
    Md5 md5;
    md5.update(secret, secretLength);
    md5.update(inner, sizeof inner);
    md5.final(out + 16 * i);
  }
  secureZero(inner, sizeof inner);
}

}  // namespace

// The pointer leads into clientHello's own buffer and is good only while that message stays in
// place. The methods below therefore hold the lock for as long as they use it, which means the
// lock is taken again here by the same thread and has to allow that.
const std::uint8_t* Tls::clientRandom() {
  LockGuard lock(this);
  return clientHello && clientHello->random.getSize() == 32 ? clientHello->random.getData() : nullptr;
}

const std::uint8_t* Tls::serverRandom(LogSink* log) {
  LockGuard lock(this);
  if (!serverHello) {
    logErr(log, "ServerHello is missing.");
    return nullptr;
  }
  if (serverHello->random.getSize() != 32) {
    logErr(log, "Server random is not 32 bytes.");
    if (log) log->logDataUint("serverRandomSize", serverHello->random.getSize());
    return nullptr;
  }
  return serverHello->random.getData();
}

// Takes no lock itself although it reads currentSuite; prf calls it with the lock held. The suite
// must already be chosen, since it decides the hash.
bool Tls::prfTls12(const std::uint8_t* secret, std::uint32_t secretLength, const char* label,
                   const std::uint8_t* seed, std::uint32_t seedLength, std::uint8_t* out, std::uint32_t outLength) {
  if (!out) return false;
  SecretBuffer labelSeed;
  if (!labelAndSeed(label, seed, seedLength, labelSeed)) return false;
  std::memset(out, 0, outLength);
  return pHashXor(currentSuite.prfHashId(), secret, secretLength, labelSeed, out, outLength);
}

bool Tls::prf(const std::uint8_t* secret, std::uint32_t secretLength, const char* label, const std::uint8_t* seed,
              std::uint32_t seedLength, std::uint8_t* out, std::uint32_t outLength) {
  LockGuard lock(this);
  // Minor 3 is TLS 1.2, with one hash taken from the suite. TLS 1.0 and 1.1 go on to the MD5 and
  // SHA-1 pair below. SSL 3.0, minor 0, has no such PRF, and the callers in this file branch to
  // their own derivation before they get here.
  if (negotiatedMinor == 3) return prfTls12(secret, secretLength, label, seed, seedLength, out, outLength);
  if (!out) return false;
  SecretBuffer labelSeed;
  if (!labelAndSeed(label, seed, seedLength, labelSeed)) return false;
  // The halves overlap by the middle byte when the length is odd.
  const std::uint32_t half = (secretLength + 1) / 2;
  // A 48-byte secret splits into bytes 0 to 23 for MD5 and 24 to 47 for SHA-1. With 5 bytes half
  // is 3, giving bytes 0 to 2 and 2 to 4.
  std::memset(out, 0, outLength);
  return pHashXor(HashId::kMd5, secret, half, labelSeed, out, outLength) &&
         pHashXor(HashId::kSha1, secret + (secretLength - half), half, labelSeed, out, outLength);
}

// Hashes the transcript as it stands at the moment of the call, so adding a message before or
// after this call changes an extended master secret. Before TLS 1.2 the MD5 digest goes into out
// first, then the SHA-1 digest, and both peers must use that order.
bool Tls::sessionHash(ByteBuffer& out, LogSink* log) {
  LockGuard lock(this);
  const bool ok = negotiatedMinor == 3
                      ? Hasher::hashBytes(transcript.getData(), transcript.getSize(), currentSuite.prfHashId(), out)
                      : Hasher::hashBytes(transcript.getData(), transcript.getSize(), HashId::kMd5, out) &&
                            Hasher::hashBytes(transcript.getData(), transcript.getSize(), HashId::kSha1, out);
  if (!ok) logErr(log, "Failed to hash the handshake transcript.");
  return ok;
}

// Turns premasterSecret into the 48-byte masterSecret. Once the derivation has run, the premaster
// is wiped whether it succeeded or not, so a second call needs a new key exchange. A resumed
// session still needs both hellos and their randoms, but returns before the derivation and keeps
// the masterSecret it already has.
bool Tls::computeMasterSecret(LogSink* log) {
  LogContextGuard ctx(log, "computeMasterSecret");
  LockGuard lock(this);
  if (!serverHello) {
    logErr(log, "Cannot compute master secret without ServerHello.");
    return false;
  }
  if (!clientHello) {
    logErr(log, "Cannot compute master secret without ClientHello.");
    return false;
  }
  const std::uint8_t* cr = clientRandom();
  if (!cr) {
    logErr(log, "Failed to get client random data for computing master secret.");
    return false;
  }
  const std::uint8_t* sr = serverRandom(log);
  if (!sr) {
    logErr(log, "Failed to get server random data for computing master secret.");
    return false;
  }
  if (sessionResumed) return true;

  if (premasterCarriesVersion) {
    // An RSA premaster must start with the version of the ClientHello; one
    // that does not is replaced by the version and random bytes. The same
    // steps run either way and nothing is logged, so that neither timing
    // nor the log tells a peer which it was.
    SecretBuffer substitute;
    // Two version bytes and 46 random ones make the 48 bytes that the masking loop reads. The
    // version is the one the client offered in its hello, which may be higher than the negotiated
    // one.
    substitute.appendByte(static_cast<std::uint8_t>(clientHello->majorVersion));
    substitute.appendByte(static_cast<std::uint8_t>(clientHello->minorVersion));
    if (!R250::randomBytes(46, substitute)) {
      logErr(log, "Failed to generate random bytes.");
      return false;
    }
    if (premasterSecret.getSize() != 48) {
      premasterSecret.secureClear();
      premasterSecret.appendBuffer(substitute);
    } else {
      std::uint8_t* pm = premasterSecret.getData();
      const std::uint32_t diff =
          std::uint32_t(pm[0] ^ substitute.byteAt(0)) | std::uint32_t(pm[1] ^ substitute.byteAt(1));
      // Turns diff into a byte mask without a branch. A diff of 0 stays 0, so the mask is 00 and
      // pm is kept. With a diff of 1, 0 - 1 is FFFFFFFF, the top bit shifts down to 1, and the
      // mask is FF, which takes every byte from substitute.
      const std::uint8_t mask = static_cast<std::uint8_t>(0u - ((diff | (0u - diff)) >> 31));
      const std::uint8_t* sub = substitute.getData();
      for (std::uint32_t i = 0; i < 48; ++i) pm[i] = static_cast<std::uint8_t>((pm[i] & ~mask) | (sub[i] & mask));
    }
  }

  std::uint8_t master[48];
  bool ok;
  if (negotiatedMinor != 0) {
    SecretBuffer seed;
    // The extended form is seeded with the transcript hash in place of the two randoms, which ties
    // the secret to this particular handshake.
    if (serverHello->extendedMasterSecret) {
      ok = sessionHash(seed, log) && prf(premasterSecret.getData(), premasterSecret.getSize(),
                                         "extended master secret", seed.getData(), seed.getSize(), master, 48);
    } else {
      // Client random first, then server random. derive_keys uses the opposite order, and swapping
      // either one gives keys the peer does not share.
      seed.append(cr, 32);
      seed.append(sr, 32);
      ok = prf(premasterSecret.getData(), premasterSecret.getSize(), "master secret", seed.getData(), seed.getSize(),
               master, 48);
    }
  } else {
    ssl3Blocks(premasterSecret.getData(), premasterSecret.getSize(), cr, sr, 3, master);
    ok = true;
  }
  // The result is built in a local array and copied over once complete, so a failed derivation
  // leaves the earlier masterSecret untouched.
  if (ok) {
    masterSecret.secureClear();
    masterSecret.setSecure(true);
    ok = masterSecret.append(master, 48);
  }
  premasterSecret.secureClear();
  secureZero(master, sizeof master);
  if (!ok) logErr(log, "Failed to compute the master secret.");
  return ok;
}

// Expands masterSecret into the key block and installs its parts in pendingWrite and pendingRead.
// Both pending states must exist and masterSecret must be 48 bytes, so this comes after
// computeMasterSecret or the restoring of a resumed secret.
bool Tls::derive_keys(TlsEndpoint& endpoint, SocketParams& params, bool isClient, LogSink* log) {
  LogContextGuard ctx(log, "derive_keys");
  LockGuard lock(this);
  const std::uint8_t* cr = clientRandom();
  if (!cr) {
    logErr(log, "Failed to get client random data for deriving keys.");
    sendFatalAlert(params, TlsAlertCode::kInternalError, endpoint, log);
    return false;
  }
  const std::uint8_t* sr = serverRandom(log);
  if (!sr) {
    logErr(log, "Failed to get server random data for deriving keys.");
    sendFatalAlert(params, TlsAlertCode::kInternalError, endpoint, log);
    return false;
  }
  if (masterSecret.getSize() != 48) {
    logErr(log, "Master secret not set.");
    sendFatalAlert(params, TlsAlertCode::kIllegalParameter, endpoint, log);
    return false;
  }
  // The split below uses 2 * (mac + key + iv) bytes, which must not exceed 256. Lengths of 20, 16
  // and 16 need 104.
  std::uint8_t block[256];
  // From here on failures are carried in ok instead of returning, so that the block is wiped on
  // the way out.
  bool ok = true;
  if (negotiatedMinor != 0) {
    std::uint8_t seed[64];
    std::memcpy(seed, sr, 32);
    std::memcpy(seed + 32, cr, 32);
    ok = prf(masterSecret.getData(), 48, "key expansion", seed, sizeof seed, block, sizeof block);
  } else {
    // Sixteen blocks of 16 bytes fill the whole array. The server random goes first here too.
    ssl3Blocks(masterSecret.getData(), 48, sr, cr, 16, block);
  }
  if (ok && (!pendingRead || !pendingWrite)) {
    logErr(log, "No pending security params.");
    ok = false;
  }
  if (ok) {
    const TlsCipherSuite& s = currentSuite;
    const std::uint32_t mac = static_cast<std::uint32_t>(s.macKeyLength);
    const std::uint32_t key = static_cast<std::uint32_t>(s.keyLength);
    const std::uint32_t iv = static_cast<std::uint32_t>(s.fixedIvLength);
    // Client MAC key, server MAC key, client key, server key, client IV,
    // server IV.
    SecretBuffer parts[6];
    const std::uint32_t lengths[6] = {mac, mac, key, key, iv, iv};
    std::uint32_t pos = 0;
    // With mac 20, key 16 and iv 16 the parts start at 0, 20, 40, 56, 72 and 88. A length of 0
    // takes nothing and leaves pos where it is, so the order holds for suites without a MAC key or
    // fixed IV.
    for (int i = 0; i < 6; ++i) {
      parts[i].append(block + pos, lengths[i]);
      pos += lengths[i];
    }
    // A client writes with parts 2, 4 and 0 (key, IV, MAC key) and reads with 3, 5 and 1; a server
    // does the reverse. One side's write keys are thus the other's read keys.
    const int own = isClient ? 0 : 1;
    const int peer = 1 - own;
    ok = pendingWrite->installKeys(s, true, parts[2 + own], parts[4 + own], parts[own], log) &&
         pendingRead->installKeys(s, false, parts[2 + peer], parts[4 + peer], parts[peer], log);
  }
  secureZero(block, sizeof block);
  return ok;
}

// Computes the verify data of the side named by isClient, which picks the sender text or label.
// The caller's out needs room for 36 bytes under SSL 3.0 and for up to TlsFinished::kMaxVerifyData
// otherwise.
bool Tls::calc_finished(TlsEndpoint& endpoint, SocketParams& params, bool wholeTranscript, bool isClient,
                        LogSink* log, std::uint8_t* out, std::uint32_t* outLength) {
  LogContextGuard ctx(log, "calc_finished");
  LockGuard lock(this);
  if (!out || !outLength) {
    sendFatalAlert(params, TlsAlertCode::kInternalError, endpoint, log);
    return false;
  }
  if (masterSecret.getSize() != 48) {
    logErr(log, "Master secret is not ready.");
    sendFatalAlert(params, TlsAlertCode::kIllegalParameter, endpoint, log);
    return false;
  }
  // With wholeTranscript false, bytes past the mark are left out: a mark of 500 in a transcript of
  // 560 hashes the first 500. A mark of 0 or one beyond the end has no effect.
  std::uint32_t n = transcript.getSize();
  if (!wholeTranscript && transcriptMarkFinished > 0 && static_cast<std::uint32_t>(transcriptMarkFinished) < n)
    n = static_cast<std::uint32_t>(transcriptMarkFinished);
  const std::uint8_t* t = transcript.getData();
  const std::uint8_t* master = masterSecret.getData();
  bool ok = true;
  if (negotiatedMinor == 0) {
    // SSL 3.0 runs a nested hash twice, once with MD5 and once with SHA-1: the inner one covers
    // transcript, sender, master secret and 36 padding, the outer one master secret, 5C padding
    // and the inner digest.
    std::uint8_t pad[48];
    std::uint8_t innerMd5[Md5::kDigestSize];
    std::uint8_t innerSha[Sha1::kDigestSize];
    const char* sender = isClient ? "CLNT" : "SRVR";
    std::memset(pad, 0x36, sizeof pad);
    Md5 md5;
    md5.update(t, n);
    md5.update(sender, 4);
    md5.update(master, 48);
    md5.update(pad, 48);
    md5.final(innerMd5);
    Sha1 sha;
    sha.init();
    sha.update(t, n);
    sha.update(sender, 4);
    sha.update(master, 48);
    // SHA-1 takes 40 padding bytes where MD5 takes 48; the protocol fixes both, and another count
    // would not match the peer's value.
    sha.update(pad, 40);
    sha.final(innerSha);
    std::memset(pad, 0x5C, sizeof pad);
    // The object was finished by the inner hash and has to be restarted before it can take the
    // outer one.
    md5.init();
    md5.update(master, 48);
    md5.update(pad, 48);
    md5.update(innerMd5, sizeof innerMd5);
    md5.final(out);
    Sha1 outer;
    outer.init();
    outer.update(master, 48);
    outer.update(pad, 40);
    outer.update(innerSha, sizeof innerSha);
    // The SHA-1 digest follows the 16 MD5 bytes, giving 36 in all.
    outer.final(out + Md5::kDigestSize);
    *outLength = Md5::kDigestSize + Sha1::kDigestSize;
    secureZero(innerMd5, sizeof innerMd5);
    secureZero(innerSha, sizeof innerSha);
  } else {
    const char* label = isClient ? "client finished" : "server finished";
    std::uint8_t hash[Md5::kDigestSize + Sha1::kDigestSize + Hasher::kMaxOutputLength];
    std::uint32_t hashLength;
    // TLS 1.0 and 1.1 use 12 bytes; for TLS 1.2 the suite's own length replaces this.
    std::uint32_t verifyLength = 12;
    if (negotiatedMinor == 3) {
      const int id = currentSuite.prfHashId();
      Hasher::hashToBuffer(t, n, id, hash);
      hashLength = Hasher::outputLength(id);
      verifyLength = static_cast<std::uint32_t>(currentSuite.verifyDataLength);
    } else {
      Hasher::hashToBuffer(t, n, HashId::kMd5, hash);
      Hasher::hashToBuffer(t, n, HashId::kSha1, hash + Md5::kDigestSize);
      hashLength = Md5::kDigestSize + Sha1::kDigestSize;
    }
    // The upper bound keeps prf inside the verifyData array that buildFinished passes. The lower
    // one refuses a suite with no length set, which would otherwise yield empty verify data.
    ok = verifyLength > 0 && verifyLength <= TlsFinished::kMaxVerifyData &&
         prf(master, 48, label, hash, hashLength, out, verifyLength);
    *outLength = ok ? verifyLength : 0;
  }
  if (!ok) {
    logErr(log, "Failed to compute the Finished verify data.");
    sendFatalAlert(params, TlsAlertCode::kInternalError, endpoint, log);
  }
  return ok;
}

// Hashes the whole transcript, so it has to run before this Finished is itself added there. An
// earlier message in the slot is released first. If the computation fails, the new message stays
// in the slot with a verifyDataLength of 0.
bool Tls::buildFinished(TlsEndpoint& endpoint, SocketParams& params, bool isClient, LogSink* log) {
  LockGuard lock(this);
  TlsFinished*& own = isClient ? clientFinished : serverFinished;
  releaseMsg(own);
  own = TlsFinished::create();
  if (!own) return false;
  return calc_finished(endpoint, params, true, isClient, log, own->verifyData, &own->verifyDataLength);
}

// Keeps both sides' verify data for the renegotiation_info extension of a later handshake, so it
// should run once both Finished messages exist. The old values are cleared first; a missing hello
// therefore leaves the flag false and both buffers empty.
void Tls::saveSecureRenegInfo(bool isClient, LogSink* log) {
  LogContextGuard ctx(log, "saveSecureRenegInfo");
  LockGuard lock(this);
  secureRenegotiation = false;
  savedClientVerifyData.secureClear();
  savedServerVerifyData.secureClear();
  if (!serverHello) {
    logErr(log, "Server hello message is missing.");
    return;
  }
  if (!clientHello) {
    logErr(log, "Client hello message is missing.");
    return;
  }
  if (isClient) {
    // Each side judges by what the peer sent: a client by the ServerHello's extension, a server by
    // the ClientHello's.
    secureRenegotiation = serverHello->renegotiationInfo != 0;
    if (log) log->logDataBool("serverHello_extRenegotiateInfo", secureRenegotiation);
  } else {
    // A client may signal support with the SCSV suite id instead of the extension, so either one
    // counts.
    secureRenegotiation = clientHello->sentRenegotiationInfo != 0 || clientHello->offersRenegotiationScsv;
    if (log) log->logDataBool("clientHello_extRenegotiateInfo", secureRenegotiation);
  }
  // A missing Finished is logged and leaves its saved value empty; it does not change
  // secureRenegotiation.
  if (clientFinished) {
    savedClientVerifyData.append(clientFinished->verifyData, clientFinished->verifyDataLength);
    if (log) log->logDataUint("clientFinishedVerifyDataSize", clientFinished->verifyDataLength);
  } else {
    logErr(log, "No client_finished message available.");
  }
  if (serverFinished) {
    savedServerVerifyData.append(serverFinished->verifyData, serverFinished->verifyDataLength);
    if (log) log->logDataUint("serverFinishedVerifyDataSize", serverFinished->verifyDataLength);
  } else {
    logErr(log, "No server_finished message available.");
  }
}
