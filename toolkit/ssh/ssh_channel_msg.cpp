// Channel traffic (RFC 4254 section 5): what the reader does with each
// channel message, the channel readers, the senders with their window
// rules, EOF, CLOSE and DISCONNECT, and the keep-alive.
//
// Receive window: a channel's window plus the bytes waiting in its pickup
// never exceeds the window it was opened with, so a reader that takes its
// data slowly holds at most that much per channel. The refill happens when
// the window falls to 131,072 or below, and again whenever the caller takes
// bytes from the pickup.
//
// Send window: channelSendData2 cuts the data to the server's window and
// packet size and waits (at most 60 s) for WINDOW_ADJUST when the window
// is used up; sendChannelData refuses data beyond the window.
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

// At or below this many bytes of receive window consumeRcvWindow considers a refill. Waiting until
// then gathers many small messages into one WINDOW_ADJUST.
constexpr std::uint32_t kWindowAdjustThreshold = 131072;
// Floor for the packet size a caller of channelSendData2 asks for. The server's own maximum still
// wins when it is smaller.
constexpr std::uint32_t kMinChunkLimit = 1024;
// Bytes of a packet kept free for what surrounds the data: the 9 bytes of message type, channel
// number and data length, and the framing the transport adds.
constexpr std::uint32_t kPacketOverhead = 64;
// With less send window than this, channelSendData2 looks for incoming messages before each chunk,
// so that a WINDOW_ADJUST is picked up before the window is used up.
constexpr std::uint32_t kLowServerWindow = 8200;
// With more send window than kLowServerWindow, this many chunks may go out without a look at the
// incoming side.
constexpr std::uint32_t kSendsBeforeLook = 16;
constexpr std::uint32_t kWindowWaitMs = 60000;
// The reason code for "by application" in the SSH transport protocol.
constexpr std::uint32_t kDisconnectByApplication = 11;

// Leaves a log context entered only on some condition.
struct OptionalContext {
  OptionalContext(LogSink& l, const char* name, bool on) : log(l), entered(on) {
    if (on) log.enterContext(name, true);
  }
  // Goes by the flag saved at construction and not by the condition itself, so each enter has its
  // leave even when the verbose setting changes in between.
  ~OptionalContext() {
    if (entered) log.leaveContext();
  }
  // A copy would leave the same context a second time.
  OptionalContext(const OptionalContext&) = delete;
  OptionalContext& operator=(const OptionalContext&) = delete;
  LogSink& log;
  bool entered;
};

void appendChannelEq(CharBuilder& line, std::uint32_t num) {
  line.append("channel=");
  line.appendUInt(num);
}

// Case-insensitive substring test on plain ASCII.
bool containsNoCase(const CharBuilder& text, const char* part) { return text.containsNoCase(part); }

}  // namespace

// ---- parsers

bool SshTransport::parseDisconnect(const ByteBuffer& payload, std::uint32_t& reasonCode, CharBuilder& description,
                                   LogSink& log) {
  // The outputs are reset first, so a message that fails early leaves reason 0 and an empty
  // description. When only the description fails, the reason already read stays. The number in
  // each error text tells which field was bad. The language tag that ends the message is not read.
  reasonCode = 0;
  description.clear();
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  if (!SshWire::readByte(payload, pos, type) || type != 1) {
    log.logError("Error parsing disconnect (1)");
    return false;
  }
  if (!SshWire::readUint32(payload, pos, reasonCode)) {
    log.logError("Error parsing disconnect (2)");
    return false;
  }
  if (!SshWire::readString(payload, pos, description, log)) {
    log.logError("Error parsing disconnect (3)");
    return false;
  }
  return true;
}

bool SshTransport::parseExitSignal(const ByteBuffer& payload, SshChannel& channel, LogSink& log) {
  // Reads the whole CHANNEL_REQUEST again from its type byte, so it needs the complete payload and
  // not the position parseChannelRequest reached. The channel's fields are filled one by one; a
  // failure part way keeps those already read.
  LogContextGuard logContext(&log, "parseExitSignal");
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  if (!SshWire::readByte(payload, pos, type) || type != 98) return false;
  std::uint32_t recipient = 0;
  if (!SshWire::readUint32(payload, pos, recipient)) return false;
  log.logDataUint("channelNum", recipient);
  CharBuilder requestType;
  if (!SshWire::readString(payload, pos, requestType, log)) return false;
  log.logDataSb("requestType", requestType);
  bool wantReply = false;
  if (!SshWire::readBool(payload, pos, wantReply)) return false;
  channel.m_exitSignalName.clear();
  if (!SshWire::readString(payload, pos, channel.m_exitSignalName, log)) return false;
  log.logDataSb("signalName", channel.m_exitSignalName);
  if (!SshWire::readBool(payload, pos, channel.m_coreDumped)) return false;
  log.logDataBool("coreDumped", channel.m_coreDumped);
  channel.m_exitErrorMessage.clear();
  if (!SshWire::readString(payload, pos, channel.m_exitErrorMessage, log)) return false;
  log.logDataSb("errorMessage", channel.m_exitErrorMessage);
  // Reached only when each field up to the error message was read. processChannelMsg sets the same
  // flag before the call, so there it is set for a damaged message as well.
  channel.m_receivedExitSignal = true;
  return true;
}

// Adds the data of one CHANNEL_DATA message to out. numBytes is the length of this message alone,
// which is what the receive window is charged with: with 100 bytes already in out and 50 arriving,
// out ends with 150 and numBytes is 50.
bool parseChannelData(const ByteBuffer& payload, std::uint32_t& recipient, std::uint32_t& numBytes, ByteBuffer& out,
                      LogSink& log) {
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  numBytes = 0;
  // The data is read into a local buffer first, so a message that does not parse leaves out as it
  // was.
  ByteBuffer data;
  NullLog quiet;
  if (!SshWire::readByte(payload, pos, type) || type != 94 || !SshWire::readUint32(payload, pos, recipient) ||
      !SshWire::readBinaryString(payload, pos, data, quiet)) {
    log.logError("Parsing MSG_CHANNEL_DATA failed.");
    log.logDataUint("mType", type);
    return false;
  }
  numBytes = data.getSize();
  // Bytes already in out must stay in front, since a channel is a byte stream; only an empty out
  // can simply take over the new buffer.
  if (out.isEmpty()) {
    out.takeFrom(data);
    return true;
  }
  return out.appendBuffer(data);
}

