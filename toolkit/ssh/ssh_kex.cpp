// Key exchange (RFC 4253 section 8, RFC 4419, RFC 5656, RFC 8731) and key
// derivation (RFC 4253 section 7.2).
//
// How an exchange is driven (the connection set-up and a re-exchange both
// do it): after KEXINIT the fixed group is loaded into m_dh, or the group
// exchange brings p and g; sendDhInit, sendCurve25519Init or sendEcDhInit
// sends our ephemeral value; parseKexDhReply takes the server's reply and
// computes K; computeExchangeHash gives H, verifyHostKey checks the
// server's signature over it, calculateKeys derives A to F, and at the
// server's NEWKEYS installNewKeys puts them in force.
//
// Secrets (x, the X25519 secret, the ECDH key, K, H and the derived keys)
// live in buffers wiped when replaced or freed, and are never logged.
#include "toolkit/ssh/ssh_kex.h"

#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/fortuna.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/pubkey/x25519.h"
#include "toolkit/ssh/ssh_algorithms.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

// Shared by the Curve25519 and the NIST curve exchanges. sendDhInit takes its number from the
// caller instead, because the fixed groups and the group exchange use different ones.
constexpr std::uint8_t kMsgKexEcdhInit = 30;
// As the reply type given to computeExchangeHash, this marks a group exchange, whose hash also
// covers the requested sizes, p and g.
constexpr std::uint32_t kMsgKexDhGexReply = 33;
// These two limits enter the exchange hash, so they must equal the minimum and maximum sent in the
// group exchange request. With other values our H differs from the server's and its signature does
// not verify.
constexpr std::uint32_t kGexMinBits = 1024;
constexpr std::uint32_t kGexMaxBits = 8192;

// The default covers kSha1 as well as an id not listed, so a new exchange hash needs a case here
// or it is silently computed as SHA-1.
int kexHashId(std::uint32_t kexHashAlg) {
  switch (kexHashAlg) {
    case SshKexHash::kSha256:
      return HashId::kSha256;
    case SshKexHash::kSha384:
      return HashId::kSha384;
    case SshKexHash::kSha512:
      return HashId::kSha512;
    default:
      return HashId::kSha1;
  }
}

// Curve25519 is left out on purpose: its keys and secret live in the fixed m_x25519 arrays, not in
// m_ecdhKey and m_ecdhShared, so every caller tests for it first.
bool isEcdh(std::uint32_t keyAlg) {
  return keyAlg == SshKex::kEcdhNistp256 || keyAlg == SshKex::kEcdhNistp384 || keyAlg == SshKex::kEcdhNistp521;
}

struct CipherInfo {
  std::uint32_t id;
  const char* outgoing;
};

const CipherInfo kCipherInfo[] = {
    {SshCipher::kAes256Ctr, "Outgoing encryption is now AES 256 CTR"},
    {SshCipher::kAes192Ctr, "Outgoing encryption is now AES 192 CTR"},
    {SshCipher::kAes128Ctr, "Outgoing encryption is now AES 128 CTR"},
    {SshCipher::kAes256Cbc, "Outgoing encryption is now AES 256 CBC"},
    {SshCipher::kAes192Cbc, "Outgoing encryption is now AES 192 CBC"},
    {SshCipher::kAes128Cbc, "Outgoing encryption is now AES 128 CBC"},
    {SshCipher::kTwofish256Cbc, "Outgoing encryption is now Twofish 256"},
    {SshCipher::kTwofish128Cbc, "Outgoing encryption is now Twofish 128"},
    {SshCipher::kBlowfishCbc, "Outgoing encryption is now Blowfish 128"},
    {SshCipher::kTripleDesCbc, "Outgoing encryption is now 3DES"},
    {SshCipher::kArcfour128, "Outgoing encryption is now arcfour128"},
    {SshCipher::kArcfour256, "Outgoing encryption is now arcfour256"},
    {SshCipher::kNone, "Outgoing encryption is now NONE"},
    {SshCipher::kChaCha20Poly1305, "Outgoing encryption is now chacha20-poly1305@openssh.com"},
};

