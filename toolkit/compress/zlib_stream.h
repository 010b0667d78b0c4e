#pragma once
// ZlibStream: a zlib stream compressed and decompressed in pieces, as SSH
// compression needs it. Output is always appended to a caller's ByteBuffer.
//
// Framed compression: beginCompress (writes 78 9C), then moreCompress per
// piece; each piece ends with a full flush (00 00 FF FF after byte
// alignment), so the peer can decode everything sent so far and no piece
// refers back into an earlier one. endCompress and appendAdler close the
// stream when it is to be closed. Raw compression: beginRawCompress,
// moreCompressNoFlush, endCompress.
//
// Decompression keeps one InflateEngine for the whole stream, so a piece
// may end anywhere inside a block.
#include <cstdint>

class ByteBuffer;
class InflateEngine;
class LogSink;
class ProgressMonitor;
class ZlibDeflater;

class ZlibStream {
 public:
  static constexpr std::uint32_t kWorkSize = 60000;
  // Pieces shorter than this are stored rather than compressed.
  static constexpr std::uint32_t kMinCompressed = 64;

  ZlibStream();
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;
  virtual ~ZlibStream();

  // Null when the work buffer cannot be had.
  static ZlibStream* create();

  bool beginCompress(ByteBuffer& out, LogSink* log);
  bool moreCompress(const ByteBuffer& in, bool storedOnly, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool beginRawCompress(const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool beginRawCompress(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool moreCompressNoFlush(const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log,
                           ProgressMonitor* monitor);
  bool moreCompressNoFlush(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool endCompress(ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  // The Adler-32 kept by the deflater, big-endian (1 after beginRawCompress).
  bool appendAdler(ByteBuffer& out, LogSink* log);

  bool beginDecompress(bool zlibHeader, const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log,
                       ProgressMonitor* monitor);
  bool beginDecompress(bool zlibHeader, const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool moreDecompress(const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool moreDecompress(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool endDecompress();

  std::int32_t level = 6;
  // 0: no limit. Otherwise a decompress call that would give more bytes
  // than this fails (the bound of one piece against hostile data).
  std::uint32_t maxPieceOutput = 0;
  ZlibDeflater* deflater = nullptr;
  InflateEngine* inflater = nullptr;
  std::uint8_t* workBuffer = nullptr;
  std::uint32_t workSize = 0;

 private:
  // Logs what is missing: the work buffer, or the deflater when needed.
  bool canCompress(LogSink* log, bool needDeflater) const;
  bool newDeflater(bool keepAdler);
  // The shared loop of the no-flush and finishing calls.
  bool compressPiece(const void* data, std::uint32_t length, int flush, const char* abortText, ByteBuffer& out,
                     LogSink* log, ProgressMonitor* monitor);
  bool inflatePiece(const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
};
