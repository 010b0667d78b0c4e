/*
 * Compresses and decompresses with libbzip2, either in one call or piece by piece through begin,
 * more and end calls. The streaming calls share one library stream, its mode and two work buffers:
 * compressAvailable and decompressAvailable take what a source has, and the end calls push out
 * what the library still holds. A read, library or write error closes the stream, after which a
 * new begin call is needed. The one-shot source forms run the same steps on a local codec, and
 * most byte-buffer forms wrap memory as a source and an output.
 */
#include "toolkit/compress/bzip2_codec.h"

#include <bzlib.h>

#include <new>

#include "toolkit/compress/memory_io.h"
#include "toolkit/compress/quiet_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/output.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/output_file.h"
#include "toolkit/text/code_page_tables.h"

// bz_stream is a typedef of an unnamed struct and cannot be forward declared. This named type can,
// so code that only holds a pointer to it does not need bzlib.h.
struct Bzip2Stream : bz_stream {};

namespace {

// libbzip2 counts the block size in units of 100,000 bytes, so 3 means blocks of about 300,000
// bytes. Verbosity 0 keeps the library from printing.
constexpr int kBlockSize = 3, kVerbosity = 0, kWorkFactor = 30;
// Rounds without output, at the end of the input, after which a stream is
// taken to have ended.
constexpr int kEmptyRounds = 5;

// Zero bytes succeed without touching the output, because many library rounds produce nothing. On
// failure the caller's text and the byte count are logged, and closing the stream is left to the
// caller.
bool write(Output* output, const std::uint8_t* p, std::uint32_t n, ProgressMonitor* monitor, LogSink* log,
           const char* failure) {
  if (n == 0 || output->writeBytesPM(p, n, monitor, log)) return true;
  log->logError(failure);
  log->logDataUint("numBytes", n);
  return false;
}

}  // namespace

Bzip2Codec::~Bzip2Codec() {
  closeStream();
  freeBytes(inBuffer);
  freeBytes(outBuffer);
}

// Any earlier stream is closed first, so a codec can be used again without leaking. mode is set
// only after the library's init has succeeded; a stream whose init failed is just deleted, with no
// matching End call.
bool Bzip2Codec::openStream(Mode m, LogSink* log) {
  closeStream();
  // The braces zero the struct. Null bzalloc, bzfree and opaque fields make libbzip2 use its
  // default allocator, while garbage there would be called as functions.
  stream = new (std::nothrow) Bzip2Stream{};
  if (stream == nullptr) return false;
  const int rc = m == kCompressing ? BZ2_bzCompressInit(stream, kBlockSize, kVerbosity, kWorkFactor)
                                   : BZ2_bzDecompressInit(stream, kVerbosity, 0);
  if (rc != BZ_OK) {
    if (m == kCompressing) {
      log->logError("Bzip2 initialization failed");
      log->logDataInt("errorCode", rc);
    }
    delete stream;
    stream = nullptr;
    return false;
  }
  mode = m;
  return true;
}

// mode picks the End call that matches the init, so it must still hold the stream's mode here.
// Resetting it to kNone is what makes later more and end calls refuse to run. A second call does
// nothing.
void Bzip2Codec::closeStream() {
  if (stream != nullptr) {
    if (mode == kCompressing) BZ2_bzCompressEnd(stream);
    if (mode == kDecompressing) BZ2_bzDecompressEnd(stream);
    delete stream;
    stream = nullptr;
  }
  mode = kNone;
}

// The buffers outlive a stream and are reused by the next one; the destructor frees them, also
// when only one could be allocated. The loops below read and write kStep bytes at a time, so kStep
// must not exceed kBufferSize.
bool Bzip2Codec::haveBuffers() {
  if (inBuffer == nullptr) inBuffer = allocBytes(kBufferSize);
  if (outBuffer == nullptr) outBuffer = allocBytes(kBufferSize);
  return inBuffer != nullptr && outBuffer != nullptr;
}

// ---- Memory container ------------------------------------------------------

