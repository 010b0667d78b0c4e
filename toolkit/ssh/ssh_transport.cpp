#include "toolkit/ssh/ssh_transport.h"

#include <new>

#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/ssh/ssh_read_context.h"

namespace {

void wipeBytes(std::uint8_t* p, std::uint32_t n) {
  volatile std::uint8_t* v = p;
  for (std::uint32_t i = 0; i < n; ++i) v[i] = 0;
}

// The first 12 characters are "CHANNEL_DATA" in any case.
bool isChannelDataLine(const char* text) {
  static const char kName[] = "CHANNEL_DATA";
  for (int i = 0; i < 12; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

SshTransport::SshTransport() : m_lastSendTick(tickCount()) {
  m_clientIdentifier.setString("SSH-2.0-Vexmoor_");
  m_clientIdentifier.append(toolkitVersionText());
  // Key material and plaintext payloads (passwords travel in them) are
  // wiped whenever their memory is let go.
  for (ByteBuffer* b : {&m_ivOut, &m_ivIn, &m_keyOut, &m_keyIn, &m_macKeyOut, &m_outMacKey, &m_macKeyIn,
                        &m_inMacKey, &m_ecdhServerPublic, &m_ecdhShared, &m_exchangeHash, &m_sessionId, &m_packet, &m_decrypted, &m_compressedOut,
                        &m_channelDataOut})
    b->setSecure(true);
}

SshTransport::~SshTransport() {
  wipeKeys();
  delete m_outCipher;
  m_outCipher = nullptr;
  delete m_inCipher;
  m_inCipher = nullptr;
  // The endpoint releases an inner connection as it goes.
}

SshTransport* createSshTransport() {
  SshTransport* t = new (std::nothrow) SshTransport();
  if (t) t->incRef();
  return t;
}

void SshTransport::wipeKeys() {
  LockGuard lock(this);
  for (ByteBuffer* b :
       {&m_ivOut, &m_ivIn, &m_keyOut, &m_keyIn, &m_outMacKey, &m_inMacKey, &m_macKeyOut, &m_macKeyIn, &m_ecdhShared,
        &m_exchangeHash})
    b->secureClear();
  wipeBytes(m_x25519Secret, sizeof m_x25519Secret);
  wipeBytes(m_x25519Shared, sizeof m_x25519Shared);
  m_inChaCha.wipe();
  m_outChaCha.wipe();
}

bool SshTransport::keepAliveDue() const {
  if (m_keepAliveMs == 0) return false;
  const std::uint32_t now = tickCount();
  return now < m_lastSendTick || now - m_lastSendTick > m_keepAliveMs;
}

// ---- session log

void SshTransport::sessionLogAppend(const char* prefix, const char* text, const char* suffix) {
  LockGuard lock(this);
  if (!m_keepSessionLog || !prefix || !text || !suffix) return;
  if (isChannelDataLine(text)) {
    if (m_sessionLog.endsWith("CHANNEL_DATA...\r\n")) return;
    if (m_sessionLog.endsWith("CHANNEL_DATA\r\n")) {
      m_sessionLog.shorten(2);
      m_sessionLog.append("...\r\n");
      return;
    }
  }
  m_sessionLog.append(prefix);
  m_sessionLog.append(text);
  m_sessionLog.append(suffix);
}

void SshTransport::sessionLogAppendInt(const char* prefix, std::int32_t number, const char* suffix) {
  LockGuard lock(this);
  if (!m_keepSessionLog || !prefix || !suffix) return;
  m_sessionLog.append(prefix);
  m_sessionLog.appendInt(number);
  m_sessionLog.append(suffix);
}

// ---- SSH inside SSH

bool SshTransport::useTunnelTransport(SshTransport* tunnel, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "useTunnelTransport");
  if (!tunnel || tunnel == this) {
    log.logError("No SSH transport to tunnel through.");
    return false;
  }
  Socket2* inner = Socket2::create();
  if (!inner) {
    log.logError("Failed to allocate memory for the tunnel connection.");
    return false;
  }
  inner->incRef();
  if (!inner->setSshTunnel(tunnel, -1, &log)) {
    inner->decRef();
    return false;
  }
  m_endpoint.setInnerConnection(inner);
  inner->decRef();
  return true;
}

bool SshTransport::openTunnelChannel(const char* host, std::uint32_t port, SshReadContext& context,
                                     SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard logContext(&log, "openTunnelChannel");
  return m_endpoint.openSshChannel(host, port, context.m_pChannel, sp, &log);
}
