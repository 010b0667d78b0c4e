// Opening channels and the channel requests of RFC 4254 (sections 5.1,
// 6 and 7.2): CHANNEL_OPEN for "session", "direct-tcpip" and "x11", the
// wait for its confirmation, and the CHANNEL_REQUEST senders.
//
// Client channel numbers come from one process-wide atomic counter, so
// two transports opening channels at once never take the same number.
#include <atomic>
#include <cstring>

#include "toolkit/core/int_array.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

std::atomic<std::uint32_t> g_nextClientChannelNum{100};

// The mnemonics of RFC 4254 section 8 with their opcodes.
const struct {
  const char* name;
  std::uint8_t opcode;
} kTerminalModes[] = {
    {"VINTR", 1},     {"VQUIT", 2},     {"VERASE", 3},    {"VKILL", 4},     {"VEOF", 5},
    {"VEOL", 6},      {"VEOL2", 7},     {"VSTART", 8},    {"VSTOP", 9},     {"VSUSP", 10},
    {"VDSUSP", 11},   {"VREPRINT", 12}, {"VWERASE", 13},  {"VLNEXT", 14},   {"VFLUSH", 15},
    {"VSWTCH", 16},   {"VSTATUS", 17},  {"VDISCARD", 18}, {"IGNPAR", 30},   {"PARMRK", 31},
    {"INPCK", 32},    {"ISTRIP", 33},   {"INLCR", 34},    {"IGNCR", 35},    {"ICRNL", 36},
    {"IUCLC", 37},    {"IXON", 38},     {"IXANY", 39},    {"IXOFF", 40},    {"IMAXBEL", 41},
    {"ISIG", 50},     {"ICANON", 51},   {"XCASE", 52},    {"ECHO", 53},     {"ECHOE", 54},
    {"ECHOK", 55},    {"ECHONL", 56},   {"NOFLSH", 57},   {"TOSTOP", 58},   {"IEXTEN", 59},
    {"ECHOCTL", 60},  {"ECHOKE", 61},   {"PENDIN", 62},   {"OPOST", 70},    {"OLCUC", 71},
    {"ONLCR", 72},    {"OCRNL", 73},    {"ONOCR", 74},    {"ONLRET", 75},   {"CS7", 90},
    {"CS8", 91},      {"PARENB", 92},   {"PARODD", 93},   {"TTY_OP_ISPEED", 128},
    {"TTY_OP_OSPEED", 129},
};

int terminalModeOpcode(const char* name) {
  if (!name || !*name) return -1;
  for (const auto& m : kTerminalModes) {
    CharBuilder n;
    n.setString(name);
    if (n.equalsNoCase(m.name)) return m.opcode;
  }
  return -1;
}

void appendChannelEq(CharBuilder& line, std::uint32_t num) {
  line.append("channel=");
  line.appendUInt(num);
}

}  // namespace

// What each request that waits for a reply logs.
struct SshRequestTexts {
  const char* sent;
  const char* sendFailed;
  const char* success;
  const char* failure;
  const char* unexpected;
};

namespace {

const SshRequestTexts kEnvTexts = {"Sent env request", "Error sending env request",
                                "Received SUCCESS response to env request.",
                                "Received FAILURE response to env request.",
                                "Unexpected message type received in response to env request."};
const SshRequestTexts kShellTexts = {"Sent shell request", "Error sending shell request",
                                  "Received SUCCESS response to shell request.",
                                  "Received FAILURE response to shell request.",
                                  "Unexpected message type received in response to shell request."};
const SshRequestTexts kExecTexts = {nullptr, "Error sending exec request", "Received SUCCESS response to exec request.",
                                 "Received FAILURE response to exec request.",
                                 "Unexpected message type received in response to exec request."};
const SshRequestTexts kPtyTexts = {"Sent PTY request", "Error sending PTY request",
                                "Received SUCCESS response to PTY request.",
                                "Received FAILURE response to PTY request.",
                                "Unexpected message type received in response to PTY request."};
const SshRequestTexts kX11Texts = {"Sent X11 forwarding request", "Error sending X11 forwarding request",
                                "Received SUCCESS response to X11 forwarding request.",
                                "Received FAILURE response to X11 forwarding request.",
                                "Unexpected message type received in response to X11 forwarding request."};

ByteBuffer requestHeader(std::uint32_t recipient, const char* name, bool wantReply) {
  ByteBuffer b;
  b.appendByte(98);
  SshWire::appendUint32(recipient, b);
  SshWire::appendString(name, b);
  SshWire::appendBool(wantReply, b);
  return b;
}

}  // namespace

