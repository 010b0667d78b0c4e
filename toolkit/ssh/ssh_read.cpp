// The one reader of server messages (RFC 4253 sections 11 and 12, RFC 4254
// section 4).
//
// How it is driven: every wait calls sshReadMessage with its own read
// context. The reader takes the transport lock for the whole call and
// loops: read one packet, then dispatch by type. Transport messages
// (IGNORE, DEBUG, USERAUTH_BANNER, GLOBAL_REQUEST) are handled and the
// loop goes on; DISCONNECT ends it; a server KEXINIT starts a re-exchange
// that runs inside the loop, and its replies and NEWKEYS are taken only
// while such an exchange awaits them; channel messages go to
// processChannelMsg and end the call when they are for the channel
// waited for; anything else is handed to the caller.
#include <atomic>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

constexpr std::uint32_t kPacketReserve = 65800;
constexpr std::uint32_t kPollWaitMs = 5;
constexpr std::uint32_t kTinyTotalTimeoutMs = 5;
// A limit from 1 to 999 ms is replaced by 30000, while 1000 stands as it is. 0 is left alone
// because it means no limit.
constexpr std::uint32_t kMinTotalTimeoutMs = 1000;
constexpr std::uint32_t kReplacedTotalTimeoutMs = 30000;
constexpr std::uint32_t kMaxSmallTimeoutWarnings = 10;
constexpr std::uint32_t kDisconnectProtocolError = 2;
constexpr std::uint32_t kDisconnectKeyExchangeFailed = 3;

// Shared by every reader of the process; only the number of warnings
// depends on it.
std::atomic<std::uint32_t> g_smallTimeoutWarnings{0};

// Any failure flag: time-out, abort, fatal error, closed connection,
// failed connection set-up.
bool hasAnyFailure(const SocketParams& sp) {
  return sp.timedOutFlag || sp.hasHardFailure() || sp.connectFailReason != kConnectOk;
}

// The pointer returned belongs to scratch and holds good only until scratch is changed or
// destroyed.
const char* msgName(std::uint32_t type, CharBuilder& scratch) {
  SshTransport::msgTypeName(type, scratch);
  return scratch.getString();
}

}  // namespace

// The rule for a total time-out of exactly 5 ms, with its warning capped
// process-wide.
void applyTinyTotalTimeoutRule(SshReadContext& context, const char* warning, LogSink& log) {
  if (context.m_totalTimeoutMs_wf != kTinyTotalTimeoutMs) return;
  // fetch_add returns the count before the call, so the calls that see 0 to 9 log and the eleventh
  // is silent. The limit in the context is replaced either way, so the next round with this
  // context returns at the first line.
  if (g_smallTimeoutWarnings.fetch_add(1) < kMaxSmallTimeoutWarnings) log.logError(warning);
  context.m_totalTimeoutMs_wf = kReplacedTotalTimeoutMs;
}

// CHANNEL_OPEN (90) is left out: it names no existing channel, so the reader hands it to the
// caller like any other message.
bool SshTransport::isChannelMsgType(std::uint32_t msgType) { return msgType >= 91 && msgType <= 100; }

std::int32_t SshTransport::channelNumOfMsg(const ByteBuffer& payload) {
  // Five bytes are the type and the channel number after it: 94, 0, 0, 0, 2 gives channel 2. A
  // shorter payload or another type gives -1.
  if (payload.getSize() < 5 || !isChannelMsgType(payload.getData()[0])) return -1;
  std::uint32_t pos = 1;
  std::uint32_t n = 0;
  if (!SshWire::readUint32(payload, pos, n)) return -1;
  return static_cast<std::int32_t>(n);
}

void SshTransport::initReadTimeouts(SshReadContext& context) const {
  std::uint32_t idle = m_idleTimeoutMs;
  // In a context 0 means poll, but in the setting it does not. The setting's no-wait value
  // therefore becomes 0, and a setting of 0 becomes kZeroTimeoutMs so that it does not turn into a
  // poll by accident.
  if (idle == kNoWaitTimeoutMs)
    idle = 0;
  else if (idle == 0)
    idle = kZeroTimeoutMs;
  context.m_idleTimeoutMs = idle;
  context.m_totalTimeoutMs_wf = m_readTimeoutMs;
}

void SshTransport::setIdleTimeoutMs(std::uint32_t ms) {
  LockGuard lock(this);
  // Stored as given; initReadTimeouts translates it, so a context that is already set up keeps its
  // old value.
  m_idleTimeoutMs = ms;
}