// A null result is allowed: installNewKeys then logs no line and goes on to install the keys.
const char* outgoingCipherInfo(std::uint32_t id) {
  for (const CipherInfo& row : kCipherInfo)
    if (row.id == id) return row.outgoing;
  return nullptr;
}

// Sends a payload that carries our ephemeral public value.
bool sendInit(SshTransport& t, const char* name, const ByteBuffer& payload, SocketParams& sp, LogSink& log) {
  if (!t.sendMessage(name, nullptr, payload, sp, log)) {
    log.logData("Error_Sending", name);
    return false;
  }
  if (log.verbose()) log.logData("Sent", name);
  return true;
}

// K as an mpint: the X25519 and ECDH secrets are unsigned big-endian bytes.
bool appendSharedSecret(const SshTransport& t, ByteBuffer& out) {
  // The exchange hash and calculateKey both take K from here, so its encoding is the same in both.
  // An mpint is signed, so a 32-byte secret whose first byte is 0x80 is written as 33 bytes with a
  // zero in front. The branch follows m_keyAlg, which must still be the one parseKexDhReply used.
  if (t.m_keyAlg == SshKex::kCurve25519Sha256)
    return SshWire::appendMpintBytes(t.m_x25519Shared, sizeof t.m_x25519Shared, out);
  if (isEcdh(t.m_keyAlg)) return SshWire::appendMpintBytes(t.m_ecdhShared.getData(), t.m_ecdhShared.getSize(), out);
  return SshWire::appendMpint(t.m_dh.K(), out);
}

}  // namespace

std::uint32_t macKeyLength(std::uint32_t macId) {
  const SshMacRow* row = sshMacById(macId);
  return row ? row->keyBytes : 0;
}

std::uint32_t macLength(std::uint32_t macId) {
  const SshMacRow* row = sshMacById(macId);
  return row ? row->macBytes : 0;
}

std::uint32_t cipherIvLength(std::uint32_t cipherId) {
  const SshCipherRow* row = sshCipherById(cipherId);
  // The fallback row is dereferenced without a test, so the cipher table must keep a row for
  // kNone. cipherKeyLength rests on the same row.
  return row ? row->ivBytes : sshCipherById(SshCipher::kNone)->ivBytes;
}

std::uint32_t cipherKeyLength(std::uint32_t cipherId) {
  const SshCipherRow* row = sshCipherById(cipherId);
  return row ? row->keyBytes : sshCipherById(SshCipher::kNone)->keyBytes;
}

bool readMpint(const ByteBuffer& payload, std::uint32_t& pos, WordBignum& out, LogSink& log) {
  return SshWire::readMpint(payload, pos, out, log);
}

// Derives the sizes for a group exchange from the outgoing cipher: numBits is the strength wanted,
// pbits the size of the prime to ask for. It needs m_chosenOutCipher and m_kexHashAlg, so it can
// run only after parseKexInit has succeeded.
void SshTransport::computeGexSizes(std::uint32_t& numBits, std::uint32_t& pbits) const {
  switch (m_chosenOutCipher) {
    case SshCipher::kAes256Cbc:
    case SshCipher::kAes256Ctr:
    case SshCipher::kTwofish256Cbc:
    case SshCipher::kArcfour256:
      numBits = 256;
      break;
    case SshCipher::kChaCha20Poly1305:
      numBits = 512;
      break;
    case SshCipher::kTripleDesCbc:
      numBits = 192;
      break;
    default:
      numBits = 128;
  }
  const std::uint32_t hashBits = 8 * Hasher::outputLength(kexHashId(m_kexHashAlg));
  // A secret stronger than the hash gains nothing, so the hash output caps it: ChaCha20-Poly1305
  // starts at 512 but comes down to 256 with SHA-256, and to 160 with SHA-1.
  if (numBits > hashBits) numBits = hashBits;
  // The prime doubles with each further 64 bits of strength: 128 gives 512 << 1 = 1024, 160 gives
  // 512 << 2 = 2048, and 256 gives 512 << 3 = 4096. The remainder keeps the shift below the width
  // of the type.
  pbits = 512u << (((numBits - 1) / 64) % 32);
}