// Gets the data length without extracting the data, for the case where a handler receives the
// whole payload. The length field is compared with the bytes that follow it, so a message claiming
// 500 bytes but carrying 200 is refused and the window is not charged for it.
bool parseChannelDataLength(const ByteBuffer& payload, std::uint32_t& recipient, std::uint32_t& numBytes,
                            LogSink& log) {
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  if (!SshWire::readByte(payload, pos, type) || type != 94 || !SshWire::readUint32(payload, pos, recipient) ||
      !SshWire::readUint32(payload, pos, numBytes) || numBytes > payload.getSize() - pos) {
    log.logError("Parsing MSG_CHANNEL_DATA length failed.");
    log.logDataUint("mType", type);
    return false;
  }
  return true;
}

// Reads the part common to all channel requests. On success pos stands at the first byte of the
// type-specific part, where processChannelMsg goes on to read the exit status.
bool parseChannelRequest(const ByteBuffer& payload, std::uint32_t& pos, std::uint32_t& recipient,
                         CharBuilder& requestType, bool& wantReply, LogSink& log) {
  std::uint8_t type = 0;
  return SshWire::readByte(payload, pos, type) && type == 98 && SshWire::readUint32(payload, pos, recipient) &&
         SshWire::readString(payload, pos, requestType, log) && SshWire::readBool(payload, pos, wantReply);
}

// ---- the reader's channel messages

