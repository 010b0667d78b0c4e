/*
 * Ends, creates, reports and copies the record of one SSH channel. The transport works on the
 * record's public fields directly; the code here takes no lock of its own and leaves that to its
 * callers. isFinished folds the end-of-life flags into one answer, and copyFrom hands out plain
 * values that stay usable after the channel itself is gone.
 */
#include "toolkit/ssh/ssh_channel.h"

#include <new>

#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_sink.h"

SshChannel::SshChannel() = default;

SshChannel::~SshChannel() {
  // The check comes before the tag is zeroed, because isValidChannel compares that same tag; the
  // other way round each destruction would be reported.
  if (!isValidChannel()) reportInvalidObject(0);
  m_channelTag = 0;
  m_clientChannelNum = kNoSshChannel;
  m_serverChannelNum = kNoSshChannel;
  m_clientInitialWindowSize = m_clientMaxPacketSize = 0;
  m_serverInitialWindowSize = m_serverMaxPacketSize = 0;
  m_clientWinSize = m_serverWinSize = 0;
}

SshChannel* createSshChannel() { return new (std::nothrow) SshChannel(); }

bool SshChannel::isFinished() const {
  // One flag is enough. m_sentEof and m_sentClose do not count: what this side has sent does not
  // stop the server from sending more.
  return m_receivedClose || m_receivedEof || m_receivedExitSignal || m_receivedExitStatus || m_disconnected;
}

void SshChannel::sshChannelInfo(LogSink* log) const {
  if (!log) return;
  LogContextGuard context(log, "sshChannelInfo");
  log->logDataUint("clientChannelNum", m_clientChannelNum);
  log->logDataUint("serverChannelNum", m_serverChannelNum);
  log->logDataSb("channelType", m_channelType);
  log->logDataUint("clientWinSize", m_clientWinSize);
  log->logDataUint("serverWinSize", m_serverWinSize);
  log->logDataUint("dataPickupSize", m_dataPickup.getSize());
  log->logDataUint("exDataPickupSize", m_exDataPickup.getSize());
  log->logDataInt("receivedEof", m_receivedEof);
  log->logDataInt("receivedClose", m_receivedClose);
  log->logDataInt("sentClose", m_sentClose);
  log->logDataInt("disconnected", m_disconnected);
  log->logDataInt("receivedExitStatus", m_receivedExitStatus);
  log->logDataInt("receivedExitSignal", m_receivedExitSignal);
  if (m_receivedExitStatus) log->logDataUint("m_exitStatus", m_exitStatus);
}

std::uint32_t SshChannel::memoryUsage() const {
  return static_cast<std::uint32_t>(sizeof(SshChannel)) + m_channelType.heapSize() + m_dataPickup.heapSize() +
         m_exDataPickup.heapSize() + m_exitSignalName.heapSize() + m_exitErrorMessage.heapSize() +
         m_x11Address.heapSize() + m_directTcpHost.heapSize();
}

// Copies numbers and flags only. The pickups, the strings and the exit status value stay behind,
// so nothing is allocated here.
void SshChannelSnapshot::copyFrom(const SshChannel& channel) {
  m_clientChannelNum = channel.m_clientChannelNum;
  m_clientMaxPacketSize = channel.m_clientMaxPacketSize;
  m_serverChannelNum = channel.m_serverChannelNum;
  m_serverMaxPacketSize = channel.m_serverMaxPacketSize;
  m_serverInitialWindowSize = channel.m_serverInitialWindowSize;
  m_clientWinSize = channel.m_clientWinSize;
  m_serverWinSize = channel.m_serverWinSize;
  m_receivedEof = channel.m_receivedEof;
  m_receivedClose = channel.m_receivedClose;
  m_sentEof = channel.m_sentEof;
  m_sentClose = channel.m_sentClose;
  m_disconnected = channel.m_disconnected;
  m_receivedExitStatus = channel.m_receivedExitStatus;
  m_receivedExitSignal = channel.m_receivedExitSignal;
}
