#pragma once
// ReadableEndpoint: things read with a time-out (streams, sockets, channels),
// and the reads every such thing shares: exactly N bytes, what is there,
// everything to the end, everything up to a match. Bytes received beyond
// what a read wanted wait in the endpoint's pending queue for the next read.
//
// Time-outs: 0 means six hours; 0xABCD0123 reaches the endpoint as 0 (the
// endpoint decides what 0 means); any other value is passed unchanged.
#include <cstdint>

class ByteBuffer;
class ByteQueue;
class CharBuilder;
class IoParams;
class LogSink;

class ReadableEndpoint {
 public:
  ReadableEndpoint() = default;
  ReadableEndpoint(const ReadableEndpoint&) = delete;
  ReadableEndpoint& operator=(const ReadableEndpoint&) = delete;
  virtual ~ReadableEndpoint();

  // Bytes received but not yet consumed; null when there is no queue.
  virtual ByteQueue* pendingBuffer();
  // Appends newly received bytes to out; *endOfData once the peer ended the
  // data.
  virtual bool receiveBytes(ByteBuffer* out, std::uint32_t maxBytes, std::uint32_t timeoutMs, bool* endOfData,
                            IoParams* io, LogSink* log);
  virtual bool isConnected(LogSink* log);
};

// Where the copies to a stream write: a stream's write step.
class EndpointCopyTarget {
 public:
  virtual ~EndpointCopyTarget() = default;
  virtual bool writeToSink(const std::uint8_t* data, std::uint32_t n, IoParams* io, LogSink* log) = 0;
};

inline constexpr std::uint32_t kDefaultEndpointTimeoutMs = 21600000;
inline constexpr std::uint32_t kEndpointZeroTimeout = 0xABCD0123u;
// Parts of a search buffer above this size are parked aside.
inline constexpr std::uint32_t kMatchSearchParkSize = 1048600;

std::uint32_t endpointTimeout(std::uint32_t timeoutMs);

// Appends exactly n bytes to out, pending bytes first; a surplus goes back
// to the pending queue. False when the data ends or a receive fails first
// (what came stays in out).
bool readNBytes(ReadableEndpoint& ep, std::uint32_t n, ByteBuffer* out, std::uint32_t maxPerReceive,
                std::uint32_t timeoutMs, IoParams* io, LogSink* log);
bool readNBytesToStream(ReadableEndpoint& ep, std::uint64_t n, EndpointCopyTarget* sink, std::uint32_t maxPerReceive,
                        std::uint32_t timeoutMs, IoParams* io, LogSink* log);
// The pending bytes, else one receive.
bool readAvailable(ReadableEndpoint& ep, ByteBuffer* out, std::uint32_t maxBytes, std::uint32_t timeoutMs,
                   IoParams* io, LogSink* log);
bool readToEnd(ReadableEndpoint& ep, ByteBuffer* out, std::uint32_t maxPerReceive, std::uint32_t timeoutMs,
               IoParams* io, LogSink* log);
bool readToEndToStream(ReadableEndpoint& ep, EndpointCopyTarget* sink, std::uint32_t maxPerReceive,
                       std::uint32_t timeoutMs, IoParams* io, LogSink* log);
// Everything up to and including the first of two matches (match2 may be
// null); the bytes after it go back to the pending queue. When the data
// ends without a match, out holds every byte received, *endReached is set,
// and the answer is false in mode 2, true otherwise. After any other
// failure the bytes are in out and also back in the pending queue.
bool rumReceiveUntilMatchDb(ReadableEndpoint& ep, const std::uint8_t* match1, std::uint32_t match1Length,
                            const std::uint8_t* match2, std::uint32_t match2Length, ByteBuffer* out,
                            std::uint32_t maxPerReceive, std::uint32_t timeoutMs, int mode, bool* endReached,
                            IoParams* io, LogSink* log);
bool readUntilMatchSb(ReadableEndpoint& ep, CharBuilder* match, CharBuilder* out, std::uint32_t maxPerReceive,
                      std::uint32_t timeoutMs, int mode, bool* endReached, IoParams* io, LogSink* log);