// Makes our x and e in m_dh and sends e. The group must already be in m_dh. A second call before
// the reply would replace x and e, and the server's K and H would no longer match ours.
bool SshTransport::sendDhInit(std::uint32_t msgNumber, std::uint32_t numBits, const char* msgName, SocketParams& sp,
                              LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "sendDhInit");
  if (numBits < 1 || numBits > 10000) {
    log.logError("Invalid number of bits for e.");
    log.logDataUint("numBits", numBits);
    return false;
  }
  // The argument is scaled by 8: numBits 256 asks create_E for 2048. The upper limit of 10000
  // gives 80000, so the product fits an int.
  if (!m_dh.create_E(static_cast<int>(8 * numBits), log)) return false;
  ByteBuffer payload;
  payload.setSecure(true);
  if (!payload.appendByte(static_cast<std::uint8_t>(msgNumber)) || !SshWire::appendMpint(m_dh.e(), payload))
    return false;
  return sendInit(*this, msgName, payload, sp, log);
}

bool SshTransport::sendCurve25519Init(SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "sendCurve25519Init");
  ByteBuffer secret;
  secret.setSecure(true);
  if (!R250::randomBytes(32, secret)) {
    log.logError("Failed to generate 32 random bytes.");
    return false;
  }
  // x25519KeyPairFromSecret gets a bare pointer with no length, so a shorter buffer would be read
  // past its end.
  if (secret.getSize() != 32) {
    log.logError("Failed to generate 32 random bytes!");
    return false;
  }
  // Both halves stay in the transport until the reply is handled: the secret gives K in
  // parseKexDhReply, and the public value goes into the exchange hash.
  if (!x25519KeyPairFromSecret(secret.getData(), m_x25519Public, m_x25519Secret)) return false;
  ByteBuffer payload;
  payload.setSecure(true);
  if (!payload.appendByte(kMsgKexEcdhInit) ||
      !SshWire::appendBinaryString(m_x25519Public, sizeof m_x25519Public, payload))
    return false;
  return sendInit(*this, "SSH2_MSG_KEX_ECDH_INIT", payload, sp, log);
}

bool SshTransport::sendEcDhInit(SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "sendEcDhInit");
  std::uint8_t seed[32];
  // The steps depend on each other in this order, and the first failure skips the rest: the
  // generator is started, fed 32 bytes of entropy, then made ready. Only after that may
  // generateNewKey_ecc draw from it.
  const bool seeded = m_ecdhPrng.start(log) && getEntropy(32, 1, seed, log) &&
                      m_ecdhPrng.addEntropy(seed, sizeof seed, log) && m_ecdhPrng.ready(log);
  // The seed is wiped before the result is looked at, so the failure path leaves no copy on the
  // stack either.
  secureZero(seed, sizeof seed);
  if (!seeded) {
    log.logError("PRNG initialization failed.");
    return false;
  }
  if (!m_ecdhKey.generateNewKey_ecc(ecdhCurveName(), &m_ecdhPrng, log)) {
    log.logError("Failed to generate ECDH key.");
    return false;
  }
  ByteBuffer point;
  // The exported point is not stored. computeExchangeHash exports it again from m_ecdhKey, so the
  // key must not change between this message and the hash.
  if (!m_ecdhKey.exportEccPoint(point)) {
    log.logError("Failed to export ECDH public key.");
    return false;
  }
  ByteBuffer payload;
  payload.setSecure(true);
  if (!payload.appendByte(kMsgKexEcdhInit) || !SshWire::appendStringDb(point, payload)) return false;
  return sendInit(*this, "SSH2_MSG_KEX_ECDH_INIT", payload, sp, log);
}