bool SshTransport::processChannelMsg(std::uint32_t msgType, std::int32_t channelNum, ByteBuffer& payload,
                                     SshReadContext& context, SocketParams& sp, LogSink& log) {
  // Methods called from here, such as consumeRcvWindow and channelSendClose, take this same lock
  // again, so it has to allow repeated locking by one thread.
  LockGuard lock(this);
  // Type and number are recorded before anything can fail. The readers look at them after
  // sshReadMessage to decide whether their wait is over.
  context.m_msgType = msgType;
  context.m_msgChannelNum = channelNum;
  OptionalContext logContext(log, "processChannelMsg", context.m_verbose);
  CharBuilder name;
  msgTypeName(msgType, name);
  if (log.verbose()) log.logDataSb("messageType", name);
  sp.clearResults();

  // A channel the pool does not know can still be served through the context's m_pChannel. With
  // neither there is no record to update, and the message fails.
  SshChannel* pooled = m_channels.checkoutChannel(channelNum);
  SshChannelHolder holder(&m_channels, pooled);
  SshChannel* channel = pooled ? pooled : context.m_pChannel;
  if (!channel) {
    log.logError("Internal error: The SshChannel is missing.");
    log.logDataInt("clientChannelNum", channelNum);
    log.logError("process channel message failed");
    return false;
  }
  // The log lines and the answering CLOSE use the number stored in the record, while channelNum
  // remains the one used to match the context.
  const std::uint32_t num = channel->m_clientChannelNum;
  // The context's buffers and handler serve the channel it waits for; data
  // of the other channels stays in their own records.
  const bool forCaller = context.m_channelNum == -1 || context.m_channelNum == channelNum;
  // For channel data the order of preference is handler, then the caller's buffer, then the
  // channel's pickup. When the context waits for channel 5 and data for channel 7 arrives, both
  // pointers are null and the bytes go to channel 7's pickup.
  SshChannelHandler* const handler = forCaller ? context.m_pHandler : nullptr;
  ByteBuffer* const dataOut = forCaller ? context.m_pDataOut : nullptr;
  ByteBuffer* const extOut = forCaller ? context.m_pExtDataOut : nullptr;
  CharBuilder line;

  switch (msgType) {
    case 94: {
      if (m_keepSessionLog) {
        line.append("CHANNEL_DATA: ");
        appendChannelEq(line, num);
        line.append(" payloadSize=");
        line.appendUInt(payload.getSize());
        sessionLogAppend("TRAN< ", line.getString(), "\r\n");
      }
      std::uint32_t recipient = 0, numBytes = 0;
      bool parsed;
      if (handler) {
        // The length has to be taken before the payload moves into the context, because the
        // handler reads it from there and the window is charged further down.
        parsed = parseChannelDataLength(payload, recipient, numBytes, log);
        if (parsed) {
          context.m_dbReturnPayload.takeFrom(payload);
          handler->onChannelMessage(context, *channel, &log);
        }
      } else if (dataOut) {
        parsed = parseChannelData(payload, recipient, numBytes, *dataOut, log);
      } else {
        if (log.verbose() && context.m_verbose) log.logInfo("Returning channel data to m_dataPickup");
        parsed = parseChannelData(payload, recipient, numBytes, channel->m_dataPickup, log);
      }
      if (!parsed) {
        log.logError("Failed to parse CHANNEL_DATA message.");
        break;
      }
      // Charged after the bytes are stored, because consumeRcvWindow counts the pickups to decide
      // how much window to give back. Data handed to a handler or to the caller's buffer does not
      // count as waiting.
      consumeRcvWindow(*channel, numBytes, sp, log);
      break;
    }
    case 93: {
      // Starts after the type byte, which the switch has already settled.
      std::uint32_t pos = 1, recipient = 0, bytes = 0;
      const bool parsed = SshWire::readUint32(payload, pos, recipient) && SshWire::readUint32(payload, pos, bytes);
      if (m_keepSessionLog) {
        line.append("WINDOW_ADJUST: ");
        appendChannelEq(line, num);
        line.append(" numBytes=");
        line.appendUInt(bytes);
        sessionLogAppend("TRAN< ", line.getString(), "\r\n");
      }
      if (parsed)
        channel->m_serverWinSize += bytes;
      else
        log.logError("Failed to parse WINDOW_ADJUST message.");
      break;
    }
    case 95: {
      // The caller's extended buffer comes first. Without one, m_stderrToStdout merges these bytes
      // into the normal pickup in order of arrival; otherwise they wait separately in
      // m_exDataPickup.
      ByteBuffer& dest = extOut                     ? *extOut
                         : context.m_stderrToStdout ? channel->m_dataPickup
                                                    : channel->m_exDataPickup;
      std::uint32_t pos = 0, recipient = 0, code = 0, length = 0;
      const bool parsed = parseExtendedData(payload, pos, recipient, code, length, false, dest);
      if (m_keepSessionLog) {
        line.append("CHANNEL_EXTENDED_DATA: ");
        appendChannelEq(line, num);
        line.append(" payloadSize=");
        line.appendUInt(payload.getSize());
        sessionLogAppend("TRAN< ", line.getString(), "\r\n");
      }
      if (!parsed) {
        log.logError("Failed to parse EXTENDED_DATA message.");
        break;
      }
      // Extended data uses up the same receive window as normal data, so it is charged the same
      // way.
      consumeRcvWindow(*channel, length, sp, log);
      if (log.verbose()) log.logInfo("Received extended data.");
      break;
    }
    case 96:
      // Set in the record for later reads and in the context for the read in progress. The flag
      // goes up before the handler runs, so the handler already sees the new state.
      channel->m_receivedEof = true;
      context.m_receivedEof = true;
      context.m_dbReturnPayload.takeFrom(payload);
      if (m_keepSessionLog) {
        line.append("CHANNEL_EOF: ");
        appendChannelEq(line, num);
        sessionLogAppend("TRAN< ", line.getString(), "\r\n");
      }
      if (handler) handler->onChannelMessage(context, *channel, &log);
      break;
    case 97:
      channel->m_receivedClose = true;
      context.m_receivedClose = true;
      context.m_dbReturnPayload.takeFrom(payload);
      if (m_keepSessionLog) {
        line.append("CHANNEL_CLOSE: ");
        appendChannelEq(line, num);
        sessionLogAppend("TRAN< ", line.getString(), "\r\n");
      }
      if (handler) handler->onChannelMessage(context, *channel, &log);
      // Each side has to send its own CLOSE. When this side closed first, the message just
      // received is the answer and nothing more is sent; otherwise the answer goes out here.
      if (!channel->m_sentClose) {
        // Separate socket results for the answer, so that the outcome of this send does not
        // replace what sp says about the read. The abort monitor is shared.
        SocketParams quiet(sp.monitor);
        channelSendClose(static_cast<std::int32_t>(num), quiet, log);
      }
      break;
    case 91:
    case 92:
    case 99:
    case 100:
      if (m_keepSessionLog) {
        line.append(name.getString());
        line.append(": ");
        appendChannelEq(line, num);
        sessionLogAppend("TRAN< ", line.getString(), "\r\n");
      }
      // Answers to an open or to a request: confirmation, failure, success and failure. The
      // payload is kept in the context for the code that waits for the answer.
      context.m_dbReturnPayload.takeFrom(payload);
      break;
    case 98: {
      if (log.verbose() && !context.m_verbose) log.logInfo("Received CHANNEL REQUEST message");
      std::uint32_t pos = 0, recipient = 0;
      CharBuilder requestType;
      bool wantReply = false;
      if (!parseChannelRequest(payload, pos, recipient, requestType, wantReply, log)) {
        log.logError("Failed to parse CHANNEL_REQUEST");
        return false;
      }
      if (log.verbose() && !context.m_verbose) {
        log.logDataUint("channelNum", recipient);
        log.logDataSb("requestType", requestType);
        log.logDataBool("wantReply", wantReply);
      }
      line.append("CHANNEL_REQUEST: ");
      appendChannelEq(line, num);
      line.appendChar(' ');
      line.appendNameEqQuoted("requestType", requestType.getString());
      if (requestType.equals("exit-status")) {
        // The flag is set even when the number cannot be read; m_exitStatus then keeps its earlier
        // value, 0 at first. No reply is sent for this request.
        channel->m_receivedExitStatus = true;
        std::uint32_t status = 0;
        if (SshWire::readUint32(payload, pos, status)) channel->m_exitStatus = status;
        if (log.verbose()) log.logDataUint("exitStatusCode", channel->m_exitStatus);
        line.append(" statusCode=");
        line.appendUInt(channel->m_exitStatus);
        sessionLogAppend("TRAN< ", line.getString(), "\r\n");
      } else if (containsNoCase(requestType, "keepalive") || containsNoCase(requestType, "keep-alive")) {
        sessionLogAppend("TRAN< ", line.getString(), "\r\n");
        // The names are matched as substrings in any letter case, so a name with a prefix or
        // suffix counts too. An IGNORE message goes out in each case, a reply only when one was
        // asked for.
        ByteBuffer empty;
        if (!sendIgnore(empty, sp, log)) return false;
        if (wantReply) {
          // The reply is a refusal, and it serves the purpose: the server only needs some answer
          // to know that the connection is alive. The log line below says so because the failure
          // looks alarming in a session log.
          if (!sendChannelReply(false, *channel, sp, log)) return false;
          sessionLogAppend("TRAN* ", "(this is not actually a failure, it is normal)", "\r\n");
        }
      } else if (requestType.equals("exit-signal")) {
        channel->m_receivedExitSignal = true;
        // The result is not needed: the flag above already marks the signal as received, and the
        // log line is built from whatever fields were read.
        parseExitSignal(payload, *channel, log);
        line.appendChar(' ');
        line.appendNameEqQuoted("signalName", channel->m_exitSignalName.getString());
        line.append(" coreDumped=");
        line.appendUInt(channel->m_coreDumped ? 1 : 0);
        line.appendChar(' ');
        line.appendNameEqQuoted("errorMessage", channel->m_exitErrorMessage.getString());
        sessionLogAppend("TRAN< ", line.getString(), "\r\n");
      } else {
        sessionLogAppend("TRAN< ", line.getString(), "\r\n");
        // Requests not handled above are refused, but only when the server wants a reply; an
        // unrequested one would be taken for the answer to something else.
        if (wantReply && !sendChannelReply(false, *channel, sp, log)) return false;
      }
      break;
    }
    default:
      log.logError("Unexpected SSH channel message.");
      log.logDataSb("messageType", name);
      break;
  }
  return true;
}