bool SshTransport::totalTimeoutElapsed(SshReadContext& context, SocketParams& sp) {
  if (context.m_totalTimeoutMs_wf == 0) return false;
  const std::uint32_t now = tickCount();
  // The clock starts at the first check if no read has started it yet, so that check cannot time
  // out.
  if (context.m_startTickMs == 0) context.m_startTickMs = now;
  if (context.m_totalTimeoutMs_wf < kMinTotalTimeoutMs) context.m_totalTimeoutMs_wf = kReplacedTotalTimeoutMs;
  // Unsigned difference: right across the 32-bit wrap.
  if (static_cast<std::uint32_t>(now - context.m_startTickMs) <= context.m_totalTimeoutMs_wf) return false;
  // Cleared first, so that the time-out is the only result the caller finds in sp.
  sp.clearResults();
  sp.timedOutFlag = true;
  return true;
}

bool SshTransport::sendDisconnectReason(std::uint32_t reasonCode, const char* description, SocketParams& sp,
                                        LogSink& log) {
  LockGuard lock(this);
  ByteBuffer payload;
  bool ok = payload.appendByte(1) && SshWire::appendUint32(reasonCode, payload) &&
            SshWire::appendString(description, payload) && SshWire::appendString("", payload);
  // What the endpoint said about an earlier failure stays in sp.
  SocketParams quiet(sp.monitor);
  ok = ok && sendMessage("DISCONNECT", description, payload, quiet, log);
  // The connection ends even when the message could not be built or sent; the return value tells
  // only whether it went out.
  m_endpoint.terminateEndpoint(100, nullptr, &log, false);
  return ok;
}

void SshTransport::forceClose(LogSink& log) {
  LockGuard lock(this);
  // Builds no DISCONNECT, unlike sendDisconnectReason. connectWithRetries uses this to drop a
  // failed attempt before it connects again.
  m_endpoint.terminateEndpoint(m_idleTimeoutMs, nullptr, &log, false);
}