// Gives the curve names the ECC code expects, not the SSH wire names. Anything but the two larger
// curves yields P-256, so the result means something only when isEcdh holds for m_keyAlg.
const char* SshTransport::ecdhCurveName() const {
  if (m_keyAlg == SshKex::kEcdhNistp384) return "secp384r1";
  if (m_keyAlg == SshKex::kEcdhNistp521) return "secp521r1";
  return "secp256r1";
}

// The replies of all the exchange methods share one layout: type byte, host key blob, server's
// public value, signature. Only the third field differs, and m_keyAlg says how to read it. On
// success K is ready and m_hostKey and m_sigH await the signature check. On failure some of these
// may already be filled, so callers must go by the result.
bool SshTransport::parseKexDhReply(const ByteBuffer& payload, LogSink& log) {
  LockGuard lock(this);
  std::uint32_t pos = 0;
  std::uint8_t msgType = 0;
  // Emptied first so that a reply that fails to parse cannot leave the host key or signature of an
  // earlier exchange behind.
  m_hostKey.clear();
  m_sigH.clear();
  if (!SshWire::readByte(payload, pos, msgType) || !SshWire::readBinaryString(payload, pos, m_hostKey, log)) {
    log.logError("Failed to parse server host key.");
    return false;
  }
  if (m_keyAlg == SshKex::kCurve25519Sha256) {
    ByteBuffer serverPublic;
    // The length comes from the server, while the copy below takes exactly 32 bytes, so any other
    // length has to be refused first.
    if (!SshWire::readBinaryString(payload, pos, serverPublic, log) || serverPublic.getSize() != 32) {
      log.logError("Invalid server public key.");
      return false;
    }
    std::memcpy(m_x25519ServerPublic, serverPublic.getData(), 32);
    if (!x25519SharedSecret(m_x25519Secret, m_x25519ServerPublic, m_x25519Shared)) {
      log.logError("Invalid shared secret.");
      return false;
    }
  } else if (isEcdh(m_keyAlg)) {
    // The raw bytes are kept beside the loaded key because the exchange hash must cover the point
    // just as the server sent it.
    if (!SshWire::readBinaryString(payload, pos, m_ecdhServerPublic, log)) {
      log.logError("Invalid server public key.");
      return false;
    }
    EccKey serverKey;
    // The curve is the negotiated one; the reply does not get to name another.
    if (!serverKey.loadSshPubKey(ecdhCurveName(), m_ecdhServerPublic.getData(), m_ecdhServerPublic.getSize(), log)) {
      log.logError("Failed to load SSH server's ECDH KEX public key.");
      return false;
    }
    if (!m_ecdhKey.sharedSecret(serverKey, m_ecdhShared, log)) {
      log.logError("Failed to generate the ECDH shared secret.");
      return false;
    }
  } else {
    if (!readMpint(payload, pos, m_dhF, log)) {
      log.logError("Failed to parse F.");
      return false;
    }
    // computeK refuses f outside 1 < f < p - 1.
    if (!m_dh.computeK(m_dhF, log)) {
      log.logError("Failed to find K.");
      return false;
    }
  }
  // The signature can only be stored here. Checking it needs H, and H needs the K computed above.
  if (!SshWire::readBinaryString(payload, pos, m_sigH, log)) {
    log.logError("Failed to parse server host key.");
    return false;
  }
  if (pos != payload.getSize()) {
    log.logError("Unexpected data after the key exchange reply.");
    log.logDataUint("extraBytes", payload.getSize() - pos);
    return false;
  }
  return true;
}