bool Bzip2Codec::compressMemory(const ByteBuffer& in, ByteBuffer& out) {
  const std::uint64_t n = in.getSize();
  // Worst-case size: libbzip2 asks for the input plus 1% plus 600 bytes, and the 8-byte header
  // comes on top. For n = 9900 this gives 9900 + 100 + 800 = 10800, of which 10792 are left for
  // compressed data. The sum is 64-bit so that it cannot wrap before the range check.
  const std::uint64_t room = n + n / 99 + 800;
  if (room > UINT32_MAX || !out.ensureCapacity(static_cast<std::uint32_t>(room))) return false;
  out.clear();
  // The container is this mark, then the uncompressed length, both 32-bit little-endian, then the
  // bzip2 data from offset 8. Empty input gives the 8-byte header alone.
  out.appendUInt32LE(kContainerMagic);
  out.appendUInt32LE(static_cast<std::uint32_t>(n));
  if (n == 0) return true;
  unsigned int produced = static_cast<unsigned int>(room - 8);
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.getData() + 8), &produced,
                                          const_cast<char*>(reinterpret_cast<const char*>(in.getData())),
                                          static_cast<unsigned int>(n), kBlockSize, kVerbosity, kWorkFactor);
  if (rc != BZ_OK) {
    out.clear();
    return false;
  }
  // The library wrote directly into the reserved memory, so the buffer learns its length only
  // here; produced now holds the actual compressed size.
  out.setSize(8 + produced);
  return true;
}

bool Bzip2Codec::decompressMemory(const ByteBuffer& in, ByteBuffer& out) {
  // The code-page tables below this layer read the same container.
  return decompressMemoryContainer(in.getData(), in.getSize(), out);
}

// ---- One-shot ----------------------------------------------------------------

bool Bzip2Codec::compressSourceToOutput(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor) {
  QuietFallback fallback(log);
  if (source == nullptr || output == nullptr) return false;
  // An empty source succeeds with nothing written, not even an empty bzip2 stream.
  // decompressSourceToOutput accepts an empty source in the same way, so empty data survives the
  // round trip.
  if (source->endOfStream()) return true;
  Bzip2Codec codec;
  if (!codec.openStream(kCompressing, log)) return false;
  if (!codec.haveBuffers()) {
    log->logAllocFailure(codec.inBuffer == nullptr ? 1108 : 1109, static_cast<std::int32_t>(kBufferSize));
    return false;
  }
  // The stream is finished only if all input went in; after a failure compressAvailable has
  // already closed it.
  return codec.compressAvailable(source, output, log, monitor) && codec.endCompress(output, log, monitor);
}

bool Bzip2Codec::decompressSourceToOutput(DataSource* source, Output* output, LogSink* log,
                                          ProgressMonitor* monitor) {
  QuietFallback fallback(log);
  if (source == nullptr || output == nullptr) return false;
  if (source->endOfStream()) return true;
  Bzip2Codec codec;
  if (!codec.beginDecompress(source, output, log, monitor)) return false;
  // If the end mark was already met during beginDecompress, this returns true at once through
  // streamEnded.
  return codec.endDecompress(output, log, monitor);
}

bool Bzip2Codec::compressBytes(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  if (in.getSize() == 0) return true;
  return overMemory(in.getData(), in.getSize(), out,
                    [&](DataSource* s, Output* o) { return compressSourceToOutput(s, o, log, monitor); });
}

bool Bzip2Codec::decompressBytes(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  return overMemory(in.getData(), in.getSize(), out,
                    [&](DataSource* s, Output* o) { return decompressSourceToOutput(s, o, log, monitor); });
}

bool Bzip2Codec::compressFile(const char* inPath, const char* outPath, LogSink* log, ProgressMonitor* monitor) {
  FileDataSource source;
  // The input is opened before the output is created, so an input that cannot be opened leaves the
  // output path untouched.
  if (!source.openFileUtf8(inPath, log)) return false;
  bool created = false;
  OutputFile output(outPath, OutputFile::kModeCreate, &created, nullptr, log);
  return created && compressSourceToOutput(&source, &output, log, monitor);
}

bool Bzip2Codec::decompressFile(const char* inPath, const char* outPath, LogSink* log, ProgressMonitor* monitor) {
  FileDataSource source;
  if (!source.openFileUtf8(inPath, log)) return false;
  bool created = false;
  OutputFile output(outPath, OutputFile::kModeCreate, &created, nullptr, log);
  return created && decompressSourceToOutput(&source, &output, log, monitor);
}

// ---- Streaming compression -------------------------------------------------