// ---- windows

bool SshTransport::consumeRcvWindow(SshChannel& channel, std::uint32_t n, SocketParams& sp, LogSink& log) {
  // Charges n received bytes to the window and tops it up when it has run low. Store the data
  // first, then call this. With n = 0 it only checks whether a refill is due, which is how
  // readChannelDataEx uses it after emptying a pickup.
  LockGuard lock(this);
  // Stops at 0 when the server sent more than it was allowed: 1,500 bytes against a window of
  // 1,000 leave 0, where a plain unsigned subtraction would wrap to a huge window.
  channel.m_clientWinSize = n >= channel.m_clientWinSize ? 0 : channel.m_clientWinSize - n;
  // m_holdWindowAdjusts suppresses refills altogether; the window keeps shrinking until a later
  // call finds the hold released.
  if (channel.m_clientWinSize > kWindowAdjustThreshold || m_holdWindowAdjusts) return true;
  // Bytes still waiting for the caller are not given back yet.
  const std::uint64_t waiting =
      static_cast<std::uint64_t>(channel.m_dataPickup.getSize()) + channel.m_exDataPickup.getSize();
  const std::uint32_t initial = channel.m_clientInitialWindowSize;
  // For a channel opened with 2,097,152 bytes, of which 300,000 wait in the pickups while the
  // window is down to 100,000, the target is 1,797,152 and the adjustment 1,697,152. With
  // 2,000,000 waiting the target is 97,152, below the window, and nothing is sent.
  const std::uint32_t target = waiting >= initial ? 0 : static_cast<std::uint32_t>(initial - waiting);
  if (target <= channel.m_clientWinSize) return true;
  return sendWindowAdjust(channel, target - channel.m_clientWinSize, sp, log);
}

bool SshTransport::sendWindowAdjust(SshChannel& channel, std::uint32_t n, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  // The record is raised before the message is sent, so it already includes the grant while
  // sendMessage runs.
  channel.m_clientWinSize += n;
  ByteBuffer payload;
  CharBuilder detail;
  appendChannelEq(detail, channel.m_clientChannelNum);
  detail.append(" amount=");
  detail.appendUInt(n);
  // The message names the channel by the server's number, because that is how the receiving side
  // knows it. The log text above uses the client's number.
  if (!payload.appendByte(93) || !SshWire::appendUint32(channel.m_serverChannelNum, payload) ||
      !SshWire::appendUint32(n, payload) || !sendMessage("WINDOW_ADJUST", detail.getString(), payload, sp, log)) {
    log.logError("Error sending window-adjust request");
    return false;
  }
  return true;
}

// ---- reading

bool SshTransport::readChannelData(std::int32_t num, SshReadContext& context, SocketParams& sp, LogSink& log) {
  // With ignoreExtended false, extended data and channel requests end the wait as well as normal
  // data.
  return readChannelDataEx(num, false, context, sp, log);
}

