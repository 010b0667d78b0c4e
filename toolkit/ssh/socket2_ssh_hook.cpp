// The SSH transport as the connection object's tunnel
// (toolkit/net/socket2_ssh_hook.h).
#include "toolkit/net/socket2_ssh_hook.h"

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

constexpr std::uint32_t kTunnelKeepAliveMs = 20000;
constexpr std::uint32_t kDefaultPieceSize = 32768;

// The new transport starts with one tunnel holder, the caller, who gives it back through release.
// No incRef is made here, although release does a decRef: that one drops the reference the object
// came with.
SshTransport* create() {
  SshTransport* t = createSshTransport();
  if (t) t->m_tunnelHolders.fetch_add(1);
  return t;
}

bool isValid(SshTransport* t) { return t && t->isValidShared(); }

// Takes both counts, as release drops both: the reference keeps the object in memory, the holder
// count keeps the connection up.
void hold(SshTransport* t) {
  t->incRef();
  t->m_tunnelHolders.fetch_add(1);
}

void release(SshTransport* t, bool sayGoodbye, SocketParams& sp, LogSink& log) {
  // fetch_sub hands 1 to exactly one caller: the last holder, who says
  // goodbye while its own reference still keeps the transport alive.
  if (t->m_tunnelHolders.fetch_sub(1) == 1) {
    if (sayGoodbye) t->sendDisconnect(sp, log);
    t->terminateConnection(log);
  }
  // Must stay last: the object may be gone after it, and the lines above still use it.
  t->decRef();
}

void configure(SshTransport* t, std::uint32_t idleTimeoutMs, const char* host, std::uint32_t port,
               const SshTunnelHostKeys& hostKeys) {
  // The settings are written under one lock, so a thread that also takes it sees them all or none.
  // They are meant to be in place before connect.
  LockGuard lock(t);
  t->m_keepAliveMs = kTunnelKeepAliveMs;
  t->m_idleTimeoutMs = idleTimeoutMs;
  t->m_hostname.setString(host);
  t->m_port = port;
  t->m_hostKeyPolicy.mode = hostKeys.mode;
  t->m_hostKeyPolicy.knownHostsFile = hostKeys.knownHostsFile;
  t->m_hostKeyPolicy.knownHostsText = hostKeys.knownHostsText;
  t->m_hostKeyPolicy.fingerprints = hostKeys.fingerprints;
}

bool connect(SshTransport* t, SocketSettings& settings, SocketParams& sp, LogSink& log) {
  return t->connectWithRetries(settings, sp, log);
}

bool sendIgnore(SshTransport* t, SocketParams& sp, LogSink& log) {
  ByteBuffer empty;
  return t->sendIgnore(empty, sp, log);
}

bool authPassword(SshTransport* t, MultiString& user, MultiString& password, SocketParams& sp, LogSink& log) {
  // The reason and the password-change flag are required by the call but dropped here; the caller
  // learns only success or failure.
  std::int32_t failReason = 0;
  bool passwordChange = false;
  return t->sshAuthenticatePw(user, password, failReason, passwordChange, sp, log);
}

bool authPublicKey(SshTransport* t, MultiString& user, const AsymKey& key, SocketParams& sp, LogSink& log) {
  std::int32_t failReason = 0;
  return t->sshAuthenticatePk(user, nullptr, key, failReason, sp, log);
}

bool openDirectTcp(SshTransport* t, const char* host, std::uint32_t port, std::uint32_t maxPacketSize,
                   SshReadContext* readContext, std::int32_t& clientChannelNum, std::uint32_t& failCode,
                   CharBuilder& failReason, bool& disconnected, SocketParams& sp, LogSink& log) {
  SshReadContext own;
  SshReadContext& context = readContext ? *readContext : own;
  // Only our own context gets the default timeouts. A context passed in keeps those its caller has
  // set.
  if (!readContext) t->initReadTimeouts(own);
  SshChannel* channel = createSshChannel();
  if (!channel) {
    log.logError("Failed to allocated new SSH channel");
    return false;
  }
  channel->m_channelKind = SshChannelKind::kTunnel;
  channel->m_channelType.setString("direct-tcpip");
  channel->m_clientInitialWindowSize = SshChannel::kDefaultWindowSize;
  channel->m_clientWinSize = SshChannel::kDefaultWindowSize;
  channel->m_clientMaxPacketSize = maxPacketSize;
  MultiString target(host);
  channel->m_directTcpHost.setString(target.getAnsi());
  channel->m_directTcpPort = port;
  SshChannel* const savedChannel = context.m_pChannel;
  context.m_pChannel = channel;
  std::uint32_t replyType = 0;
  // The transport owns the channel from here: pooled or deleted.
  const bool ok = t->sshTransportOpenChannel(channel, replyType, clientChannelNum, failCode, failReason, context, sp,
                                             log, disconnected);
  // The context may belong to the caller and outlive this call. Left in place, its pointer would
  // name a channel that the transport may already have deleted after a failed open.
  context.m_pChannel = savedChannel;
  return ok;
}

bool channelOpen(SshTransport* t, std::int32_t num) {
  LockGuard lock(t);
  SshChannel* channel = t->m_channels.checkoutChannel(num);
  // Declared after the lock, so it is destroyed first and the channel is handed back while the
  // lock is still held. A null channel, for a number that is not found, makes the result false.
  SshChannelHolder holder(&t->m_channels, channel);
  return channel && !channel->m_sentClose && !channel->m_disconnected;
}

