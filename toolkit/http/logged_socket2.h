#pragma once
// LoggedSocket2: the socket holder of every HTTP connection. It owns one
// counted reference to the connection's Socket2 while connected, and all of
// the engine's traffic passes through it: the sends, the counted reads into
// an Output, the reads up to a terminator, and a session log of the raw
// bytes (when a file is named) with a marker line at each change of
// direction. It is an Output (kind 8), so bodies stream into it, and a
// ReadableEndpoint, so the shared read routines read through it; the other
// operations forward to the Socket2.
#include <cstdint>

#include "toolkit/core/multi_string.h"
#include "toolkit/io/output.h"
#include "toolkit/io/readable_endpoint.h"

class ByteBuffer;
class ByteQueue;
class CharBuilder;
class LogSink;
class ProgressMonitor;
class Socket2;
class SocketParams;
class SocketSettings;
class TlsSessionInfo;

class LoggedSocket2 : public Output, public ReadableEndpoint {
 public:
  static constexpr std::int32_t kOutputKind = 8;
  enum Direction : std::int32_t { kNone = 0, kSending = 1, kReceived = 2, kNotConnected = 3 };
  // A response header block or chunk-size line is never longer than the
  // cap its reader passes; 0 means no cap.
  static constexpr std::uint32_t kNoCap = 0;

  LoggedSocket2();
  ~LoggedSocket2() override;

  // Session log ------------------------------------------------------------
  // An empty name switches the log off. A file the log creates is readable
  // by its owner only.
  void setSessionLogFile(const char* utf8Path);
  bool sessionLogOn() const { return m_logToFile; }
  std::int32_t direction() const { return m_direction; }

  // Transfers --------------------------------------------------------------
  // The Output slot: marker, session log, then Socket2's own write.
  bool writeToSink(const std::uint8_t* data, std::uint32_t n, IoParams* io, LogSink* log) override;
  bool sendBytes(const std::uint8_t* data, std::uint32_t n, std::uint32_t chunkSize, std::uint32_t timeoutMs,
                 const SocketSettings* settings, LogSink* log, SocketParams& params);
  // length 0: to the end of the file. File bytes bypass the session log.
  bool sendFile(const char* utf8Path, std::int64_t offset, std::int64_t length, std::uint32_t timeoutMs,
                bool countProgress, const SocketSettings* settings, LogSink* log, SocketParams& params);
  // Everything up to and including the first of the matches (match2 may be
  // null) into buffer; never a byte past the match, the surplus waits in the
  // pending queue. With a cap, more than cap bytes without a match fail
  // (and set overCap when given).
  bool readUntilMatch(const char* match1, const char* match2, ByteBuffer& buffer, std::uint32_t timeoutMs,
                      SocketParams& params, LogSink* log, std::uint32_t cap = kNoCap, bool* overCap = nullptr);
  // Exactly count bytes to the output (dropped when discarding). With
  // closeIsEnd, the peer's close ends the read successfully.
  bool readNToOutput(std::uint64_t count, Output* output, bool discard, bool closeIsEnd, std::uint32_t timeoutMs,
                     SocketParams& params, LogSink* log);
  bool readNToBuffer(std::uint32_t count, ByteBuffer& buffer, std::uint32_t timeoutMs, SocketParams& params,
                     LogSink* log);
  // A socket that reports itself connected and is writable at once.
  bool isReusable(SocketParams& params, LogSink* log);
  bool hasSocket() const { return m_socket != nullptr; }
  // The bytes the last sendBytes handed to the socket, also when it failed.
  std::uint32_t lastBytesSent() const { return m_lastSent; }
  Socket2* socket2() const { return m_socket; }

  // Forwarders -------------------------------------------------------------
  bool connect(const CharBuilder& host, std::uint32_t port, bool tls, SocketSettings& settings, std::uint32_t timeoutMs,
               SocketParams& params, LogSink* log);
  void close(bool forceClose, bool sendCloseNotify, std::uint32_t waitMs, LogSink* log, ProgressMonitor* progress,
             bool quick);
  bool saveTlsSession(TlsSessionInfo* session);
  void setIdleTimeoutMs(std::uint32_t ms);
  void setRecvBufSize(std::uint32_t bytes, LogSink* log);
  void setSendBufSize(std::uint32_t bytes, LogSink* log);
  bool setKeepAlive(bool on);
  bool setTcpNoDelay(bool on, LogSink* log);
  void setPerfMonitoring(bool on);
  void setUploadBandwidth(std::int32_t bytesPerSec);
  void setDownloadBandwidth(std::int32_t bytesPerSec);
  void logSocketOptions(LogSink* log);
  void beginPerformanceChunk(bool receiving, LogSink* log);
  void endPerformanceChunk(bool receiving, ProgressMonitor* progress, LogSink* log);

  // The ReadableEndpoint slots. receiveBytes logs what it appended (no
  // marker).
  ByteQueue* pendingBuffer() override;
  bool receiveBytes(ByteBuffer* out, std::uint32_t maxBytes, std::uint32_t timeoutMs, bool* endOfData, IoParams* io,
                    LogSink* log) override;
  bool isConnected(LogSink* log) override;

 private:
  void logBytes(const void* data, std::uint32_t n);
  void writeMarker(std::int32_t direction);
  void releaseSocket();
  // After a failure: drops the socket and marks "not connected" when the
  // connection is gone.
  void dropIfGone(LogSink* log);

  Socket2* m_socket = nullptr;
  std::int32_t m_direction = kNone;
  bool m_logToFile = false;
  bool m_logFileChecked = false;
  std::uint32_t m_lastSent = 0;
  MultiString m_sessionLogFile;
};
