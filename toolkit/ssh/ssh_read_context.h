#pragma once
// SshReadContext: the record of one wait for SSH messages, made on the
// caller's stack: how long to wait, which channel to wait for, where data
// goes, and what happened (EOF, CLOSE, the channel gone, the server
// disconnected). SshChannelHandler: an optional receiver of channel events.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"

class CharBuilder;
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
  // The read ends at the server's NEWKEYS even when the server started
  // the exchange.
  bool m_endAtNewKeys = false;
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

// The reader's parsers of server messages, from pos (the type byte first).
// Banner: string message, string language tag. Errors "(1)" type, "(2)"
// message, "(3)" language.
bool parseUserAuthBanner(const ByteBuffer& payload, std::uint32_t& pos, CharBuilder& message, CharBuilder& language,
                         LogSink& log);
// Global request: string name, boolean want-reply; errors "(1)" to "(3)".
bool parseGlobalRequest(const ByteBuffer& payload, std::uint32_t& pos, CharBuilder& name, bool& wantReply,
                        LogSink& log);
// Extended data: recipient, data type code, then the length only, or the
// data appended to out (length: the bytes appended). Logs nothing.
bool parseExtendedData(const ByteBuffer& payload, std::uint32_t& pos, std::uint32_t& recipient,
                       std::uint32_t& dataTypeCode, std::uint32_t& length, bool lengthOnly, ByteBuffer& out);
// A total time-out of exactly 5 ms becomes 30000, with the warning logged
// at most 10 times in the process (one count for every reader).
void applyTinyTotalTimeoutRule(SshReadContext& context, const char* warning, LogSink& log);
// Channel messages: data (the data appended to out, numBytes the bytes
// appended), its length field only, and a request's common fields.
bool parseChannelData(const ByteBuffer& payload, std::uint32_t& recipient, std::uint32_t& numBytes, ByteBuffer& out,
                      LogSink& log);
bool parseChannelDataLength(const ByteBuffer& payload, std::uint32_t& recipient, std::uint32_t& numBytes,
                            LogSink& log);
bool parseChannelRequest(const ByteBuffer& payload, std::uint32_t& pos, std::uint32_t& recipient,
                         CharBuilder& requestType, bool& wantReply, LogSink& log);