bool SshTransport::sshReadMessage(SshReadContext& context, SocketParams& sp, LogSink& log) {
  // The lock has to be re-entrant: readExpectedMessage already holds it when it calls here, and
  // sendDisconnectReason takes it again from inside the loop.
  LockGuard lock(this);
  if (context.m_verbose) log.enterContext("sshReadMessage", true);
  // Keeps the value m_verbose had on entry, so enterContext and leaveContext stay paired on every
  // return path.
  struct Leave {
    LogSink& log;
    bool on;
    ~Leave() {
      if (on) log.leaveContext();
    }
  } leave{log, context.m_verbose};
  // Sends made on the way know they come from inside a read.
  struct Depth {
    // A count and not a flag, so the end of a nested read does not hide that an outer one is still
    // running.
    std::uint32_t& n;
    explicit Depth(std::uint32_t& d) : n(d) { ++n; }
    ~Depth() { --n; }
  } depth(m_readDepth);

  m_sendsSinceRead = 0;
  sp.clearResults();
  ProgressMonitor* monitor = sp.monitor;
  // Only these three flags belong to a single call. m_channelGone, the exit flags and
  // m_numMessages are not reset here and carry over when a context is used again.
  context.m_disconnected = context.m_receivedClose = context.m_receivedEof = false;
  context.m_msgType = 0;
  context.m_msgChannelNum = -1;
  if (context.m_verbose && !context.m_dbReturnPayload.isEmpty()) log.logInfo("m_dbReturnPayload is non-empty.");
  context.m_dbReturnPayload.clear();
  // Set once per context, so the total time-out spans all the calls made with it and does not
  // start again with each message.
  if (context.m_startTickMs == 0) context.m_startTickMs = tickCount();

  ByteBuffer packet;
  packet.setSecure(true);
  packet.ensureCapacity(kPacketReserve);
  CharBuilder name;
  for (;;) {
    // Still 0 when the call ends at NEWKEYS; finishRekey relies on this to tell that end from a
    // message nobody asked for.
    context.m_msgType = 0;
    packet.clear();
    applyTinyTotalTimeoutRule(context, "sshRp.m_totalTimeoutMs_wf is too small (1)", log);
    // Inside this loop the total limit counts only for a wait on one given channel.
    // readExpectedMessage checks it before each of its calls, whatever the channel.
    if (context.m_channelNum != -1 && totalTimeoutElapsed(context, sp)) return false;

    const bool poll = context.m_idleTimeoutMs == 0;
    if (!readSshPacket(packet, poll, poll ? kPollWaitMs : context.m_idleTimeoutMs, sp, log)) {
      // A plain time-out is not logged, since a poll that finds nothing ends this way.
      if (!sp.timedOutOnly()) sp.logSocketResults("sshReadMessage", &log);
      return false;
    }
    if (sp.checkAbort(&log) || (monitor && monitor->abortCheck(&log))) {
      sp.aborted = true;
      log.logError("Aborted by app.");
      return false;
    }
    // An empty payload has no type byte to read below.
    if (packet.isEmpty()) continue;
    ++context.m_numMessages;
    const std::uint32_t type = packet.getData()[0];
    msgName(type, name);
    if (m_keepSessionLog && !isChannelMsgType(type)) sessionLogAppend("TRAN< ", name.getString(), "\r\n");
    if (log.verbose()) log.logDataSb("mType", name);

    switch (type) {
      case 20:
        log.logInfo("Received KEXINIT from server...");
        if (!rekeyStart(packet, context, sp, log)) {
          log.logError("rekeyStart failed.");
          failRekey(kDisconnectKeyExchangeFailed, "key exchange failed", sp, log);
          return false;
        }
        continue;
      case 31:
      case 33:
        // The number 31 has two meanings: the group of a group exchange, or the reply of the other
        // methods. The pending flag decides. Once the group is taken the flag is off, so a second
        // 31 goes to rekeyKexDhReply, which refuses it because it then expects 33.
        if (type == 31 && m_gexGroupPending) {
          if (!rekeyKexDhGexGroup(packet, context, sp, log)) {
            log.logError("rekeyKexDhGexGroup failed.");
            failRekey(kDisconnectKeyExchangeFailed, "key exchange failed", sp, log);
            return false;
          }
          continue;
        }
        if (m_kexReplyAwaited) {
          if (!rekeyKexDhReply(packet, context, sp, log)) {
            log.logError("rekeyKexDhReply failed.");
            failRekey(kDisconnectKeyExchangeFailed, "key exchange failed", sp, log);
            return false;
          }
          continue;
        }
        // A group or reply that no exchange is waiting for is treated like the types below.
        [[fallthrough]];
      // 30, 32 and 34 are sent by the client only, so from a server they are never in place.
      case 30:
      case 32:
      case 34:
        log.logError("Key-exchange message out of its place.");
        log.logDataSb("messageType", name);
        sendDisconnectReason(kDisconnectProtocolError, "key-exchange message out of its place", sp, log);
        sp.fatalError = true;
        return false;
      case 21:
        // Our NEWKEYS goes out only after the host key is verified and the keys are calculated, so
        // before that there is nothing to install.
        if (!m_newKeysSent) {
          log.logError("NEWKEYS before ours was sent.");
          sendDisconnectReason(kDisconnectProtocolError, "unexpected NEWKEYS", sp, log);
          sp.fatalError = true;
          return false;
        }
        {
          // Must be read before rekeyNewKeys, which sets m_rekeyFromServer back to true. Read
          // afterwards, it would keep the wait of reKey going past the end of its own exchange.
          const bool keepReading = m_rekeyFromServer;
          if (!rekeyNewKeys(packet, context, sp, log)) {
            log.logError("rekeyNewKeys failed.");
            failRekey(kDisconnectKeyExchangeFailed, "key exchange failed", sp, log);
            return false;
          }
          // After an exchange the server started, the caller still waits for its own message, so
          // the loop goes on. reKey and finishRekey wait for the exchange itself and get their
          // return here.
          if (keepReading && !context.m_endAtNewKeys) continue;
        }
        return true;
      case 2:
      case 4:
      case 53:
      case 80:
        handleTransportMsg(type, packet, context, sp, log);
        // The result of the call is not used; what ends the read is a failure flag in sp, such as
        // one left by a failed reply.
        if (hasAnyFailure(sp)) return false;
        continue;
      case 1: {
        context.m_disconnected = true;
        log.logInfo("Received DISCONNECT message");
        // A DISCONNECT that cannot be parsed still ends the connection; only the logging of its
        // reason depends on the parse.
        if (parseDisconnect(packet, m_disconnectCode, m_disconnectReason, log)) {
          log.logDataSb("DisconnectReason", m_disconnectReason);
          sessionLogAppend("TRAN* Reason: ", m_disconnectReason.getString(), "\r\n");
        }
        m_endpoint.terminateEndpoint(m_idleTimeoutMs, nullptr, &log, false);
        sp.connectionClosed = true;
        return false;
      }
      default:
        break;
    }

    if (!isChannelMsgType(type)) {
      context.m_msgType = type;
      // The caller gets the whole payload with its type byte first, for example a SERVICE_ACCEPT
      // (6).
      context.m_dbReturnPayload.takeFrom(packet);
      return true;
    }
    const std::int32_t channelNum = channelNumOfMsg(packet);
    context.m_msgChannelNum = channelNum;
    if (context.m_verbose) log.logDataInt("channelNum", channelNum);
    // With a handler, the first channel message ends the call, whichever channel it is for.
    // Without one, the test at the end of the loop decides.
    if (context.m_pHandler) {
      context.m_msgType = type;
      const bool ok = processChannelMsg(type, channelNum, packet, context, sp, log);
      if (!ok && context.m_verbose) log.logInfo("returning failed status...");
      return ok;
    }
    if (context.m_verbose) log.logInfo("Handling channel specific message without m_pHandler.");
    context.m_msgType = type;
    if (!processChannelMsg(type, channelNum, packet, context, sp, log)) {
      log.logError("Failed to process channel message.");
      return false;
    }
    // A message for another channel has already been processed above, so passing over it loses
    // nothing: a wait on channel 3 handles a message for 5 and reads on.
    if (context.m_channelNum == -1 || context.m_channelNum == channelNum) return true;
  }
}

