#pragma once
// SshReadContext: the record of one wait for SSH messages, made on the
// caller's stack: how long to wait, which channel to wait for, where data
// goes, and what happened (EOF, CLOSE, the channel gone, the server
// disconnected). SshChannelHandler: an optional receiver of channel events.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"

class LogSink;
class SshChannel;
class SshReadContext;

class SshChannelHandler {
 public:
  virtual ~SshChannelHandler() = default;
  virtual void onChannelMessage(SshReadContext&, SshChannel&, LogSink*) {}
};

class SshReadContext {
 public:
  SshReadContext() = default;
  SshReadContext(const SshReadContext&) = delete;
  SshReadContext& operator=(const SshReadContext&) = delete;
  // Forgets the channel and handler (never deletes them).
  virtual ~SshReadContext();

  // 0: not started yet.
  std::uint32_t m_startTickMs = 0;
  bool m_stderrToStdout = true;
  // 0 polls.
  std::uint32_t m_idleTimeoutMs = 0;
  // 0: no limit.
  std::uint32_t m_totalTimeoutMs_wf = 60000;
  // -1: any channel.
  std::int32_t m_channelNum = -1;
  ByteBuffer* m_pDataOut = nullptr;
  ByteBuffer* m_pExtDataOut = nullptr;
  SshChannel* m_pChannel = nullptr;
  bool m_verbose = false;
  SshChannelHandler* m_pHandler = nullptr;
  bool m_receivedEof = false;
  bool m_receivedClose = false;
  bool m_channelGone = false;
  bool m_disconnected = false;
  bool m_receivedExitStatus = false;
  bool m_receivedExitSignal = false;
  std::uint32_t m_msgType = 0;
  ByteBuffer m_dbReturnPayload;
  std::int32_t m_msgChannelNum = 0;
  std::uint32_t m_numMessages = 0;
};