std::uint32_t SshTransport::nextClientChannelNum() { return g_nextClientChannelNum.fetch_add(1); }

std::uint32_t SshTransport::peekClientChannelNum() { return g_nextClientChannelNum.load(); }

bool SshTransport::isTerminalModeName(const char* name) { return terminalModeOpcode(name) >= 0; }

void SshTransport::encodeTerminalModes(const ObjectArray& names, const IntArray& values, ByteBuffer& out) {
  out.clear();
  const std::int32_t n = names.size();
  for (std::int32_t i = 0; i < n; ++i) {
    const CharBuilder* name = names.sbAt(i);
    if (!name || name->getSize() == 0) continue;
    const int opcode = terminalModeOpcode(name->getString());
    if (opcode < 0) continue;
    out.appendByte(static_cast<std::uint8_t>(opcode));
    SshWire::appendUint32(static_cast<std::uint32_t>(i < values.size() ? values.at(i) : 0), out);
  }
  out.appendByte(0);
}

bool SshTransport::parseOpenConfirmation(const ByteBuffer& payload, SshChannel& channel, LogSink& log) {
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  if (!SshWire::readByte(payload, pos, type) || type != 91) {
    log.logError("Error parsing channel open response (1)");
    return false;
  }
  std::uint32_t recipient = 0;
  if (!SshWire::readUint32(payload, pos, recipient)) {
    log.logError("Error parsing channel open response (2)");
    return false;
  }
  log.logDataUint("ClientChannelNum", recipient);
  if (!SshWire::readUint32(payload, pos, channel.m_serverChannelNum)) {
    log.logError("Error parsing channel open response (3)");
    return false;
  }
  log.logDataUint("ServerChannelNum", channel.m_serverChannelNum);
  std::uint32_t window = 0;
  if (!SshWire::readUint32(payload, pos, window)) {
    log.logError("Error parsing channel open response (4)");
    return false;
  }
  channel.m_serverInitialWindowSize = window;
  channel.m_serverWinSize = window;
  log.logDataUint("ServerInitialWindowSize", window);
  if (!SshWire::readUint32(payload, pos, channel.m_serverMaxPacketSize)) {
    log.logError("Error parsing channel open response (5)");
    return false;
  }
  log.logDataUint("serverMaxPacketSize", channel.m_serverMaxPacketSize);
  return true;
}

bool SshTransport::parseOpenFailure(const ByteBuffer& payload, std::uint32_t& reasonCode, CharBuilder& description,
                                    LogSink& log) {
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  if (!SshWire::readByte(payload, pos, type) || type != 92) {
    log.logError("Error parsing channel open failure (1)");
    return false;
  }
  std::uint32_t recipient = 0;
  if (!SshWire::readUint32(payload, pos, recipient)) {
    log.logError("Error parsing channel open failure (2)");
    return false;
  }
  if (!SshWire::readUint32(payload, pos, reasonCode)) {
    log.logError("Error parsing channel open failure (3)");
    return false;
  }
  if (!SshWire::readString(payload, pos, description, log)) {
    log.logError("Error parsing channel open failure (4)");
    return false;
  }
  return true;
}