bool SshTransport::readChannelDataEx(std::int32_t num, bool ignoreExtended, SshReadContext& context,
                                     SocketParams& sp, LogSink& log) {
  // Works in three stages: bytes already waiting in the pickups, then a channel known to be
  // closed, then messages from the socket until one concerns the caller. True means the context
  // has something to look at, which may be data, a flag or m_channelGone; false means a timeout or
  // a failure.
  LockGuard lock(this);
  OptionalContext logContext(log, "readChannelData", context.m_verbose);
  SshChannel* channel = m_channels.checkoutChannel(num);
  SshChannelHolder holder(&m_channels, channel);
  if (!channel) {
    log.logInfo("Channel no longer exists.");
    // A missing channel is reported through this flag and not through the result, so callers have
    // to test it, as readChannelToClose does.
    context.m_channelGone = true;
    return true;
  }
  context.m_channelGone = false;

  bool moved = false;
  // Bytes in the pickup arrived earlier than anything still on the socket and must be delivered
  // first. Without a buffer from the caller they stay where they are.
  if (context.m_pDataOut && !channel->m_dataPickup.isEmpty()) {
    ByteBuffer& out = *context.m_pDataOut;
    if (out.isEmpty()) {
      out.takeFrom(channel->m_dataPickup);
    } else {
      out.appendBuffer(channel->m_dataPickup);
      // After an append the pickup has to be emptied by hand, or the next call would deliver the
      // same bytes again.
      channel->m_dataPickup.clear();
    }
    moved = true;
  }
  if (!ignoreExtended && context.m_pExtDataOut && !channel->m_exDataPickup.isEmpty()) {
    ByteBuffer& out = *context.m_pExtDataOut;
    if (out.isEmpty()) {
      out.takeFrom(channel->m_exDataPickup);
    } else {
      out.appendBuffer(channel->m_exDataPickup);
      channel->m_exDataPickup.clear();
    }
    moved = true;
  }
  // The count passed is 0 because these bytes were charged when they arrived; only the waiting
  // total has shrunk. Returning before the flags are copied lets buffered data reach the caller
  // ahead of a CLOSE received meanwhile.
  if (moved) {
    // The caller took bytes: the window they held can go back.
    consumeRcvWindow(*channel, 0, sp, log);
    return true;
  }

  if (context.m_verbose && !context.m_pHandler) log.logError("No m_pHandler.");
  context.m_msgType = 0;
  context.m_msgChannelNum = -1;
  // The wait is for this channel; the others' messages go to their records.
  context.m_channelNum = num;
  if (!checkSendIgnore(sp, log)) {
    log.logError("checkSendIgnore failed.");
    return false;
  }
  auto copyFlags = [&]() {
    context.m_receivedClose = channel->m_receivedClose;
    context.m_receivedEof = channel->m_receivedEof;
    context.m_receivedExitStatus = channel->m_receivedExitStatus;
    context.m_receivedExitSignal = channel->m_receivedExitSignal;
  };
  // Replaces the context's flags with those of this channel. processChannelMsg sets the context's
  // EOF and CLOSE for whichever channel a message names, so the copy is repeated after each
  // message.
  copyFlags();
  // After CLOSE nothing more comes for the channel, so waiting would only run into the timeout.
  // EOF alone does not stop here, since an exit status or CLOSE can still follow.
  if (channel->m_receivedClose || channel->m_disconnected) return true;

  if (context.m_startTickMs == 0) context.m_startTickMs = tickCount();
  const std::uint32_t start = tickCount();
  sp.clearResults();
  context.m_dbReturnPayload.clear();
  // Remembers which events were known at the start. The loop ends on an event that is new in this
  // call; otherwise an EOF from an earlier call would end each later one before the exit status or
  // CLOSE is seen.
  const bool hadEof = channel->m_receivedEof;
  const bool hadExitStatus = channel->m_receivedExitStatus;
  const bool hadExitSignal = channel->m_receivedExitSignal;

  for (;;) {
    if (!sshReadMessage(context, sp, log)) return false;
    applyTinyTotalTimeoutRule(context, "sshRp.m_totalTimeoutMs_wf is too small (5)", log);
    if (totalTimeoutElapsed(context, sp)) {
      log.logError("too much time.");
      return false;
    }
    copyFlags();
    const bool verbose = log.verbose();
    if (channel->m_receivedClose) {
      if (verbose) log.logInfo("Returning because of CHANNEL_CLOSE");
      return true;
    }
    if (channel->m_receivedEof && !hadEof) {
      if (verbose) log.logInfo("Returning because of channel EOF");
      return true;
    }
    if (channel->m_receivedExitStatus && !hadExitStatus) {
      if (verbose) log.logInfo("Returning because of channel exit-status");
      return true;
    }
    if (channel->m_receivedExitSignal && !hadExitSignal) {
      if (verbose) log.logInfo("Returning because of channel exit-signal");
      return true;
    }
    const std::uint32_t type = context.m_msgType;
    // Other types, such as WINDOW_ADJUST, have already been dealt with by processChannelMsg and
    // mean nothing to the caller, so the loop goes on. With ignoreExtended only normal data counts
    // here.
    if (type == 94 || (!ignoreExtended && (type == 98 || type == 95))) return true;
    // An idle timeout of 0 allows a single message: if it was not one the caller waits for, the
    // call ends as timed out.
    if (context.m_idleTimeoutMs == 0) {
      sp.timedOutFlag = true;
      return false;
    }
    const std::uint32_t now = tickCount();
    // A tick below the start means the counter has wrapped. The wait ends as timed out, and the
    // subtraction below only sees ordered values.
    if (now < start) {
      sp.timedOutFlag = true;
      return false;
    }
    if (context.m_totalTimeoutMs_wf != 0 && now - start >= context.m_totalTimeoutMs_wf) {
      log.logInfo("SSH read channel timeout: Elapsed time greater than max total time allowed.");
      sp.timedOutFlag = true;
      return false;
    }
    sp.clearResults();
    context.m_dbReturnPayload.clear();
  }
}

bool SshTransport::readChannelToClose(std::int32_t num, SshReadContext& context, SocketParams& sp, LogSink& log,
                                      bool& disconnected) {
  // Reads and throws away what still arrives until the server's CLOSE is seen. The discarded bytes
  // are charged and refilled like others, so a server with much left to send is not stuck on a
  // used-up window before it can close.
  LockGuard lock(this);
  LogContextGuard logContext(&log, "readChannelToClose");
  if (context.m_verbose && !context.m_pHandler) log.logError("No m_pHandler.");
  sp.clearResults();
  disconnected = false;
  context.m_channelNum = num;
  context.m_startTickMs = tickCount();
  ByteBuffer discard;
  ByteBuffer* const savedOut = context.m_pDataOut;
  ByteBuffer* const savedExt = context.m_pExtDataOut;
  // Puts the caller's buffer pointers back on each of the returns below; without it the context
  // would keep pointing at the local discard buffer after it is gone.
  struct Restore {
    SshReadContext& c;
    ByteBuffer* out;
    ByteBuffer* ext;
    ~Restore() {
      c.m_pDataOut = out;
      c.m_pExtDataOut = ext;
    }
  } restore{context, savedOut, savedExt};

  for (;;) {
    applyTinyTotalTimeoutRule(context, "sshRp.m_totalTimeoutMs_wf is too small (3)", log);
    if (totalTimeoutElapsed(context, sp)) return false;
    // Emptied each round, so a long tail of data does not pile up in memory.
    discard.clear();
    context.m_receivedClose = context.m_receivedEof = false;
    context.m_msgChannelNum = -1;
    context.m_numMessages = 0;
    context.m_pDataOut = &discard;
    context.m_pExtDataOut = &discard;
    const bool ok = readChannelData(num, context, sp, log);
    // Copied before the checks, so the caller learns of a disconnect even though the call returns
    // false.
    disconnected = context.m_disconnected;
    if (context.m_disconnected) {
      log.logError("disconnected.");
      return false;
    }
    if (context.m_channelGone) {
      log.logError("Channel no longer exists.");
      return false;
    }
    // A plain timeout returns without the error text that follows for real failures.
    if (sp.timedOutOnly()) return false;
    if (!ok) {
      log.logError("readChannelData failed.");
      return false;
    }
    if (sp.hasHardFailure() || sp.timedOutFlag) {
      sp.logSocketResults("readChannelData", &log);
      return false;
    }
    if (sp.monitor && sp.monitor->abortCheck(&log)) {
      log.logError("Aborted by app.");
      return false;
    }
    // The number is compared because a CLOSE for another channel may be the message this round has
    // read.
    if (context.m_receivedClose && context.m_msgChannelNum == num) return true;
    // CLOSE already seen before this round (readChannelData returned at
    // once): nothing more will come for the channel.
    if (context.m_receivedClose && context.m_numMessages == 0) return true;
  }
}

