// Key re-exchanges on a running connection: started by the server's
// KEXINIT met inside any read, or by reKey. The primitives are those of
// the first exchange; this is the state machine that drives them again
// inside the reader, so a waiting caller gets its message after the new
// keys are in force.
//
// The group of a group exchange passes the same size checks as the first
// one, and the host key must be the first exchange's (verifyHostKey).
// From our KEXINIT until the new keys are in force only transport and
// exchange messages go out: window adjustments wait, what the reader
// answers on the way is held, and a caller's send first reads until the
// exchange has ended (finishRekey). Both directions change keys at the
// server's NEWKEYS, after ours went out, so nothing may go between. An
// exchange that fails leaves the two sides without common keys: the
// connection ends with a DISCONNECT that says why.
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_kex.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

constexpr std::uint8_t kMsgNewKeys = 21;
constexpr std::uint8_t kMsgGexRequestOld = 30;
constexpr std::uint8_t kMsgGexRequest = 34;
constexpr std::uint32_t kGexMinBits = 1024;
constexpr std::uint32_t kGexMaxBits = 8192;
constexpr std::uint32_t kGexSoundMinBits = 2048;
constexpr std::uint32_t kDisconnectHostKeyNotVerifiable = 9;

}  // namespace

bool SshTransport::rekeyStart(const ByteBuffer& payload, SshReadContext&, SocketParams& sp, LogSink& log) {
  LogContextGuard context(&log, "rekeyStart");
  m_isRekey = true;
  m_gexGroupPending = false;
  m_kexReplyAwaited = false;
  // reKey sent ours already; a server-started exchange gets it now.
  const bool oursSent = m_ourKexInitSent;
  m_ourKexInitSent = false;
  if (!oursSent) {
    m_holdWindowAdjusts = true;
    m_rekeyInProgress = true;
    if (!sendKexInit(sp, log)) return false;
  }
  std::uint32_t failCode = 0;
  if (!parseKexInit(payload, failCode, log)) {
    log.logError("Failed to parse KEX_INIT");
    return false;
  }
  m_rekex_numBits = m_rekex_pbits = m_rekex_replyType = 0;
  computeGexSizes(m_rekex_numBits, m_rekex_pbits);
  log.logDataUint("numBits", m_rekex_numBits);
  log.logDataUint("pbits", m_rekex_pbits);
  log.logDataUint("m_keyAlg", m_keyAlg);

  bool sent = false;
  switch (m_keyAlg) {
    case SshKex::kDhGroup1Sha1:
    case SshKex::kDhGroup14Sha1:
      m_rekex_replyType = 31;
      log.logInfo(m_keyAlg == SshKex::kDhGroup1Sha1 ? "Using Oakley Group 2" : "Using Oakley Group 14");
      m_dh.setGroup(m_keyAlg == SshKex::kDhGroup1Sha1 ? 2 : 14);
      sent = sendDhInit(30, m_rekex_numBits, "SSH2_MSG_KEXDH_INIT", sp, log);
      break;
    case SshKex::kCurve25519Sha256:
      m_rekex_replyType = 31;
      if (log.verbose()) log.logInfo("Using Curve25519.");
      sent = sendCurve25519Init(sp, log);
      break;
    case SshKex::kEcdhNistp256:
    case SshKex::kEcdhNistp384:
    case SshKex::kEcdhNistp521:
      m_rekex_replyType = 31;
      if (log.verbose()) log.logInfo("Using ECDH.");
      sent = sendEcDhInit(sp, log);
      break;
    case SshKex::kDhGexSha1:
    case SshKex::kDhGexSha256: {
      m_rekex_replyType = 33;
      log.logInfo("Using GEX Group");
      // As in the first exchange: no group below 2048 bits is asked for
      // unless the legacy lists are on.
      if (!m_allowLegacyAlgorithms && m_rekex_pbits < kGexSoundMinBits) m_rekex_pbits = kGexSoundMinBits;
      ByteBuffer request;
      if (m_oldGexRequest) {
        request.appendByte(kMsgGexRequestOld);
        SshWire::appendUint32(m_rekex_pbits, request);
      } else {
        if (m_rekex_pbits < kGexMinBits || m_rekex_pbits > kGexMaxBits) {
          log.logError("group bit size is out of range.");
          log.logDataUint("m_rekex_pbits", m_rekex_pbits);
          return false;
        }
        request.appendByte(kMsgGexRequest);
        SshWire::appendUint32(kGexMinBits, request);
        SshWire::appendUint32(m_rekex_pbits, request);
        SshWire::appendUint32(kGexMaxBits, request);
      }
      log.logInfo("Sending KEX_DH_GEX_REQUEST..");
      log.logDataUint("kex_pbits", m_rekex_pbits);
      if (!sendMessage("KEX_DH_GEX_REQUEST", nullptr, request, sp, log)) {
        log.logError("Error sending KEX_DH_GEX_REQUEST message to server");
        return false;
      }
      m_gexGroupPending = true;
      log.logInfo("rekey procedure successfully started...");
      return true;
    }
    default:
      log.logError("Unexpected key exchange algorithm!");
      return false;
  }
  if (!sent) return false;
  m_kexReplyAwaited = true;
  log.logInfo("rekey procedure successfully started...");
  return true;
}