bool SshTransport::readExpectedMessage(SshReadContext& context, bool skipWindowAdjust, SocketParams& sp,
                                       LogSink& log) {
  // Held across all the reads of the wait, so no other thread can take the expected message
  // between two of them.
  LockGuard lock(this);
  if (context.m_verbose) log.enterContext("readExpectedMessage", true);
  struct Leave {
    LogSink& log;
    bool on;
    ~Leave() {
      if (on) log.leaveContext();
    }
  } leave{log, context.m_verbose};
  if (context.m_verbose && !context.m_pHandler) log.logError("No m_pHandler.");
  context.m_msgType = 0;
  if (context.m_startTickMs == 0) context.m_startTickMs = tickCount();
  for (;;) {
    applyTinyTotalTimeoutRule(context, "sshRp.m_totalTimeoutMs_wf is too small (2)", log);
    if (totalTimeoutElapsed(context, sp)) {
      if (context.m_verbose) {
        log.logError("Too much time elapsed waiting for response.");
        log.logDataUint("totalTimeoutMs", context.m_totalTimeoutMs_wf);
      }
      return false;
    }
    if (!sshReadMessage(context, sp, log)) return false;
    // A failure flag in sp fails the wait even when the read itself returned true.
    if (hasAnyFailure(sp)) return false;
    // 93 is WINDOW_ADJUST. processChannelMsg has already had it, so a caller waiting for a reply
    // can skip it; the total time-out keeps running.
    if (skipWindowAdjust && context.m_msgType == 93) continue;
    return true;
  }
}

bool SshTransport::handleTransportMsg(std::uint32_t msgType, const ByteBuffer& payload, SshReadContext& context,
                                      SocketParams& sp, LogSink& log) {
  (void)context;
  switch (msgType) {
    case 2:
      return true;
    case 4:
      if (log.verbose()) log.logInfo("[SSH] Received DEBUG message");
      return true;
    case 53: {
      log.logInfo("[SSH] Received USERAUTH_BANNER");
      std::uint32_t pos = 0;
      CharBuilder message, language;
      // A malformed banner is logged and passed over: the method still returns true and
      // m_authBanner keeps its old value.
      if (parseUserAuthBanner(payload, pos, message, language, log)) {
        m_authBanner.setUtf8Sb(message);
        if (sp.monitor && message.getSize() != 0) sp.monitor->progressInfo("authBanner", message.getString());
      }
      return true;
    }
    case 80: {
      log.logInfo("[SSH] Received GLOBAL_REQUEST");
      std::uint32_t pos = 0;
      CharBuilder requestName;
      bool wantReply = false;
      // Without a clean parse it is not known whether a reply is wanted, so none is sent.
      if (!parseGlobalRequest(payload, pos, requestName, wantReply, log)) return true;
      log.logDataSb("GlobalRequestName", requestName);
      log.logDataBool("WantReply", wantReply);
      // The server may wait for an answer, so each request that wants one gets a refusal, whatever
      // its name. During a re-exchange the answer is held until rekeyNewKeys sends it.
      if (wantReply) {
        ByteBuffer reply;
        reply.appendByte(82);
        if (!sendMessage("SSH2_MSG_REQUEST_FAILURE", nullptr, reply, sp, log))
          log.logError("Error sending SSH2_MSG_REQUEST_FAILURE message to server");
      }
      return true;
    }
    default:
      return false;
  }
}