int SshTransport::waitForChannelData(SshReadContext& context, std::int32_t& num, SocketParams& sp, LogSink& log) {
  // Returns 1 with num set when a message was handled, 0 when none came, and -1 on a hard socket
  // failure. The channel number -1 makes the context serve all channels, so processChannelMsg
  // passes data of any of them to the caller's handler or buffer.
  LockGuard lock(this);
  LogContextGuard logContext(&log, "waitForChannelData");
  if (context.m_verbose && !context.m_pHandler) log.logError("No m_pHandler.");
  num = -1;
  context.m_msgChannelNum = -1;
  context.m_channelNum = -1;
  if (sshReadMessage(context, sp, log)) {
    num = context.m_msgChannelNum;
    return 1;
  }
  return sp.hasHardFailure() ? -1 : 0;
}

// ---- sending

bool SshTransport::sendChannelData(std::int32_t num, const std::uint8_t* data, std::uint32_t numBytes,
                                   SshReadContext& context, SocketParams& sp, LogSink& log) {
  // Nothing to send counts as success, even without a channel. Otherwise the data goes out whole
  // or not at all; unlike channelSendData2, this method does not wait for window.
  if (!data || numBytes == 0) return true;
  LockGuard lock(this);
  OptionalContext logContext(log, "sendChannelData", log.verbose() || context.m_verbose);
  if (num == -1) {
    log.logError("No SSH channel.");
    return false;
  }
  SshChannel* channel = m_channels.checkoutChannel(num);
  SshChannelHolder holder(&m_channels, channel);
  if (!channel) {
    log.logError("Channel not found.");
    log.logDataInt("clientChannelNum", num);
    return false;
  }
  context.m_channelNum = num;
  // More than the window allows would break the protocol: refused whole.
  if (numBytes > channel->m_serverWinSize) {
    log.logError("Sent more data than the server window size allows!");
    log.logDataUint("numBytes", numBytes);
    log.logDataUint("serverWindowSize", channel->m_serverWinSize);
    return false;
  }
  // The message is built in a member that outlives the call, so it is cleared before use and again
  // on both ways out, leaving no channel data behind.
  m_channelDataOut.clear();
  CharBuilder detail;
  appendChannelEq(detail, channel->m_clientChannelNum);
  detail.append(" numBytes=");
  detail.appendUInt(numBytes);
  if (!m_channelDataOut.appendByte(94) || !SshWire::appendUint32(channel->m_serverChannelNum, m_channelDataOut) ||
      !SshWire::appendBinaryString(data, numBytes, m_channelDataOut) ||
      !sendMessage("CHANNEL_DATA", detail.getString(), m_channelDataOut, sp, log)) {
    m_channelDataOut.secureClear();
    log.logError("Error sending data");
    return false;
  }
  m_channelDataOut.secureClear();
  // Lowered only after a successful send. The check above guarantees that numBytes fits, so this
  // cannot wrap.
  channel->m_serverWinSize -= numBytes;
  return true;
}

bool SshTransport::pollIncomingNoKeepAlive(SocketParams& sp, LogSink& log) {
  // For callers that only want to look: unlike pollIncoming, this never sends a keep-alive first.
  LockGuard lock(this);
  return m_endpoint.pollDataAvailable(sp, &log);
}

bool SshTransport::pollIncoming(SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  // False can mean that no data waits or that the keep-alive could not be sent. Callers tell the
  // two apart by the failure state in sp, as channelSendData2 does.
  if (!checkSendIgnore(sp, log)) return false;
  return m_endpoint.pollDataAvailable(sp, &log);
}

bool SshTransport::checkSendIgnore(SocketParams& sp, LogSink& log) {
  // A setting of 0 turns keep-alives off. The method takes no lock itself; its callers here
  // already hold it.
  if (m_keepAliveMs == 0) return true;
  const std::uint32_t now = tickCount();
  // Only silence longer than the interval counts: with 20,000 ms and the last send at tick 5,000,
  // nothing is sent at 25,000 and an IGNORE goes out at 25,001. A tick below the last one means
  // the counter wrapped, and a keep-alive is sent at once.
  if (now < m_lastSendTick || now - m_lastSendTick > m_keepAliveMs) {
    ByteBuffer empty;
    if (!sendIgnore(empty, sp, log)) return false;
  }
  return true;
}

bool SshTransport::readUntilRcvWindowAdjust(SshChannel& channel, SshReadContext& context, SocketParams& sp,
                                            LogSink& log) {
  LockGuard lock(this);
  LogContextGuard logContext(&log, "readUntilRcvWindowAdjust");
  const std::uint32_t start = tickCount();
  // The window changes while sshReadMessage runs: a WINDOW_ADJUST for this channel adds to the
  // same record this loop tests. The caller must keep the channel checked out meanwhile.
  while (channel.m_serverWinSize == 0) {
    // A fresh context for each read keeps these messages from touching the caller's flags and
    // payload; only its total timeout is carried over.
    SshReadContext read;
    read.m_channelNum = -1;
    read.m_idleTimeoutMs = 0;
    read.m_totalTimeoutMs_wf = context.m_totalTimeoutMs_wf;
    sp.clearResults();
    // The result is not used, since a read that brings nothing is normal here. The checks below
    // decide from the socket results and the context's flags.
    sshReadMessage(read, sp, log);
    if (sp.monitor && sp.monitor->abortCheck(&log)) {
      log.logError("aborted by user application.");
      return false;
    }
    if (sp.hasHardFailure()) {
      sp.logSocketResults("sshWindowAdjust1", &log);
      return false;
    }
    if (read.m_disconnected) {
      log.logError("Received DISCONNECT");
      return false;
    }
    if (read.m_receivedClose) {
      log.logError("Received CHANNEL_CLOSE");
      return false;
    }
    if (channel.m_serverWinSize != 0) break;
    // The unsigned difference stays right when the tick counter wraps: from 4,294,967,000 to 500
    // it is 796 ms. A server that grants no window for this long is given up, and the whole
    // connection is closed, not just the channel.
    if (static_cast<std::uint32_t>(tickCount() - start) > kWindowWaitMs) {
      forceClose(log);
      log.logError("No WINDOW_ADJUST seems to be coming...");
      return false;
    }
    // Nothing arrived: wait for the socket rather than spin.
    SocketParams waitParams(sp.monitor);
    m_endpoint.waitReadable(50, waitParams, &log);
  }
  return true;
}