bool SshTransport::rekeyKexDhGexGroup(const ByteBuffer& payload, SshReadContext&, SocketParams& sp, LogSink& log) {
  LogContextGuard context(&log, "rekeyKexDhGexGroup");
  if (!m_gexGroupPending) {
    log.logError("Received unsolicited KEX_DH_GEX_GROUP.");
    return false;
  }
  // One group per request: a second one is out of place.
  m_gexGroupPending = false;
  if (!readGexGroup(payload, log)) return false;
  if (!sendDhInit(32, m_rekex_numBits, "SSH2_MSG_KEX_DH_GEX_INIT", sp, log)) return false;
  m_kexReplyAwaited = true;
  return true;
}

bool SshTransport::rekeyKexDhReply(const ByteBuffer& payload, SshReadContext&, SocketParams& sp, LogSink& log) {
  LogContextGuard context(&log, "rekeyKexDhReply");
  if (payloadMsgType(payload) != m_rekex_replyType) {
    log.logError("Key-exchange reply of the wrong kind.");
    return false;
  }
  m_kexReplyAwaited = false;
  if (!parseKexDhReply(payload, log)) {
    log.logError("Failed to parse server host key.");
    return false;
  }
  if (!computeExchangeHash(m_rekex_replyType, m_rekex_pbits, log)) return false;
  if (!verifyHostKey(log)) {
    failRekey(kDisconnectHostKeyNotVerifiable, "host key not verifiable", sp, log);
    return false;
  }
  if (!calculateKeys(log)) return false;
  log.logInfo("[SSH] Sending newkeys to server...");
  ByteBuffer newKeys;
  newKeys.appendByte(kMsgNewKeys);
  if (!sendMessage("NEWKEYS", nullptr, newKeys, sp, log)) {
    log.logError("Error sending newkeys to server");
    return false;
  }
  m_newKeysSent = true;
  log.logInfo("Expecting newkeys from server...");
  return true;
}

bool SshTransport::rekeyNewKeys(const ByteBuffer&, SshReadContext&, SocketParams& sp, LogSink& log) {
  LogContextGuard context(&log, "rekeyNewKeys");
  sessionLogAppend("TRAN* ", "SSH Key Exchange Success.", "\r\n");
  log.logInfo("SSH Key Exchange Success.");
  m_newKeysSent = false;
  installNewKeys(log);
  // The reader decided whether to go on before this call; exchanges the
  // server starts later are answered again.
  m_rekeyFromServer = true;
  m_rekeyInProgress = false;
  m_holdWindowAdjusts = false;
  // What waited for the new keys goes now: the reader's answers in their
  // order, then the window adjustments.
  ByteBuffer held;
  held.setSecure(true);
  held.takeFrom(m_heldMessages);
  CharBuilder name;
  for (std::uint32_t pos = 0; pos < held.getSize();) {
    std::uint32_t n = 0;
    if (!SshWire::readUint32(held, pos, n) || n > held.getSize() - pos) break;
    ByteBuffer payload;
    payload.setSecure(true);
    payload.append(held.getData() + pos, n);
    pos += n;
    msgTypeName(payloadMsgType(payload), name);
    if (!sendMessage(name.getString(), nullptr, payload, sp, log)) return false;
  }
  for (std::int32_t i = 0;; ++i) {
    SshChannel* channel = m_channels.channelAt(i);
    if (!channel) break;
    const bool ok = consumeRcvWindow(*channel, 0, sp, log);
    m_channels.returnChannel(channel);
    if (!ok) return false;
  }
  return true;
}

bool SshTransport::reKey(SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "reKey");
  sp.clearResults();
  // One exchange at a time: one the server started ends first.
  if (m_rekeyInProgress && !finishRekey(sp, log)) return false;
  m_rekeyFromServer = false;
  m_holdWindowAdjusts = true;
  m_rekeyInProgress = true;
  bool ok = sendKexInit(sp, log);
  m_ourKexInitSent = ok;
  if (!ok) {
    // Nothing was started.
    m_rekeyInProgress = false;
    m_holdWindowAdjusts = false;
  } else {
    SshReadContext reply;
    initReadTimeouts(reply);
    ok = readExpectedMessage(reply, true, sp, log);
    if (!ok) log.logError("Error reading channel response.");
  }
  // Failed before the server's KEXINIT came: the next one it sends is a
  // server-started exchange.
  if (!ok && m_ourKexInitSent) m_rekeyFromServer = true;
  return ok;
}

bool SshTransport::finishRekey(SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  while (m_rekeyInProgress) {
    SshReadContext context;
    initReadTimeouts(context);
    context.m_endAtNewKeys = true;
    if (!sshReadMessage(context, sp, log)) {
      log.logError("The key re-exchange did not end.");
      return false;
    }
    // Channel messages were stored for their channels; anything else
    // came unasked.
    if (context.m_msgType != 0 && !isChannelMsgType(context.m_msgType)) {
      log.logInfo("Message during the key re-exchange not waited for.");
      log.logDataUint("messageType", context.m_msgType);
    }
  }
  return true;
}

void SshTransport::failRekey(std::uint32_t reasonCode, const char* description, SocketParams& sp, LogSink& log) {
  m_rekeyInProgress = false;
  m_holdWindowAdjusts = false;
  m_heldMessages.secureClear();
  if (!sp.fatalError) sendDisconnectReason(reasonCode, description, sp, log);
  sp.fatalError = true;
}