bool SshTransport::sshTransportOpenChannel(SshChannel* channel, std::uint32_t& replyType,
                                           std::int32_t& clientChannelNum, std::uint32_t& failCode,
                                           CharBuilder& failReason, SshReadContext& context, SocketParams& sp,
                                           LogSink& log, bool& disconnected) {
  LockGuard lock(this);
  LogContextGuard logContext(&log, "sshTransportOpenChannel");
  clientChannelNum = -1;
  if (context.m_verbose && !context.m_pHandler) log.logError("No m_pHandler.");
  if (!channel) return false;
  // The channel is ours from here: pooled on success, deleted otherwise.
  struct Release {
    SshReadContext& c;
    SshChannel*& ch;
    ~Release() {
      c.m_pChannel = nullptr;
      delete ch;
    }
  } release{context, channel};
  sp.clearResults();

  std::uint32_t num;
  if (channel->m_channelKind == SshChannelKind::kFileTransfer && stringPropertyContains("serverversion", "Globalscape")) {
    SshChannel* zero = m_channels.checkoutChannel(0);
    const bool hasZero = zero != nullptr;
    m_channels.returnChannel(zero);
    num = hasZero ? nextClientChannelNum() : 0;
  } else {
    num = nextClientChannelNum();
  }
  channel->m_clientChannelNum = num;
  channel->m_clientWinSize = channel->m_clientInitialWindowSize;

  replyType = 0;
  failCode = 0;
  failReason.clear();
  const CharBuilder& type = channel->m_channelType;
  const bool x11 = type.equals("x11");
  const bool directTcp = type.equals("direct-tcpip");
  ByteBuffer payload;
  payload.appendByte(90);
  SshWire::appendString(type.getString(), payload);
  SshWire::appendUint32(num, payload);
  SshWire::appendUint32(channel->m_clientInitialWindowSize, payload);
  SshWire::appendUint32(channel->m_clientMaxPacketSize, payload);
  CharBuilder originIp;
  std::int32_t originPort = 0;
  if (x11) {
    SshWire::appendString(channel->m_x11Address.getString(), payload);
    SshWire::appendUint32(channel->m_x11Port, payload);
  } else if (directTcp) {
    SshWire::appendString(channel->m_directTcpHost.getString(), payload);
    SshWire::appendUint32(channel->m_directTcpPort, payload);
    NullLog quiet;
    if (!m_endpoint.getLocalAddress(originIp, originPort, &quiet)) {
      originIp.setString("127.0.0.1");
      originPort = 0;
    }
    SshWire::appendString(originIp.getString(), payload);
    SshWire::appendUint32(static_cast<std::uint32_t>(originPort), payload);
  }
  if (log.verbose()) {
    log.logDataSb("channelType", type);
    log.logDataUint("clientChannel", num);
    log.logDataUint("clientInitialWindowSize", channel->m_clientInitialWindowSize);
    log.logDataUint("clientMaxPacketSize", channel->m_clientMaxPacketSize);
    if (directTcp) {
      log.logDataSb("directTcpHost", channel->m_directTcpHost);
      log.logDataUint("directTcpPort", channel->m_directTcpPort);
      log.logDataSb("originatorIP", originIp);
      log.logDataInt("originatorPort", originPort);
    }
  }
  CharBuilder detail;
  detail.append(type.getString());
  detail.appendChar(' ');
  appendChannelEq(detail, num);
  if (x11) {
    detail.appendNameEqQuoted("x11_address", channel->m_x11Address.getString());
    detail.append("x11_port=");
    detail.appendUInt(channel->m_x11Port);
  } else if (directTcp) {
    detail.appendNameEqQuoted("tcp_host", channel->m_directTcpHost.getString());
    detail.append("tcp_port=");
    detail.appendUInt(channel->m_directTcpPort);
  }
  if (!sendMessage("CHANNEL_OPEN", detail.getString(), payload, sp, log)) {
    log.logError("Error sending open channel request");
    disconnected = context.m_disconnected;
    return false;
  }
  log.logInfo("Sent open channel request");

  bool extraneousLogged = false;
  for (std::uint32_t count = 0;; ++count) {
    context.m_channelNum = static_cast<std::int32_t>(num);
    context.m_pChannel = channel;
    const bool ok = readExpectedMessage(context, true, sp, log);
    disconnected = context.m_disconnected;
    if (!ok) {
      log.logError("Error reading channel response.");
      return false;
    }
    if (context.m_msgChannelNum == static_cast<std::int32_t>(num)) {
      if (context.m_msgType == 98) {
        context.m_dbReturnPayload.clear();
        continue;
      }
      break;
    }
    if (channel->m_channelKind == SshChannelKind::kFileTransfer) {
      if (!extraneousLogged)
        log.logInfo(
            "Received extraneous reply to open channel request (InitializeSFtp), reading again for the correct "
            "reply...");
      extraneousLogged = true;
    } else if (!context.m_pHandler) {
      log.logError("Message for another channel arrived when expecting a CHANNEL_OPEN response.");
      return false;
    }
    context.m_dbReturnPayload.clear();
  }

  replyType = context.m_msgType;
  if (replyType == 91) {
    // A confirmation that does not parse whole leaves the channel without
    // the server's numbers: the open fails.
    if (!parseOpenConfirmation(context.m_dbReturnPayload, *channel, log)) return false;
  } else if (replyType == 92) {
    parseOpenFailure(context.m_dbReturnPayload, failCode, failReason, log);
    log.logDataUint("reasonCode", failCode);
    log.logDataSb("errorDescrip", failReason);
    static const char* const kMeanings[] = {
        "Server says it is administratively prohibited.",
        "Server says the connect failed (no further details provided by the server).",
        "Server says it is an unknown channel type.", "Server says it has a resource shortage."};
    if (failCode >= 1 && failCode <= 4) log.logData("reasonCodeMeaning", kMeanings[failCode - 1]);
    return false;
  } else {
    CharBuilder name;
    msgTypeName(replyType, name);
    log.logError("Unexpected message type received in response to open channel request.");
    log.logDataSb("messageType", name);
    return false;
  }
  clientChannelNum = static_cast<std::int32_t>(num);
  m_channels.addChannel(channel);
  channel = nullptr;
  return true;
}