bool Bzip2Codec::compressAvailable(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor) {
  std::uint32_t lastRead = 0;
  for (;;) {
    // next_in points into inBuffer, so a new chunk may be read only after the library has consumed
    // the old one. Returning true leaves the stream open with no input pending, ready for another
    // piece or for endCompress.
    if (stream->avail_in == 0) {
      if (source->endOfStream()) return true;
      if (!source->readSourcePM(inBuffer, kStep, &lastRead, monitor, log)) {
        log->logError("Failed to read next chunk from data source");
        closeStream();
        return false;
      }
      if (lastRead == 0) return true;
      stream->next_in = reinterpret_cast<char*>(inBuffer);
      stream->avail_in = lastRead;
    }
    stream->next_out = reinterpret_cast<char*>(outBuffer);
    stream->avail_out = kStep;
    const int rc = BZ2_bzCompress(stream, BZ_RUN);
    if (rc != BZ_RUN_OK) {
      closeStream();
      log->logDataInt("BzipErrorCode", rc);
      log->logError("Failed to Bzip2 compress data");
      log->logDataUint("inSize", lastRead);
      return false;
    }
    if (!write(output, outBuffer, kStep - stream->avail_out, monitor, log,
               "Failed to send Bzip2 compressed bytes to output")) {
      // The bytes that could not be written are gone from the library, so the stream cannot be
      // continued.
      closeStream();
      return false;
    }
  }
}

bool Bzip2Codec::beginCompress(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor) {
  QuietFallback fallback(log);
  if (source == nullptr || output == nullptr || !openStream(kCompressing, log)) return false;
  if (!haveBuffers()) {
    closeStream();
    return false;
  }
  // Success here does not mean that the output is complete: the library may hold back data until
  // endCompress.
  return compressAvailable(source, output, log, monitor);
}

bool Bzip2Codec::moreCompress(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor) {
  QuietFallback fallback(log);
  if (source == nullptr || output == nullptr) return false;
  // An empty piece succeeds before the mode is looked at, so it needs no open stream.
  if (source->endOfStream()) return true;
  if (mode != kCompressing) {
    log->logError("Bzip2 compression stream not initialized.");
    return false;
  }
  return compressAvailable(source, output, log, monitor);
}

bool Bzip2Codec::endCompress(Output* output, LogSink* log, ProgressMonitor* monitor) {
  QuietFallback fallback(log);
  if (mode != kCompressing) {
    log->logError("Bzip2 compression stream not initialized.");
    return false;
  }
  if (output == nullptr) {
    closeStream();
    return false;
  }
  // BZ_FINISH is repeated because each round yields at most kStep bytes. If two and a half times
  // kStep are pending, the first two rounds return BZ_FINISH_OK and the third BZ_STREAM_END. The
  // write comes before the end test, so the last round's bytes are delivered too.
  for (;;) {
    stream->next_out = reinterpret_cast<char*>(outBuffer);
    stream->avail_out = kStep;
    const int rc = BZ2_bzCompress(stream, BZ_FINISH);
    if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END) {
      closeStream();
      log->logDataInt("BzipErrorCode", rc);
      log->logError("Failed to Bzip2 compress data");
      return false;
    }
    if (!write(output, outBuffer, kStep - stream->avail_out, monitor, log,
               "Failed to send Bzip2 compressed bytes to output")) {
      closeStream();
      return false;
    }
    if (rc == BZ_STREAM_END) {
      closeStream();
      return true;
    }
  }
}

// ---- Streaming decompression -----------------------------------------------

bool Bzip2Codec::decompressAvailable(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor) {
  // Counts rounds in a row without output on the same input; a new chunk or any output sets it
  // back to 0. Bzip2 decodes whole blocks, so several chunks can go in before the first byte comes
  // out.
  int empty = 0;
  for (;;) {
    if (stream->avail_in == 0) {
      if (source->endOfStream()) return true;
      std::uint32_t n = 0;
      if (!source->readSourcePM(inBuffer, kStep, &n, monitor, log)) {
        closeStream();
        return false;
      }
      if (n == 0) return true;
      stream->next_in = reinterpret_cast<char*>(inBuffer);
      stream->avail_in = n;
      empty = 0;
    }
    stream->next_out = reinterpret_cast<char*>(outBuffer);
    stream->avail_out = kStep;
    const int rc = BZ2_bzDecompress(stream);
    if (rc != BZ_OK && rc != BZ_STREAM_END) {
      closeStream();
      log->logDataInt("BzipErrorCode", rc);
      log->logError("Failed to Bzip2 decompress data");
      return false;
    }
    const std::uint32_t produced = kStep - stream->avail_out;
    if (produced == 0) {
      if (++empty >= kEmptyRounds && source->endOfStream()) return true;
    } else {
      empty = 0;
      if (!write(output, outBuffer, produced, monitor, log, "Failed to send Bzip2 decompressed bytes to output")) {
        closeStream();
        return false;
      }
    }
    if (rc == BZ_STREAM_END) {
      // closeStream sets mode to kNone, so this flag is what lets later more and end calls tell a
      // finished stream from one never begun.
      streamEnded = true;
      closeStream();
      return true;
    }
  }
}