// Joins the fields in the order the standard fixes and hashes them into m_exchangeHash. The server
// builds the same bytes on its side, so a field missing, added or moved changes H and the host key
// signature fails. Both KEXINIT payloads and the parsed reply must be in place. pbits counts only
// for a group exchange and must be the value that was requested.
bool SshTransport::computeExchangeHash(std::uint32_t replyMsgType, std::uint32_t pbits, LogSink& log) {
  LockGuard lock(this);
  const bool verbose = log.verbose();
  // The context is entered and left by hand, and only when verbose. That is why failures are
  // gathered in ok instead of returning early: a return in between would leave the log one level
  // too deep.
  if (verbose) {
    log.enterContext("computeExchangeHash", true);
    log.logDataUint("dhReplyMsgType", replyMsgType);
    log.logDataBracketed("serverVersion", m_serverVersion.getString());
  }
  ByteBuffer in;
  in.setSecure(true);
  bool ok = SshWire::appendStringSb(m_clientIdentifier, in) && SshWire::appendStringSb(m_serverVersion, in) &&
            SshWire::appendStringDb(m_clientKexInit, in) && SshWire::appendStringDb(m_serverKexInit, in) &&
            SshWire::appendStringDb(m_hostKey, in);
  if (m_keyAlg == SshKex::kCurve25519Sha256) {
    if (verbose) log.logInfo("Computing exchange hash for Curve25519");
    // Our value comes before the server's, here and in the other two branches.
    ok = ok && SshWire::appendBinaryString(m_x25519Public, 32, in) &&
         SshWire::appendBinaryString(m_x25519ServerPublic, 32, in);
  } else if (isEcdh(m_keyAlg)) {
    if (verbose) log.logInfo("Computing exchange hash for ECDH");
    ByteBuffer point;
    ok = ok && m_ecdhKey.exportEccPoint(point) && SshWire::appendStringDb(point, in) &&
         SshWire::appendStringDb(m_ecdhServerPublic, in);
  } else {
    if (replyMsgType == kMsgKexDhGexReply) {
      // The old form of the request carries a single size. The minimum and maximum were then not
      // sent, and the server does not hash them.
      if (!m_oldGexRequest) ok = ok && SshWire::appendUint32(kGexMinBits, in);
      ok = ok && SshWire::appendUint32(pbits, in);
      if (!m_oldGexRequest) ok = ok && SshWire::appendUint32(kGexMaxBits, in);
      ok = ok && SshWire::appendMpint(m_dh.p(), in) && SshWire::appendMpint(m_dh.g(), in);
    }
    ok = ok && SshWire::appendMpint(m_dh.e(), in) && SshWire::appendMpint(m_dhF, in);
  }
  ok = ok && appendSharedSecret(*this, in);
  // This switch only writes the log line. The hash really used comes from kexHashId below, so a
  // new id has to be added in both places.
  switch (m_kexHashAlg) {
    case SshKexHash::kSha256:
      log.logInfo("Using SHA256 for Key Exchange Hash");
      break;
    case SshKexHash::kSha384:
      log.logInfo("Using SHA384 for Key Exchange Hash");
      break;
    case SshKexHash::kSha512:
      log.logInfo("Using SHA512 for Key Exchange Hash");
      break;
    default:
      log.logInfo("Using SHA-1 for Key Exchange Hash");
  }
  // Cleared even when ok is already false, so a failure leaves no hash rather than that of the
  // previous exchange.
  m_exchangeHash.secureClear();
  ok = ok && Hasher::hashBytes(in.getData(), in.getSize(), kexHashId(m_kexHashAlg), m_exchangeHash);
  if (!ok) log.logError("Failed to compute the exchange hash.");
  if (verbose) log.leaveContext();
  return ok;
}