SshChannel* SshTransport::openDirectTcpChannel(MultiString& hostname, std::uint32_t port,
                                               std::int32_t& clientChannelNum, SshReadContext& context,
                                               SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard logContext(&log, "openDirectTcpChannel");
  clientChannelNum = -1;
  if (log.verbose()) {
    log.logDataMs("hostname", hostname);
    log.logDataUint("port", port);
  }
  CharBuilder& host = hostname.getUtf8SbRw();
  host.trim();
  SshChannel* channel = createSshChannel();
  if (!channel) {
    log.logError("Failed to allocated new SSH channel");
    return nullptr;
  }
  channel->m_channelKind = SshChannelKind::kDirectTcp;
  channel->m_channelType.setString("direct-tcpip");
  channel->m_clientInitialWindowSize = SshChannel::kDefaultWindowSize;
  channel->m_clientMaxPacketSize = 4096;
  channel->m_directTcpHost.setString(hostname.getAnsi());
  channel->m_directTcpPort = port;
  context.m_pChannel = channel;
  std::uint32_t replyType = 0, failCode = 0;
  CharBuilder failReason;
  bool disconnected = false;
  if (sshTransportOpenChannel(channel, replyType, clientChannelNum, failCode, failReason, context, sp, log,
                              disconnected)) {
    if (log.verbose()) {
      log.logInfo("[SSH] Direct TCP/IP channel successfully opened.");
      log.logDataInt("channelNum", clientChannelNum);
    }
    return channel;
  }
  log.logError("Failed to open direct-tcpip channel");
  log.logDataUint("failCode", failCode);
  log.logDataSb("failReason", failReason);
  if (disconnected) log.logError("SSH server disconnected.");
  return nullptr;
}

// ---- channel requests

bool SshTransport::sendChannelRequestAndWait(const SshChannelSnapshot& snapshot, const ByteBuffer& payload,
                                             const char* detail, const SshRequestTexts& texts,
                                             SshReadContext& context, SocketParams& sp, LogSink& log,
                                             bool& disconnected) {
  sp.clearResults();
  if (!sendMessage("CHANNEL_REQUEST", detail, payload, sp, log)) {
    log.logError(texts.sendFailed);
    // "exec" (the one request without a sent line) also reports a closed
    // connection.
    if (texts.sent == nullptr) disconnected = sp.connectionClosed;
    return false;
  }
  if (texts.sent) log.logInfo(texts.sent);
  for (;;) {
    context.m_channelNum = static_cast<std::int32_t>(snapshot.m_clientChannelNum);
    const bool ok = readExpectedMessage(context, true, sp, log);
    disconnected = context.m_disconnected;
    if (!ok) {
      log.logError("Error reading channel response.");
      return false;
    }
    switch (context.m_msgType) {
      case 99:
        log.logInfo(texts.success);
        return true;
      case 100:
        log.logError(texts.failure);
        return false;
      case 98:
        continue;
      default:
        break;
    }
    if (context.m_disconnected) {
      log.logError("Disconnected from SSH server.");
      return false;
    }
    CharBuilder name;
    msgTypeName(context.m_msgType, name);
    log.logError(texts.unexpected);
    log.logDataSb("messageType", name);
    return false;
  }
}