bool SshTransport::sendIgnore(const ByteBuffer& data, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  ByteBuffer payload;
  if (!payload.appendByte(2) || !SshWire::appendStringDb(data, payload) ||
      !sendMessage("IGNORE", nullptr, payload, sp, log)) {
    log.logError("Error sending IGNORE message");
    return false;
  }
  return true;
}

bool SshTransport::sendChannelReply(bool success, const SshChannel& channel, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  ByteBuffer payload;
  // The message carries the server's number for the channel, not ours, because the recipient looks
  // it up among its own.
  if (!payload.appendByte(success ? 99 : 100) || !SshWire::appendUint32(channel.m_serverChannelNum, payload) ||
      !sendMessage(success ? "CHANNEL_SUCCESS" : "CHANNEL_FAILURE", nullptr, payload, sp, log)) {
    log.logError("Error sending channel reply message");
    return false;
  }
  return true;
}

// Only sends the request. The server's answer is not a channel message, so it reaches the caller
// through the reader's m_dbReturnPayload.
bool SshTransport::sendServiceRequest(const char* name, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard logContext(&log, "sendServiceRequest");
  log.logData("svcName", name);
  ByteBuffer payload;
  if (!payload.appendByte(5) || !SshWire::appendString(name, payload) ||
      !sendMessage("SERVICE_REQUEST", name, payload, sp, log)) {
    log.logError("Error requesting service");
    log.logData("ServiceName", name);
    return false;
  }
  log.logData("SentServiceReq", name);
  return true;
}

// ---- parsers

bool parseUserAuthBanner(const ByteBuffer& payload, std::uint32_t& pos, CharBuilder& message, CharBuilder& language,
                         LogSink& log) {
  std::uint8_t type = 0;
  if (!SshWire::readByte(payload, pos, type) || type != 53) {
    log.logError("Error parsing banner message (1)");
    return false;
  }
  if (!SshWire::readString(payload, pos, message, log)) {
    log.logError("Error parsing banner message (2)");
    return false;
  }
  // message is already filled when this fails, so the outputs count only when the result is true.
  if (!SshWire::readString(payload, pos, language, log)) {
    log.logError("Error parsing banner message (3)");
    return false;
  }
  return true;
}

bool parseGlobalRequest(const ByteBuffer& payload, std::uint32_t& pos, CharBuilder& name, bool& wantReply,
                        LogSink& log) {
  std::uint8_t type = 0;
  if (!SshWire::readByte(payload, pos, type) || type != 80) {
    log.logError("Error parsing global request (1)");
    return false;
  }
  if (!SshWire::readString(payload, pos, name, log)) {
    log.logError("Error parsing global request (2)");
    return false;
  }
  // Data that belongs to the particular request may follow; it is left unread from pos on.
  if (!SshWire::readBool(payload, pos, wantReply)) {
    log.logError("Error parsing global request (3)");
    return false;
  }
  return true;
}

bool parseExtendedData(const ByteBuffer& payload, std::uint32_t& pos, std::uint32_t& recipient,
                       std::uint32_t& dataTypeCode, std::uint32_t& length, bool lengthOnly, ByteBuffer& out) {
  std::uint8_t type = 0;
  if (!SshWire::readByte(payload, pos, type) || type != 95 || !SshWire::readUint32(payload, pos, recipient) ||
      !SshWire::readUint32(payload, pos, dataTypeCode))
    return false;
  // Gives the length field as the server wrote it, without checking that so many bytes follow; out
  // is not touched.
  if (lengthOnly) return SshWire::readUint32(payload, pos, length);
  const std::uint32_t before = out.getSize();
  NullLog quiet;
  ByteBuffer data;
  // The bytes go into a buffer of their own first, so a payload cut short leaves out as it was.
  if (!SshWire::readBinaryString(payload, pos, data, quiet) || !out.appendBuffer(data)) return false;
  // Measured by how much out grew: 10 bytes before and 14 after give 4.
  length = out.getSize() - before;
  return true;
}