bool closeChannel(SshTransport* t, std::int32_t num, SshReadContext* readContext, bool& disconnected,
                  SocketParams& sp, LogSink& log) {
  SshReadContext own;
  SshReadContext& context = readContext ? *readContext : own;
  if (!readContext) t->initReadTimeouts(own);
  disconnected = false;
  LockGuard lock(t);
  const bool ok = t->closeChannel(num, disconnected, context, sp, log);
  // Release and sweep run whether or not the close succeeded, so a failed close does not leave the
  // channel held. The sweep comes second, to find the channel already released.
  t->m_channels.releaseChannel(num);
  t->m_channels.sweepClosedChannels(nullptr);
  return ok;
}

// The local half of closeChannel: the channel is released and swept, but no close is asked of the
// transport, so no read context or socket parameters are needed.
void forgetChannel(SshTransport* t, std::int32_t num) {
  LockGuard lock(t);
  t->m_channels.releaseChannel(num);
  t->m_channels.sweepClosedChannels(nullptr);
}

bool sendData(SshTransport* t, std::int32_t num, const std::uint8_t* data, std::uint32_t length,
              std::uint32_t pieceSize, std::uint32_t idleTimeoutMs, SocketParams& sp, LogSink& log) {
  SshReadContext context;
  t->initReadTimeouts(context);
  // Set after initReadTimeouts, so that the caller's value stands and not the transport's default.
  context.m_idleTimeoutMs = idleTimeoutMs;
  context.m_channelNum = num;
  // A piece size of 0 selects the default of 32768 bytes.
  return t->channelSendData2(num, data, length, pieceSize ? pieceSize : kDefaultPieceSize, context, sp, log);
}

bool readData(SshTransport* t, std::int32_t num, ByteBuffer& out, std::uint32_t idleTimeoutMs,
              SshTunnelReadResult& result, SocketParams& sp, LogSink& log) {
  SshReadContext context;
  t->initReadTimeouts(context);
  context.m_idleTimeoutMs = idleTimeoutMs;
  context.m_channelNum = num;
  context.m_pDataOut = &out;
  const bool ok = t->readChannelData(num, context, sp, log);
  // The flags are copied whatever ok is, so after a failed read the caller can still tell an end
  // of data from a closed channel or a lost connection.
  result.eof = context.m_receivedEof;
  result.closed = context.m_receivedClose;
  result.gone = context.m_channelGone;
  // Three sources are joined: what this read noticed, a disconnect code the transport already
  // holds, and the socket's own closed flag. The last two cover a loss that the context did not
  // record.
  result.disconnected = context.m_disconnected || t->m_disconnectCode != 0 || sp.connectionClosed;
  return ok;
}

bool pollData(SshTransport* t, std::int32_t num, SocketParams& sp, LogSink& log) {
  LockGuard lock(t);
  {
    // Data already picked up for the channel answers the poll without touching the socket. The
    // inner scope hands the channel back before pollIncoming runs, which may process packets for
    // it.
    SshChannel* channel = t->m_channels.checkoutChannel(num);
    SshChannelHolder holder(&t->m_channels, channel);
    if (channel && !channel->m_dataPickup.isEmpty()) return true;
  }
  // The channel number is not passed on: a true result from here speaks for the transport as a
  // whole and does not promise data for this channel.
  return t->pollIncoming(sp, log);
}

bool waitReadable(SshTransport* t, std::uint32_t maxWaitMs, SocketParams& sp, LogSink& log) {
  return t->waitReadable(maxWaitMs, sp, log);
}

bool isConnected(SshTransport* t, LogSink& log) { return t->isConnected(log); }

// Ends the connection for all holders at once and leaves both counts alone. Each holder still owes
// its release, and the last of them calls terminateConnection again.
void closeConnection(SshTransport* t, LogSink& log) { t->terminateConnection(log); }

void setIdleTimeoutMs(SshTransport* t, std::uint32_t ms) { t->setIdleTimeoutMs(ms); }

std::uint32_t idleTimeoutMs(SshTransport* t) {
  // Pairs with configure, which writes the value under the same lock.
  LockGuard lock(t);
  return t->m_idleTimeoutMs;
}

void setTcpNoDelay(SshTransport* t, bool on, LogSink& log) { t->setTcpNoDelay(on, log); }

VexmoorSocket* rawSocket(SshTransport* t) { return t->getRawSocket(); }

// Filled by position: the order here must follow the order of the members in Socket2SshHook, and a
// new member needs its function in the same place.
constexpr Socket2SshHook kHook = {
    create,        isValid,       hold,          release,       configure,        connect,
    sendIgnore,    authPassword,  authPublicKey, openDirectTcp, channelOpen,      closeChannel,
    forgetChannel, sendData,      readData,      pollData,      waitReadable,     isConnected,
    closeConnection, setIdleTimeoutMs, idleTimeoutMs, setTcpNoDelay, rawSocket};

}  // namespace

// The table is constant and has static storage, so the pointer stays valid while the program runs
// and is not to be freed.
extern "C" const Socket2SshHook* ks_ssh_socket2_hook() { return &kHook; }