bool SshTransport::sendReqEnv(const SshChannelSnapshot& snapshot, MultiString& name, MultiString& value,
                              SshReadContext& context, SocketParams& sp, LogSink& log, bool& disconnected) {
  LockGuard lock(this);
  ByteBuffer payload = requestHeader(snapshot.m_serverChannelNum, "env", true);
  SshWire::appendStringSb(name.getUtf8Sb(), payload);
  SshWire::appendStringSb(value.getUtf8Sb(), payload);
  CharBuilder detail;
  detail.append("env ");
  detail.append(name.getUtf8());
  detail.appendChar('=');
  detail.append(value.getUtf8());
  return sendChannelRequestAndWait(snapshot, payload, detail.getString(), kEnvTexts, context, sp,
                                   log, disconnected);
}

bool SshTransport::sendReqShell(const SshChannelSnapshot& snapshot, SshReadContext& context, SocketParams& sp,
                                LogSink& log, bool& disconnected) {
  LockGuard lock(this);
  ByteBuffer payload = requestHeader(snapshot.m_serverChannelNum, "shell", true);
  CharBuilder detail;
  detail.append("shell ");
  appendChannelEq(detail, snapshot.m_clientChannelNum);
  return sendChannelRequestAndWait(snapshot, payload, detail.getString(), kShellTexts, context,
                                   sp, log, disconnected);
}

bool SshTransport::sendReqExec(const SshChannelSnapshot& snapshot, const ByteBuffer& command,
                               SshReadContext& context, SocketParams& sp, LogSink& log, bool& disconnected) {
  LockGuard lock(this);
  CharBuilder text;
  if (!text.appendN(reinterpret_cast<const char*>(command.getData()), command.getSize())) return false;
  // Sent as a C string: up to the first NUL.
  const char* cmd = text.getString();
  log.logDataQp("commandQP", cmd);
  ByteBuffer payload = requestHeader(snapshot.m_serverChannelNum, "exec", true);
  SshWire::appendString(cmd, payload);
  CharBuilder detail;
  detail.append("exec ");
  appendChannelEq(detail, snapshot.m_clientChannelNum);
  detail.appendChar(' ');
  detail.appendNameEqQuoted("command", cmd);
  return sendChannelRequestAndWait(snapshot, payload, detail.getString(), kExecTexts, context, sp,
                                   log, disconnected);
}

bool SshTransport::sendReqPty(const SshChannelSnapshot& snapshot, MultiString& terminalType,
                              std::uint32_t widthChars, std::uint32_t heightRows, std::uint32_t widthPixels,
                              std::uint32_t heightPixels, const ObjectArray& modeNames, const IntArray& modeValues,
                              SshReadContext& context, SocketParams& sp, LogSink& log, bool& disconnected) {
  LockGuard lock(this);
  ByteBuffer modes;
  encodeTerminalModes(modeNames, modeValues, modes);
  ByteBuffer payload = requestHeader(snapshot.m_serverChannelNum, "pty-req", true);
  SshWire::appendStringSb(terminalType.getUtf8Sb(), payload);
  SshWire::appendUint32(widthChars, payload);
  SshWire::appendUint32(heightRows, payload);
  SshWire::appendUint32(widthPixels, payload);
  SshWire::appendUint32(heightPixels, payload);
  SshWire::appendStringDb(modes, payload);
  CharBuilder detail;
  detail.append("pty-req ");
  appendChannelEq(detail, snapshot.m_clientChannelNum);
  return sendChannelRequestAndWait(snapshot, payload, detail.getString(), kPtyTexts, context, sp,
                                   log, disconnected);
}