// Derives one key: K1 = HASH(K || H || letter || session id), lengthened by further rounds when
// too short, then cut to length. K and H come from the current exchange, while the session id
// stays that of the first one, which is why they are separate members.
bool SshTransport::calculateKey(std::uint32_t length, std::uint8_t letter, ByteBuffer& out, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "calculateKey");
  out.secureClear();
  out.setSecure(true);
  // Keys without the session's identifier would be another session's.
  if (m_sessionId.isEmpty()) {
    log.logError("No session identifier.");
    log.logError("Failed to calculate key.");
    return false;
  }
  const int hashId = kexHashId(m_kexHashAlg);
  ByteBuffer prefix;
  prefix.setSecure(true);
  ByteBuffer in;
  in.setSecure(true);
  bool ok = appendSharedSecret(*this, prefix) && prefix.appendBuffer(m_exchangeHash) && in.appendBuffer(prefix) &&
            in.appendByte(letter) && in.appendBuffer(m_sessionId) &&
            Hasher::hashBytes(in.getData(), in.getSize(), hashId, out);
  // K2 = HASH(K || H || K1), K3 = HASH(K || H || K1 || K2), ...
  for (int round = 2; ok && round <= 4 && out.getSize() < length; ++round) {
    in.secureClear();
    ByteBuffer next;
    next.setSecure(true);
    // Here out holds all the blocks so far, so round 3 hashes K1 and K2 together. The new block
    // goes into a buffer of its own because out is part of the input.
    ok = in.appendBuffer(prefix) && in.appendBuffer(out) && Hasher::hashBytes(in.getData(), in.getSize(), hashId, next) &&
         out.appendBuffer(next);
  }
  if (!ok || out.getSize() < length) {
    log.logError("Failed to calculate key.");
    out.secureClear();
    return false;
  }
  // shorten takes the number of bytes to drop from the end. A 16-byte key from SHA-256 drops 32 -
  // 16 and keeps the first 16; a length of 0, as with no MAC, drops everything and leaves an empty
  // key.
  out.shorten(out.getSize() - length);
  return true;
}

// Letters A, C and E belong to the client-to-server direction, B, D and F to the other. Lengths
// come from the chosen algorithms, not those in force, since at a re-exchange the old ones still
// carry the traffic. The chain stops at the first failure and leaves the later keys as they were,
// so none may be used after a false result.
bool SshTransport::calculateKeys(LogSink& log) {
  LockGuard lock(this);
  const bool ok = calculateKey(cipherIvLength(m_chosenOutCipher), 'A', m_ivOut, log) &&
                  calculateKey(cipherIvLength(m_chosenInCipher), 'B', m_ivIn, log) &&
                  calculateKey(cipherKeyLength(m_chosenOutCipher), 'C', m_keyOut, log) &&
                  calculateKey(cipherKeyLength(m_chosenInCipher), 'D', m_keyIn, log) &&
                  calculateKey(macKeyLength(m_chosenOutMac), 'E', m_macKeyOut, log) &&
                  calculateKey(macKeyLength(m_chosenInMac), 'F', m_macKeyIn, log);
  if (!ok) log.logError("Failed to calculate keys.");
  return ok;
}

