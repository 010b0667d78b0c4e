#pragma once
// Bzip2Codec: bzip2 (libbz2) on the toolkit's sources, outputs and byte
// buffers, and the compressed-memory container (E1 A7 94 B3, the length of
// the data as LE32, then its bzip2 stream) in which the code-page tables
// are kept. Compression always uses block size 3, verbosity 0 and work
// factor 30; data moves in 20000-byte pieces both ways.
//
// The one-shot and memory operations keep no state. The streaming ones
// (begin, more, end) hold one open stream; every error closes it.
//
// A bzip2 stream that ends before its end mark is an error, in the
// one-shot decompression and at the end of the streaming one.
#include <cstdint>

class ByteBuffer;
class DataSource;
class LogSink;
class Output;
class ProgressMonitor;
struct Bzip2Stream;

class Bzip2Codec {
 public:
  static constexpr std::uint32_t kBufferSize = 20032;
  static constexpr std::uint32_t kStep = 20000;
  static constexpr std::uint32_t kContainerMagic = 0xB394A7E1u;
  enum Mode { kNone = 0, kDecompressing = 1, kCompressing = 2 };

  Bzip2Codec() = default;
  Bzip2Codec(const Bzip2Codec&) = delete;
  Bzip2Codec& operator=(const Bzip2Codec&) = delete;
  virtual ~Bzip2Codec();

  // The container: out is replaced.
  static bool compressMemory(const ByteBuffer& in, ByteBuffer& out);
  static bool decompressMemory(const ByteBuffer& in, ByteBuffer& out);

  // The whole source; a source already at its end writes nothing.
  static bool compressSourceToOutput(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor);
  static bool decompressSourceToOutput(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor);
  // Append to out.
  static bool compressBytes(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  static bool decompressBytes(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  // The output file is created (replaced) after the input was opened.
  static bool compressFile(const char* inPath, const char* outPath, LogSink* log, ProgressMonitor* monitor);
  static bool decompressFile(const char* inPath, const char* outPath, LogSink* log, ProgressMonitor* monitor);

  // Streaming compression: begin takes what the source yields without
  // finishing; more adds to it; end finishes and closes.
  bool beginCompress(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor);
  bool moreCompress(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor);
  bool endCompress(Output* output, LogSink* log, ProgressMonitor* monitor);
  bool beginCompress(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool beginCompress(const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool moreCompress(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool moreCompress(const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool endCompress(ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);

  // Streaming decompression: begin and more decode what the source yields;
  // end drains the stream and fails when its end mark never came.
  bool beginDecompress(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor);
  bool moreDecompress(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor);
  bool endDecompress(Output* output, LogSink* log, ProgressMonitor* monitor);
  bool beginDecompress(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool moreDecompress(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
  bool endDecompress(ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);

  bool streamEnded = false;
  std::int32_t mode = kNone;
  // The library's stream state.
  Bzip2Stream* stream = nullptr;
  std::uint8_t* inBuffer = nullptr;
  std::uint8_t* outBuffer = nullptr;

 private:
  bool openStream(Mode m, LogSink* log);
  void closeStream();
  bool haveBuffers();
  bool compressAvailable(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor);
  bool decompressAvailable(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor);
};