bool SshTransport::sendReqX11(const SshChannelSnapshot& snapshot, bool singleConnection, MultiString& authProtocol,
                              MultiString& authCookie, std::uint32_t screenNumber, SshReadContext& context,
                              SocketParams& sp, LogSink& log, bool& disconnected) {
  LockGuard lock(this);
  ByteBuffer payload = requestHeader(snapshot.m_serverChannelNum, "x11-req", true);
  SshWire::appendBool(singleConnection, payload);
  SshWire::appendStringSb(authProtocol.getUtf8Sb(), payload);
  SshWire::appendStringSb(authCookie.getUtf8Sb(), payload);
  SshWire::appendUint32(screenNumber, payload);
  CharBuilder detail;
  detail.append("x11-req ");
  appendChannelEq(detail, snapshot.m_clientChannelNum);
  return sendChannelRequestAndWait(snapshot, payload, detail.getString(), kX11Texts, context, sp,
                                   log, disconnected);
}

bool SshTransport::sendReqSubsystem(const SshChannelSnapshot& snapshot, MultiString& name, SshReadContext& context,
                                    SocketParams& sp, LogSink& log, bool& disconnected) {
  LockGuard lock(this);
  LogContextGuard logContext(&log, "sendReqSubsystem");
  log.logDataMs("subsystemName", name);
  sp.clearResults();
  ByteBuffer payload = requestHeader(snapshot.m_serverChannelNum, "subsystem", true);
  SshWire::appendString(name.getAnsi(), payload);
  CharBuilder detail;
  detail.append("subsystem ");
  detail.appendNameEqQuoted("name", name.getAnsi());
  if (!sendMessage("CHANNEL_REQUEST", detail.getString(), payload, sp, log)) {
    log.logError("Error sending subsystem request");
    return false;
  }
  log.logInfo("Sent subsystem request");
  context.m_channelNum = static_cast<std::int32_t>(snapshot.m_clientChannelNum);
  bool ok = readExpectedMessage(context, true, sp, log);
  disconnected = context.m_disconnected;
  if (!ok) {
    log.logError("Error reading channel response.");
    return false;
  }
  if (context.m_msgType == 95) {
    ok = readExpectedMessage(context, true, sp, log);
    disconnected = context.m_disconnected;
    if (!ok) {
      log.logError("Error reading channel response..");
      return false;
    }
  }
  if (context.m_msgType == 99) {
    log.logInfo("Received SUCCESS response to subsystem request.");
    return true;
  }
  if (context.m_msgType == 100) {
    log.logError("Received FAILURE response to subsystem request.");
    return false;
  }
  if (context.m_disconnected) {
    log.logError("Disconnected from SSH server.");
    return false;
  }
  CharBuilder msgName;
  msgTypeName(context.m_msgType, msgName);
  log.logError("Unexpected message type received in response to subsystem request.");
  log.logDataSb("messageType", msgName);
  return false;
}

bool SshTransport::sendReqSignal(std::uint32_t serverChannelNum, MultiString& signalName, SocketParams& sp,
                                 LogSink& log) {
  LockGuard lock(this);
  LogContextGuard logContext(&log, "sendReqSignal");
  sp.clearResults();
  ByteBuffer payload = requestHeader(serverChannelNum, "signal", false);
  SshWire::appendString(signalName.getAnsi(), payload);
  CharBuilder detail;
  detail.append("signal ");
  detail.appendNameEqQuoted("name", signalName.getAnsi());
  if (!sendMessage("CHANNEL_REQUEST", detail.getString(), payload, sp, log)) {
    log.logError("Error sending signal");
    return false;
  }
  log.logInfo("Sent signal...");
  return true;
}

bool SshTransport::sendReqWindowChange(std::uint32_t serverChannelNum, std::uint32_t widthChars,
                                       std::uint32_t heightRows, std::uint32_t widthPixels,
                                       std::uint32_t heightPixels, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard logContext(&log, "sendReqWindowChange");
  sp.clearResults();
  ByteBuffer payload = requestHeader(serverChannelNum, "window-change", false);
  SshWire::appendUint32(widthChars, payload);
  SshWire::appendUint32(heightRows, payload);
  SshWire::appendUint32(widthPixels, payload);
  SshWire::appendUint32(heightPixels, payload);
  if (!sendMessage("CHANNEL_REQUEST: window-change", nullptr, payload, sp, log)) {
    log.logError("Error sending window-change request");
    return false;
  }
  log.logInfo("Sent window-change request");
  return true;
}
