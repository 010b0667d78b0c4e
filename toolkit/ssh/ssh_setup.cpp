// Connection set-up: the version exchange and the first key exchange up to
// NEWKEYS (RFC 4253 sections 4 to 8, RFC 4419, RFC 5656, RFC 8731), with
// the host-key policy checked before any key is derived.
//
// How it runs: our KEXINIT goes out before the server's first packet is
// read; then the server's KEXINIT, the method's messages, the reply, the
// host-key check and NEWKEYS both ways, each read by readKexMessage. With
// strict key exchange (both markers) the server's KEXINIT must be its
// first packet and nothing else may come before NEWKEYS; without it,
// IGNORE and DEBUG are skipped.
#include "toolkit/core/log_sink.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_kex.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

constexpr std::uint8_t kMsgIgnore = 2;
constexpr std::uint8_t kMsgDebug = 4;
constexpr std::uint8_t kMsgKexInit = 20;
constexpr std::uint8_t kMsgNewKeys = 21;
constexpr std::uint8_t kMsgGexRequestOld = 30;
constexpr std::uint8_t kMsgGexGroup = 31;
constexpr std::uint8_t kMsgGexRequest = 34;
constexpr std::uint32_t kGexMinBits = 1024;
constexpr std::uint32_t kGexMaxBits = 8192;
// Below this a group is refused and no smaller one is asked for, unless
// legacy algorithms are allowed.
constexpr std::uint32_t kGexSoundMinBits = 2048;
constexpr std::uint32_t kDisconnectProtocolError = 2;
constexpr std::uint32_t kDisconnectHostKeyNotVerifiable = 9;

struct KexMethod {
  std::uint32_t id;
  const char* info;
  const char* name;
  std::uint32_t reply;
};

const KexMethod kKexMethods[] = {
    {SshKex::kDhGroup1Sha1, "Using Oakley Group 2.", "diffie-hellman-group1-sha1", 31},
    {SshKex::kDhGroup14Sha1, "Using Oakley Group 14.", "diffie-hellman-group14-sha1", 31},
    {SshKex::kCurve25519Sha256, "Using Curve25519.", "curve25519-sha256@libssh.org", 31},
    {SshKex::kEcdhNistp256, "Using ECDH.", "ecdh-sha2-nistp256", 31},
    {SshKex::kEcdhNistp384, "Using ECDH.", "ecdh-sha2-nistp384", 31},
    {SshKex::kEcdhNistp521, "Using ECDH.", "ecdh-sha2-nistp521", 31},
    {SshKex::kDhGexSha1, "Using GEX Group.", "diffie-hellman-group-exchange-sha1", 33},
    {SshKex::kDhGexSha256, "Using GEX Group.", "diffie-hellman-group-exchange-sha256", 33},
};

const KexMethod* kexMethodOf(std::uint32_t id) {
  for (const KexMethod& m : kKexMethods)
    if (m.id == id) return &m;
  return nullptr;
}

}  // namespace

bool SshTransport::readGexGroup(const ByteBuffer& payload, LogSink& log) {
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  WordBignum p, g;
  if (!SshWire::readByte(payload, pos, type) || type != kMsgGexGroup || !readMpint(payload, pos, p, log) ||
      !readMpint(payload, pos, g, log)) {
    log.logError("Failed to parse KEX_DH_GEX_GROUP.");
    return false;
  }
  const std::uint32_t bits = static_cast<std::uint32_t>(p.bitCount());
  const std::uint32_t minBits = m_allowLegacyAlgorithms ? kGexMinBits : kGexSoundMinBits;
  // A small group is as weak as its size, whatever the server prefers.
  if (bits < minBits || bits < kGexMinBits || bits > kGexMaxBits) {
    log.logError("The server's group is outside the sizes asked for.");
    log.logDataUint("groupBits", bits);
    log.logDataUint("minBits", minBits);
    log.logError("Failed to parse KEX_DH_GEX_GROUP.");
    return false;
  }
  // setPG refuses an even p and g outside 2..p-2.
  if (!m_dh.setPG(p, g, log)) {
    log.logError("Failed to parse KEX_DH_GEX_GROUP.");
    return false;
  }
  return true;
}

bool SshTransport::checkHostKeyPolicy(LogSink& log) {
  LockGuard lock(this);
  resultJsonSetString(log, "hostKeyFingerprint", m_hostKeyFingerprintSha256.getString());
  return checkHostKeyAgainstPolicy(m_hostKeyPolicy, m_hostname.getString(), m_port, m_hostKey,
                                   m_hostKeyFingerprintSha256.getString(), log);
}

bool SshTransport::connectWithRetries(SocketSettings& settings, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  if (!sshConnect(settings, sp, log)) return false;
  bool retryOtherGex = false;
  bool retryWithCompression = false;
  bool ok = sshSetupConnection(settings, retryOtherGex, retryWithCompression, sp, log);
  if (!ok && retryWithCompression) {
    forceClose(log);
    if (sshConnect(settings, sp, log)) {
      m_allowCompression = true;
      ok = sshSetupConnection(settings, retryOtherGex, retryWithCompression, sp, log);
    }
  }
  if (!ok && retryOtherGex) {
    forceClose(log);
    if (sshConnect(settings, sp, log)) {
      m_oldGexRequest = !m_oldGexRequest;
      ok = sshSetupConnection(settings, retryOtherGex, retryWithCompression, sp, log);
    }
  }
  return ok;
}