// Moves the chosen algorithms and derived keys into force: compression first, then the MAC key
// adjustment, then the packet keys, outgoing before incoming. It is to run once for each
// calculateKeys.
bool SshTransport::installNewKeys(LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "installNewKeys");
  log.logDataUint("m_isRekey", m_isRekey ? 1 : 0);

  m_inCompression = m_chosenInCompression;
  m_outCompression = m_chosenOutCompression;
  if (m_delayedCompression && !m_isRekey) {
    log.logInfo("Delay compression until after USERAUTH_SUCCESS");
    m_inCompression = m_outCompression = SshCompression::kNone;
  }
  // A stream in force starts afresh with the new keys, at a re-exchange
  // too: OpenSSH begins new zlib streams at every NEWKEYS.
  if (m_outCompression != SshCompression::kNone) {
    log.logInfo("Outgoing compression is now zlib.");
    m_outZlibBegin = true;
    resultJsonSetString(log, "outgoingCompression", "zlib");
  } else {
    log.logInfo("No outgoing compression.");
    resultJsonSetString(log, "outgoingCompression", "none");
  }
  if (m_inCompression != SshCompression::kNone) {
    log.logInfo("Incoming compression is now zlib.");
    m_inZlibBegin = true;
    resultJsonSetString(log, "incomingCompression", "zlib");
  } else {
    log.logInfo("No incoming compression.");
    resultJsonSetString(log, "incomingCompression", "none");
  }

  // An F-SECURE 2.x server keys hmac-sha1 with 16 bytes.
  for (ByteBuffer* key : {&m_macKeyOut, &m_macKeyIn}) {
    // The loop variable is a pointer to the member itself, so comparing addresses tells which
    // direction's MAC applies.
    const std::uint32_t macId = key == &m_macKeyOut ? m_chosenOutMac : m_chosenInMac;
    if (macId != SshMac::kHmacSha1 || !m_serverHmacBug || key->getSize() < 4) continue;
    // This cuts the 20-byte key to 16 in place and must come before installPacketKeys reads it.
    // Running it twice on the same derived keys would leave 12. The size test above keeps it from
    // cutting more than there is.
    key->shorten(4);
    log.logInfo("Shortened HMAC key by 4 bytes for buggy server.");
    log.logDataUint("HMAC_keylen", key->getSize());
  }

  if (const char* info = outgoingCipherInfo(m_chosenOutCipher)) log.logInfo(info);
  // If the incoming call below fails, the outgoing direction has already been given its new keys,
  // so a false result does not mean that nothing changed.
  if (!installPacketKeys(true, m_chosenOutCipher, m_chosenOutMac, m_keyOut, m_ivOut, m_macKeyOut, log)) return false;
  if (m_chosenInCipher == SshCipher::kChaCha20Poly1305)
    log.logInfo("Incoming encryption is now chacha20-poly1305@openssh.com");
  if (!installPacketKeys(false, m_chosenInCipher, m_chosenInMac, m_keyIn, m_ivIn, m_macKeyIn, log)) return false;
  // ChaCha20-Poly1305 authenticates packets by itself, so having no MAC is worth a log line only
  // with another cipher.
  if (m_inMacAlg == SshMac::kNone && m_inCipherAlg != SshCipher::kChaCha20Poly1305) log.logInfo("No incoming MAC???");

  for (bool outgoing : {true, false}) {
    const SshCipherRow* cipher = sshCipherById(outgoing ? m_outCipherAlg : m_inCipherAlg);
    const SshMacRow* mac = sshMacById(outgoing ? m_outMacAlg : m_inMacAlg);
    if (cipher && cipher->id != SshCipher::kNone)
      resultJsonSetString(log, outgoing ? "outgoingCryptAlg" : "incomingCryptAlg", cipher->name);
    // A MAC is negotiated even beside ChaCha20-Poly1305 but is not used there, so it is left out
    // of the results.
    if (mac && mac->id != SshMac::kNone && cipher && cipher->id != SshCipher::kChaCha20Poly1305)
      resultJsonSetString(log, outgoing ? "outgoingMacAlg" : "incomingMacAlg", mac->name);
  }
  return true;
}

void SshTransport::incomingAlgorithmNames(CharBuilder& cipherName, CharBuilder& macName,
                                          CharBuilder& compression) const {
  compression.setString(m_inCompression != SshCompression::kNone ? "yes" : "no");
  if (m_inCipherAlg == SshCipher::kChaCha20Poly1305) {
    cipherName.setString("chacha20-poly1305@openssh.com");
    macName.setString("poly1305");
    return;
  }
  // A null m_inCipher is reported as "none". The ChaCha20-Poly1305 case has returned by now, with
  // fixed names for both cipher and MAC.
  if (m_inCipher)
    cipherName.setString(m_inCipher->name.getString());
  else
    cipherName.setString("none");
  Hasher::displayName(static_cast<int>(m_inHmacHash), macName);
}