bool SshTransport::channelSendData2(std::int32_t num, const std::uint8_t* data, std::uint32_t numBytes,
                                    std::uint32_t maxPacketSize, SshReadContext& context, SocketParams& sp,
                                    LogSink& log) {
  // Sends the data in chunks, reading incoming messages in between. With a limit of 32,704 and
  // enough window, 100,000 bytes go out as three chunks of 32,704 and one of 1,888. A false result
  // can come after some chunks were already sent, and the caller is not told how many.
  LockGuard lock(this);
  OptionalContext logContext(log, "channelSendData2", log.verbose() || context.m_verbose);
  if (num == -1) {
    log.logError("No SSH channel.");
    return false;
  }
  SshChannel* channel = m_channels.checkoutChannel(num);
  SshChannelHolder holder(&m_channels, channel);
  if (!channel) {
    log.logError("Channel not found.");
    log.logDataInt("clientChannelNum", num);
    return false;
  }
  context.m_channelNum = num;
  const std::uint32_t limit = channelChunkLimit(maxPacketSize, channel->m_serverMaxPacketSize);
  CharBuilder detail;
  appendChannelEq(detail, channel->m_clientChannelNum);
  // This is the total for the call, so the log shows the same number for each chunk.
  detail.append(" numBytes=");
  detail.appendUInt(numBytes);

  std::uint32_t remaining = numBytes;
  const std::uint8_t* p = data;
  while (remaining > 0) {
    std::uint32_t chunk = remaining < limit ? remaining : limit;
    // May bring the chunk down to 0 when the window is used up; that case is handled after the
    // look at the incoming side.
    if (chunk > channel->m_serverWinSize) chunk = channel->m_serverWinSize;
    // Puts the counter over its limit, which forces the look below.
    if (channel->m_serverWinSize < kLowServerWindow) m_sendsSinceRead = kSendsBeforeLook + 1;
    if (m_sendsSinceRead > kSendsBeforeLook) {
      OptionalContext checkContext(log, "winAdjustCheck", log.verbose() || context.m_verbose);
      bool waiting = pollIncoming(sp, log);
      // pollIncoming also returns false when its keep-alive fails, so the failure has to be
      // checked before taking false as "nothing there".
      if (sp.hasHardFailure()) {
        sp.logSocketResults("lowWindowSizeCheck", &log);
        return false;
      }
      // Takes in all that waits, not just one message, because a WINDOW_ADJUST may stand behind
      // data for other channels. The counter is reset only when something was waiting; otherwise
      // the next chunk looks again.
      while (waiting) {
        m_sendsSinceRead = 0;
        SshReadContext read;
        read.m_channelNum = -1;
        read.m_idleTimeoutMs = 0;
        read.m_totalTimeoutMs_wf = context.m_totalTimeoutMs_wf;
        read.m_verbose = context.m_verbose;
        read.m_pHandler = context.m_pHandler;
        const bool got = sshReadMessage(read, sp, log);
        if (sp.monitor && sp.monitor->abortCheck(&log)) {
          log.logError("aborted by user application.");
          return false;
        }
        if (sp.hasHardFailure()) {
          sp.logSocketResults("sshWindowAdjust1", &log);
          return false;
        }
        if (read.m_disconnected) {
          log.logError("Received DISCONNECT");
          return false;
        }
        if (read.m_receivedClose) {
          log.logError("Received CHANNEL_CLOSE");
          return false;
        }
        waiting = pollIncoming(sp, log);
        if (sp.hasHardFailure()) {
          sp.logSocketResults("lowWindowSizeCheck", &log);
          return false;
        }
        // Data was reported but no message came of it. Leaving the loop lets sending go on instead
        // of polling the same state again.
        if (!got) break;
      }
    }
    if (chunk == 0) {
      // The chunk was cut to 0 before the look above, which may have brought new window. In that
      // case the round starts over and the chunk is computed afresh.
      if (channel->m_serverWinSize != 0) continue;
      if (!readUntilRcvWindowAdjust(*channel, context, sp, log)) return false;
      // Makes the next round look at the incoming side once more before it sends.
      m_sendsSinceRead = kSendsBeforeLook + 1;
      continue;
    }
    m_channelDataOut.clear();
    std::uint32_t packetSize = 0;
    if (!m_channelDataOut.appendByte(94) ||
        !SshWire::appendUint32(channel->m_serverChannelNum, m_channelDataOut) ||
        !SshWire::appendBinaryString(p, chunk, m_channelDataOut) ||
        !sendMessageInOnePacket("CHANNEL_DATA", detail.getString(), m_channelDataOut, packetSize, sp, log)) {
      m_channelDataOut.secureClear();
      log.logError("Error sending data");
      return false;
    }
    m_channelDataOut.secureClear();
    ++m_sendsSinceRead;
    // The size is known only after sending, so this can only be logged. channelChunkLimit is what
    // keeps packets within the limit beforehand.
    if (packetSize > channel->m_serverMaxPacketSize) {
      log.logError("Sent packet larger than what server can accept.");
      log.logDataUint("sizeOfPacketSent", packetSize);
      log.logDataUint("serverMaxPacketSize", channel->m_serverMaxPacketSize);
    }
    channel->m_serverWinSize -= chunk;
    remaining -= chunk;
    p += chunk;
  }
  return true;
}