bool SshTransport::sshSetupConnection(SocketSettings& settings, bool& retryOtherGex, bool& retryWithCompression,
                                      SocketParams& sp, LogSink& log) {
  (void)settings;
  LockGuard lock(this);
  LogContextGuard context(&log, "sshSetupConnection");
  retryOtherGex = false;
  retryWithCompression = false;
  sp.clearResults();
  m_kexReplyAwaited = false;
  m_newKeysSent = false;
  const bool verbose = log.verbose();
  CharBuilder name;

  // A protocol error: the server hears why, and nothing more is sent.
  auto protocolError = [&](const char* error, std::uint32_t type) {
    log.logError(error);
    msgTypeName(type, name);
    log.logDataSb("messageType", name);
    sendDisconnectReason(kDisconnectProtocolError, "protocol error in key exchange", sp, log);
    sp.fatalError = true;
    return false;
  };
  // A message other than the one the exchange is at: the server hears of
  // the protocol error and the connection ends.
  auto refuseOutOfPlace = [&] {
    sendDisconnectReason(kDisconnectProtocolError, "protocol error in key exchange", sp, log);
    sp.fatalError = true;
  };
  // The next message of the exchange into payload, skipping empty payloads
  // and, without strict key exchange, IGNORE and DEBUG.
  auto readKexMessage = [&](ByteBuffer& payload, const char* tag, const char* readError, const char* ignoreInfo,
                            bool& failed) {
    failed = false;
    for (;;) {
      if (!readSshPacket(payload, false, 0, sp, log)) {
        sp.logSocketResults(tag, &log);
        log.logError(readError);
        failed = true;
        return false;
      }
      if (payload.isEmpty()) continue;
      const std::uint32_t type = payloadMsgType(payload);
      msgTypeName(type, name);
      sessionLogAppend("TRAN< ", name.getString(), "\r\n");
      if (type != kMsgIgnore && type != kMsgDebug) return true;
      if (m_strictKex) return protocolError("Strict key exchange: a message out of its place before NEWKEYS.", type);
      if (verbose && ignoreInfo && type == kMsgIgnore) log.logInfo(ignoreInfo);
    }
  };

  // 1-2. Versions, then our KEXINIT before anything of the server's.
  if (!exchangeVersions(sp, log)) return false;
  if (!sendKexInit(sp, log)) return false;

  // 3. The server's first message that is not IGNORE or DEBUG.
  ByteBuffer payload;
  payload.setSecure(true);
  std::uint32_t skippedFirst = 0;
  for (;;) {
    if (!readSshPacket(payload, false, 0, sp, log)) {
      sp.logSocketResults("sshConnect1", &log);
      log.logError("Failed to read 1st key exchange packet");
      return false;
    }
    if (payload.isEmpty()) continue;
    const std::uint32_t type = payloadMsgType(payload);
    msgTypeName(type, name);
    sessionLogAppend("TRAN< ", name.getString(), "\r\n");
    if (type == kMsgIgnore) {
      if (verbose) log.logInfo("Received SSH2_MSG_IGNORE");
    } else if (type == kMsgDebug) {
      if (verbose) log.logInfo("Received SSH2_MSG_DEBUG");
    } else {
      break;
    }
    ++skippedFirst;
  }

  // 4. The algorithms.
  const std::uint32_t firstType = payloadMsgType(payload);
  if (firstType != kMsgKexInit) return protocolError("Expected the server's KEXINIT.", firstType);
  std::uint32_t failCode = 0;
  if (!parseKexInit(payload, failCode, log)) {
    log.logDataUint("kexInitFailCode", failCode);
    if (failCode == 1) retryWithCompression = true;
    return false;
  }
  if (m_strictKex && skippedFirst != 0)
    return protocolError("Strict key exchange: the server's KEXINIT was not its first packet.", kMsgIgnore);

  // 5-6. Sizes and method.
  std::uint32_t numBits = 0, pbits = 0;
  computeGexSizes(numBits, pbits);
  if (verbose) {
    log.logDataUint("numBits", numBits);
    log.logDataUint("pbits", pbits);
  }
  const KexMethod* method = kexMethodOf(m_keyAlg);
  if (!method) {
    log.logInfo("Unexpected key exchange algorithm.");
    return false;
  }
  if (verbose) log.logInfo(method->info);
  resultJsonSetString(log, "keyExchangeAlg", method->name);
  if (m_keyAlg == SshKex::kDhGroup1Sha1 || m_keyAlg == SshKex::kDhGroup14Sha1) m_dh.setGroup(m_keyAlg == 1 ? 2 : 14);

  // 7. The group of a group exchange.
  const bool gex = method->reply == 33;
  if (gex) {
    // A group below 2048 bits is not asked for (the legacy lists keep the
    // smaller sizes).
    if (!m_allowLegacyAlgorithms && pbits < kGexSoundMinBits) pbits = kGexSoundMinBits;
    ByteBuffer request;
    if (m_oldGexRequest) {
      request.appendByte(kMsgGexRequestOld);
      SshWire::appendUint32(pbits, request);
    } else {
      if (pbits < kGexMinBits || pbits > kGexMaxBits) {
        log.logError("group bit size is out of range.");
        log.logDataUint("pbits", pbits);
        return false;
      }
      request.appendByte(kMsgGexRequest);
      SshWire::appendUint32(kGexMinBits, request);
      SshWire::appendUint32(pbits, request);
      SshWire::appendUint32(kGexMaxBits, request);
    }
    if (verbose) {
      log.logInfo("Sending KEX_DH_GEX_REQUEST...");
      log.logDataUint("pbits", pbits);
    }
    if (!sendMessage("KEX_DH_GEX_REQUEST", nullptr, request, sp, log)) {
      log.logError("Error sending KEX_DH_GEX_REQUEST message to server");
      return false;
    }
    bool failed = false;
    if (!readKexMessage(payload, "sshDhGex", "Failed to read KEX_DH_GEX_REQUEST response", nullptr, failed)) {
      if (failed) retryOtherGex = true;
      return false;
    }
    const std::uint32_t type = payloadMsgType(payload);
    if (type != kMsgGexGroup) {
      log.logError("Unexpected message received.  Expected KEX_DH_GEX_GROUP/KEXDH_REPLY.");
      msgTypeName(type, name);
      log.logDataSb("msgType", name);
      retryOtherGex = true;
      refuseOutOfPlace();
      return false;
    }
    if (!readGexGroup(payload, log)) {
      retryOtherGex = true;
      return false;
    }
    log.logInfo("Received GEX Group.");
  }

  // 8. Our ephemeral value.
  bool sent = false;
  switch (m_keyAlg) {
    case SshKex::kDhGroup1Sha1:
    case SshKex::kDhGroup14Sha1:
      sent = sendDhInit(30, numBits, "SSH_MSG_KEXDH_INIT", sp, log);
      break;
    case SshKex::kDhGexSha1:
    case SshKex::kDhGexSha256:
      sent = sendDhInit(32, numBits, "SSH2_MSG_KEX_DH_GEX_INIT", sp, log);
      break;
    case SshKex::kCurve25519Sha256:
      sent = sendCurve25519Init(sp, log);
      break;
    default:
      sent = sendEcDhInit(sp, log);
  }
  if (!sent) return false;
  m_kexReplyAwaited = true;

  // 9-10. The reply.
  bool failed = false;
  if (!readKexMessage(payload, "sshKexInitResponse", "Failed to read KEX init response",
                      "Received IGNORE while waiting for KEX init response.", failed)) {
    if (failed) retryOtherGex = true;
    return false;
  }
  const std::uint32_t replyType = payloadMsgType(payload);
  if (replyType != method->reply) {
    log.logError("Unexpected message received.");
    msgTypeName(method->reply, name);
    log.logDataSb("expected", name);
    msgTypeName(replyType, name);
    log.logDataSb("msgType", name);
    refuseOutOfPlace();
    return false;
  }
  m_kexReplyAwaited = false;
  if (!parseKexDhReply(payload, log)) return false;

  // 11-12. H, the session id, the signature and the policy.
  if (!computeExchangeHash(replyType, pbits, log)) return false;
  m_sessionId = m_exchangeHash;
  if (!verifyHostKey(log)) {
    retryOtherGex = true;
    return false;
  }
  if (!checkHostKeyPolicy(log)) {
    sendDisconnectReason(kDisconnectHostKeyNotVerifiable, "host key not verifiable", sp, log);
    return false;
  }
  m_hostKeyChecked = true;

  // 13. Keys, and our NEWKEYS.
  if (!calculateKeys(log)) return false;
  log.logInfo("Sending newkeys to server...");
  ByteBuffer newKeys;
  newKeys.appendByte(kMsgNewKeys);
  if (!sendMessage("NEWKEYS", nullptr, newKeys, sp, log)) {
    log.logError("Error sending newkeys to server");
    return false;
  }
  m_newKeysSent = true;

  // 14. The server's NEWKEYS.
  log.logInfo("Expecting newkeys from server...");
  if (!readKexMessage(payload, "sshNewKeys", "Failed to read newkeys response", nullptr, failed)) return false;
  const std::uint32_t type = payloadMsgType(payload);
  if (type != kMsgNewKeys) {
    log.logError("Expected newkeys message");
    log.logDataUint("received", type);
    refuseOutOfPlace();
    return false;
  }
  sessionLogAppend("TRAN* ", "SSH Key Exchange Success.", "\r\n");
  log.logInfo("SSH Key Exchange Success.");
  m_newKeysSent = false;
  return installNewKeys(log);
}