bool Bzip2Codec::beginDecompress(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor) {
  QuietFallback fallback(log);
  // Cleared before anything can fail, so the end of a previous stream is not taken for the end of
  // this one.
  streamEnded = false;
  if (source == nullptr || output == nullptr || !openStream(kDecompressing, log)) return false;
  if (!haveBuffers()) {
    closeStream();
    return false;
  }
  return decompressAvailable(source, output, log, monitor);
}

bool Bzip2Codec::moreDecompress(DataSource* source, Output* output, LogSink* log, ProgressMonitor* monitor) {
  QuietFallback fallback(log);
  // Once the end mark has been seen, further pieces are accepted and ignored.
  if (streamEnded) return true;
  if (mode != kDecompressing) {
    log->logError("Bzip2 decompression stream not initialized.");
    return false;
  }
  if (source == nullptr || output == nullptr) return false;
  return decompressAvailable(source, output, log, monitor);
}

bool Bzip2Codec::endDecompress(Output* output, LogSink* log, ProgressMonitor* monitor) {
  QuietFallback fallback(log);
  if (streamEnded) return true;
  if (mode != kDecompressing) {
    log->logError("Bzip2 decompression stream not initialized.");
    return false;
  }
  if (output == nullptr) {
    closeStream();
    return false;
  }
  // decompressAvailable stops when the input is used up, although a decoded block larger than
  // kStep may still be partly inside the library. These rounds drain it without new input. Output
  // does not reset the count, so kEmptyRounds empty rounds in total, without an end mark, finish
  // the loop.
  for (int empty = 0; empty < kEmptyRounds;) {
    stream->next_out = reinterpret_cast<char*>(outBuffer);
    stream->avail_out = kStep;
    const int rc = BZ2_bzDecompress(stream);
    if (rc != BZ_OK && rc != BZ_STREAM_END) {
      closeStream();
      log->logDataInt("BzipErrorCode", rc);
      log->logError("Failed to Bzip2 decompress data");
      return false;
    }
    const std::uint32_t produced = kStep - stream->avail_out;
    if (produced == 0) ++empty;
    if (!write(output, outBuffer, produced, monitor, log, "Failed to send Bzip2 decompressed bytes to output")) {
      closeStream();
      return false;
    }
    if (rc == BZ_STREAM_END) {
      streamEnded = true;
      closeStream();
      return true;
    }
  }
  // Reached only when the data is cut short. What was decoded up to then has already been written
  // to the output, so the caller must go by the result.
  closeStream();
  log->logError("The bzip2 data ends before its end mark.");
  return false;
}

// ---- Byte-buffer forms of the streams -----------------------------------------

bool Bzip2Codec::beginCompress(const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log,
                               ProgressMonitor* monitor) {
  // data need not outlive the call: the stream reads from inBuffer, and on success no input is
  // left unread. A piece of 1000 bytes usually adds nothing to out yet, since the library collects
  // a block of about 300,000 bytes before it compresses.
  return overMemory(data, length, out, [&](DataSource* s, Output* o) { return beginCompress(s, o, log, monitor); });
}

bool Bzip2Codec::beginCompress(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  return beginCompress(in.getData(), in.getSize(), out, log, monitor);
}

bool Bzip2Codec::moreCompress(const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log,
                              ProgressMonitor* monitor) {
  return overMemory(data, length, out, [&](DataSource* s, Output* o) { return moreCompress(s, o, log, monitor); });
}

bool Bzip2Codec::moreCompress(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  return moreCompress(in.getData(), in.getSize(), out, log, monitor);
}

bool Bzip2Codec::endCompress(ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  // Ending takes no input, so only an output is wrapped around the caller's buffer.
  OutputBuffer output(&out);
  return endCompress(&output, log, monitor);
}

bool Bzip2Codec::beginDecompress(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  return overMemory(in.getData(), in.getSize(), out,
                    [&](DataSource* s, Output* o) { return beginDecompress(s, o, log, monitor); });
}

bool Bzip2Codec::moreDecompress(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  // The lambda's argument types choose the DataSource form, which does the work and keeps the
  // stream state between pieces.
  return overMemory(in.getData(), in.getSize(), out,
                    [&](DataSource* s, Output* o) { return moreDecompress(s, o, log, monitor); });
}

bool Bzip2Codec::endDecompress(ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  OutputBuffer output(&out);
  return endDecompress(&output, log, monitor);
}