std::uint32_t SshTransport::channelChunkLimit(std::uint32_t maxPacketSize, std::uint32_t serverMaxPacketSize) {
  // A request of 32,768 against a server maximum of 32,768 gives 32,704 data bytes. A request of
  // 512 is raised to 1,024 and gives 960. A server maximum of 50 gives 1, never 0, because a limit
  // of 0 would keep the loop in channelSendData2 from advancing.
  std::uint32_t limit = maxPacketSize < kMinChunkLimit ? kMinChunkLimit : maxPacketSize;
  if (limit > serverMaxPacketSize) limit = serverMaxPacketSize;
  // A server maximum at or below the overhead still lets one byte through.
  return limit > kPacketOverhead ? limit - kPacketOverhead : 1;
}

// ---- EOF, CLOSE, DISCONNECT

bool SshTransport::channelSendEof(std::int32_t num, SocketParams& sp, LogSink& log) {
  // Tells the server that this side sends no more data. The channel stays open for data from the
  // server and still needs a CLOSE from each side.
  LockGuard lock(this);
  LogContextGuard logContext(&log, "channelSendEof");
  sp.clearResults();
  SshChannel* channel = m_channels.checkoutOpenChannel(num);
  SshChannelHolder holder(&m_channels, channel);
  if (!channel) {
    log.logError("Open channel not found");
    log.logDataInt("clientChannelNum", num);
    return false;
  }
  if (channel->m_sentEof) {
    log.logError("Warning: Already sent EOF on this channel...");
    log.logDataInt("clientChannelNum", num);
  }
  ByteBuffer payload;
  CharBuilder detail;
  appendChannelEq(detail, channel->m_clientChannelNum);
  if (!payload.appendByte(96) || !SshWire::appendUint32(channel->m_serverChannelNum, payload) ||
      !sendMessage("CHANNEL_EOF", detail.getString(), payload, sp, log)) {
    log.logError("Error sending EOF");
    return false;
  }
  log.logInfo("Sent SSH Channel EOF");
  // Set only after the message went out, so a failed attempt can be repeated without the warning
  // above.
  channel->m_sentEof = true;
  return true;
}

bool SshTransport::channelSendClose(std::int32_t num, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard logContext(&log, "channelSendClose");
  SshChannel* channel = m_channels.checkoutOpenChannel(num);
  SshChannelHolder holder(&m_channels, channel);
  if (!channel) {
    log.logError("Open channel not found");
    log.logDataInt("clientChannelNum", num);
    m_channels.logChannels(&log);
    // A channel that is no longer open needs no CLOSE, so this counts as success; the channel list
    // is logged to help explain the call.
    return true;
  }
  // Both callers here test m_sentClose before they call, so the warning does not arise from them.
  if (channel->m_sentClose) {
    log.logError("Warning: Already sent CLOSE on this channel...");
    log.logDataInt("clientChannelNum", num);
  }
  ByteBuffer payload;
  CharBuilder detail;
  appendChannelEq(detail, channel->m_clientChannelNum);
  if (!payload.appendByte(97) || !SshWire::appendUint32(channel->m_serverChannelNum, payload) ||
      !sendMessage("CHANNEL_CLOSE", detail.getString(), payload, sp, log)) {
    log.logError("Error sending CLOSE");
    return false;
  }
  channel->m_sentClose = true;
  log.logInfo("Sent SSH Channel CLOSE");
  return true;
}

bool SshTransport::closeChannel(std::int32_t num, bool& disconnected, SshReadContext& context, SocketParams& sp,
                                LogSink& log) {
  // Sends CLOSE, waits for the server's and then sweeps the pool. disconnected is written only by
  // readChannelToClose, so when no wait takes place the caller's value stands and should be set
  // beforehand.
  LockGuard lock(this);
  LogContextGuard logContext(&log, "closeChannel");
  if (context.m_verbose && !context.m_pHandler) log.logError("No m_pHandler.");
  bool receivedClose = false;
  {
    SshChannel* channel = m_channels.checkoutChannel(num);
    // The enclosing braces end this holder before the sweep below runs, so this method no longer
    // has the channel checked out by then.
    SshChannelHolder holder(&m_channels, channel);
    if (!channel) {
      log.logError("Channel not found.");
      log.logDataInt("clientChannelNum", num);
      return false;
    }
    if (channel->m_sentClose) {
      log.logError("CHANNEL_CLOSE already sent for this channel.");
      log.logDataInt("clientChannelNum", num);
      // Success here means only that a CLOSE went out earlier; this call does not wait for the
      // server's answer.
      return true;
    }
    context.m_channelNum = num;
    if (!channelSendClose(num, sp, log)) {
      log.logError("Failed to send channel CLOSE.");
      return false;
    }
    // Read while the channel is still checked out, since the pointer must not be used after the
    // block. If the server closed first there is nothing left to wait for.
    receivedClose = channel->m_receivedClose;
  }
  bool ok = true;
  if (!receivedClose) {
    if (!readChannelToClose(num, context, sp, log, disconnected)) {
      log.logError("Failed to readToClose.");
      ok = false;
    }
  }
  // Runs after a failed wait too, so closed channels are cleared out on that path as well.
  m_channels.sweepClosedChannels(&log);
  return ok;
}

bool SshTransport::sendDisconnect(SocketParams& sp, LogSink& log) {
  // Sends the reason code, a text and its language tag. It does not wait for anything and leaves
  // the connection itself to the caller.
  LockGuard lock(this);
  LogContextGuard logContext(&log, "sendDisconnect");
  sp.clearResults();
  ByteBuffer payload;
  if (!payload.appendByte(1) || !SshWire::appendUint32(kDisconnectByApplication, payload) ||
      !SshWire::appendString("disconnect by application", payload) || !SshWire::appendString("en", payload) ||
      !sendMessage("DISCONNECT", nullptr, payload, sp, log)) {
    log.logError("Error sending disconnect");
    return false;
  }
  log.logInfo("Sent disconnect");
  return true;
}
