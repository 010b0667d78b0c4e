#pragma once
// SshChannel: the record of one SSH channel (numbers, windows and packet
// limits of both directions, received data waiting for a caller, and the
// flags of its life); SshChannelSnapshot: a plain copy of its numbers and
// flags. Window and packet fields are unsigned and compared unsigned.
//
// The flags only go from false to true. The fields other than the checkout
// count and the pending-release flag (which the pool's lock guards) are
// changed only under the transport lock.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"

class LogSink;

inline constexpr std::uint32_t kSshChannelTag = 0xA611CBBCu;
// The client channel number of no channel.
inline constexpr std::uint32_t kNoSshChannel = 0xFFFFFFFFu;

// What opened a channel (m_channelKind).
namespace SshChannelKind {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kFileTransfer = 1;
inline constexpr std::uint32_t kDirectTcp = 3;
inline constexpr std::uint32_t kTunnel = 4;
}  // namespace SshChannelKind

class SshChannel : public NonCopyable {
 public:
  static constexpr std::uint32_t kDefaultWindowSize = 2097152;
  static constexpr std::uint32_t kDefaultMaxPacketSize = 32768;

  SshChannel();
  ~SshChannel() override;

  bool isValidChannel() const { return m_channelTag == kSshChannelTag; }
  // CLOSE, EOF, an exit signal or status received, or the transport gone.
  bool isFinished() const;
  // The context "sshChannelInfo": numbers, type, windows, pickup sizes and
  // the flags (as 0 or 1); the exit status only when one came.
  void sshChannelInfo(LogSink* log) const;
  std::uint32_t memoryUsage() const override;

  std::uint32_t m_checkoutCount = 0;
  bool m_pendingRelease = false;

 private:
  std::uint32_t m_channelTag = kSshChannelTag;

 public:
  bool m_markedForRelease = false;
  std::uint32_t m_channelKind = SshChannelKind::kNone;
  CharBuilder m_channelType;
  std::uint32_t m_clientChannelNum = 0;
  std::uint32_t m_clientInitialWindowSize = kDefaultWindowSize;
  std::uint32_t m_clientMaxPacketSize = kDefaultMaxPacketSize;
  std::uint32_t m_serverChannelNum = 0;
  std::uint32_t m_serverInitialWindowSize = 0;
  std::uint32_t m_serverMaxPacketSize = 0;
  std::uint32_t m_clientWinSize = kDefaultWindowSize;
  std::uint32_t m_serverWinSize = 0;
  ByteBuffer m_dataPickup;
  ByteBuffer m_exDataPickup;
  bool m_receivedEof = false;
  bool m_receivedClose = false;
  bool m_sentEof = false;
  bool m_sentClose = false;
  bool m_disconnected = false;
  bool m_receivedExitStatus = false;
  bool m_receivedExitSignal = false;
  std::uint32_t m_exitStatus = 0;
  CharBuilder m_exitSignalName;
  bool m_coreDumped = false;
  CharBuilder m_exitErrorMessage;
  CharBuilder m_x11Address;
  // Set by the opener of an "x11" channel.
  std::uint32_t m_x11Port = 0;
  CharBuilder m_directTcpHost;
  std::uint32_t m_directTcpPort = 0;
};

// A new channel with the defaults; null when memory is short.
SshChannel* createSshChannel();

class SshChannelSnapshot {
 public:
  SshChannelSnapshot() = default;
  virtual ~SshChannelSnapshot() = default;

  void copyFrom(const SshChannel& channel);

  std::uint32_t m_clientChannelNum = 0;
  std::uint32_t m_clientMaxPacketSize = SshChannel::kDefaultMaxPacketSize;
  std::uint32_t m_serverChannelNum = 0;
  std::uint32_t m_serverMaxPacketSize = 0;
  std::uint32_t m_serverInitialWindowSize = 0;
  std::uint32_t m_clientWinSize = SshChannel::kDefaultWindowSize;
  std::uint32_t m_serverWinSize = 0;
  bool m_receivedEof = false;
  bool m_receivedClose = false;
  bool m_sentEof = false;
  bool m_sentClose = false;
  bool m_disconnected = false;
  bool m_receivedExitStatus = false;
  bool m_receivedExitSignal = false;
};
