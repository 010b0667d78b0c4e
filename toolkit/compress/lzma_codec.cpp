/*
 * Connects the SDK's LZMA decoder and encoder to the toolkit's sources and outputs. Decoding goes
 * through decodeStream, which reads the header, fixes the dictionary size and allocates the
 * decoder before decodeLoop moves the data through two buffers. Encoding hands the SDK two
 * callback structs, through which it pulls input and pushes output by itself. Both directions take
 * the SDK's memory from gAlloc.
 */
#include "toolkit/compress/lzma_codec.h"

#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>

#include <cstring>
#include <new>

#include "toolkit/compress/buffered_source.h"
#include "toolkit/compress/chunked_output.h"
#include "toolkit/compress/memory_io.h"
#include "toolkit/compress/quiet_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"

namespace {

constexpr std::uint32_t kMinDictionary = 4096;
constexpr std::uint32_t kEncodeReadTimeoutMs = 30000;

void* sdkAlloc(void*, size_t size) { return size ? allocBytes(size) : nullptr; }
void sdkFree(void*, void* address) { freeBytes(address); }
ISzAlloc gAlloc = {sdkAlloc, sdkFree};

// Reads n bytes, as many block reads as it takes; false when the source
// ends or fails first.
bool readFully(BufferedSource* source, std::uint8_t* out, std::uint32_t n, IoParams* io, LogSink* log) {
  std::uint32_t have = 0;
  // A block read may return fewer bytes than asked, so the loop continues behind what it has. An
  // empty read counts as failure, as it would otherwise repeat forever.
  while (have < n) {
    std::uint32_t got = 0;
    bool end = false;
    if (!source->readBlock(out + have, n - have, &got, &end, io, log) || got == 0) return false;
    have += got;
  }
  return true;
}

bool aborted(IoParams* io, LogSink* log) { return io != nullptr && io->monitor != nullptr && io->monitor->abortCheck(log); }

// Both coding buffers in one block, freed on every path out.
struct DecodeBuffers {
  DecodeBuffers() : block(allocBytes(2 * Lzma::kBufferSize)) {}
  ~DecodeBuffers() { freeBytes(block); }
  std::uint8_t* in() { return block; }
  std::uint8_t* out() { return block + Lzma::kBufferSize; }
  std::uint8_t* block;
};

// The decode loop; the SDK's result code (0 when done).
int decodeLoop(CLzmaDec& dec, ChunkedOutput* output, BufferedSource* source, std::uint64_t size, IoParams* io,
               LogSink* log) {
  DecodeBuffers buffers;
  if (buffers.block == nullptr) return SZ_ERROR_MEM;
  const bool known = size != Lzma::kUnknownSize;
  std::uint64_t remaining = size;
  std::uint32_t inPos = 0, inCount = 0;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  LzmaDec_Init(&dec);
  for (;;) {
    // Input is refilled only when used up. When the output buffer fills first, the rest of the
    // input stays for the next round.
    if (inPos == inCount) {
      std::uint32_t got = 0;
      bool end = false;
      const bool read = source->readBlock(buffers.in(), Lzma::kBufferSize, &got, &end, io, log);
      // Asked before the read result is judged, so a read that fails because of an abort is
      // reported as the abort.
      if (aborted(io, log)) return Lzma::kAborted;
      if (!read || got == 0) return SZ_ERROR_READ;
      inCount = got;
      inPos = 0;
    }
    SizeT room = Lzma::kBufferSize;
    ELzmaFinishMode finish = LZMA_FINISH_ANY;
    // Caps the last round at the known size. For 100000 bytes the first round may yield 65536; the
    // next has room for 34464 and tells the decoder that the data should end there.
    if (known && remaining < room) {
      room = static_cast<SizeT>(remaining);
      finish = LZMA_FINISH_END;
    }
    SizeT consumed = inCount - inPos;
    // room and consumed go in as the space and input available and come back as the bytes produced
    // and used.
    const SRes res = LzmaDec_DecodeToBuf(&dec, buffers.out(), &room, buffers.in() + inPos, &consumed, finish, &status);
    inPos += static_cast<std::uint32_t>(consumed);
    if (known) remaining -= room;
    // Written before res is examined, so bytes decoded ahead of an error still reach the output.
    if (output != nullptr && room > 0 && output->write(buffers.out(), 1, static_cast<std::uint32_t>(room), io, log) != room)
      return SZ_ERROR_WRITE;
    if (aborted(io, log)) return Lzma::kAborted;
    if (res != SZ_OK) return res;
    if (known && remaining == 0) return SZ_OK;
    // An end marker ends a stream of unknown size; one before the known
    // size is corrupt data, whether more input follows or not.
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) return known ? SZ_ERROR_DATA : SZ_OK;
    // Without progress the next round would repeat the same call endlessly.
    if (consumed == 0 && room == 0) return SZ_ERROR_DATA;
  }
}

// The source and output of the encoder.
struct EncoderIn {
  // vt must stay the first member: the SDK calls back with the address of vt, and the callbacks
  // cast that address to the whole struct.
  ISeqInStream vt;
  DataSource* source;
};
struct EncoderOut {
  ISeqOutStream vt;
  Output* output;
};

SRes encoderRead(void* p, void* buf, size_t* size) {
  auto* in = static_cast<EncoderIn*>(p);
  IoParams io;
  NullLog quiet;
  std::uint32_t got = 0;
  bool end = false;
  // The SDK accepts a short read, so an oversized request is simply cut. A read of 0 bytes tells
  // it that the input has ended.
  const std::uint32_t want = *size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(*size);
  if (!in->source->readCounted(buf, want, &got, &end, &io, kEncodeReadTimeoutMs, &quiet)) return SZ_ERROR_READ;
  *size = got;
  return SZ_OK;
}

size_t encoderWrite(void* p, const void* buf, size_t size) {
  auto* out = static_cast<EncoderOut*>(p);
  IoParams io;
  NullLog quiet;
  // Any count other than size makes the SDK stop with a write error.
  return size <= UINT32_MAX && out->output->writeBytes(buf, static_cast<std::uint32_t>(size), &io, &quiet) ? size : 0;
}

}  // namespace

bool Lzma::decodeStream(ChunkedOutput* output, BufferedSource* source, bool readSize, std::uint64_t size, IoParams* io,
                        LogSink* log) {
  QuietFallback fallback(log);
  if (source == nullptr) return false;
  std::uint8_t props[LZMA_PROPS_SIZE];
  if (!readFully(source, props, LZMA_PROPS_SIZE, io, log)) {
    log->logError("Failed to read LZMA properties bytes.");
    return false;
  }
  if (readSize) {
    std::uint8_t sizeBytes[8];
    if (!readFully(source, sizeBytes, 8, io, log)) {
      log->logError("Failed to read LZMA uncompressed size bytes.");
      return false;
    }
    // A size from the header replaces the argument. Eight FF bytes give kUnknownSize, so such a
    // stream has to finish with an end marker.
    size = unpack64(true, sizeBytes);
  }
  // A dictionary no larger than the data: a hostile header cannot make us
  // allocate what the data will never use.
  std::uint32_t dictionary = unpack32(true, props + 1);
  // No match can reach back further than the data already decoded, so a smaller dictionary is
  // enough. With 64 MiB declared, a size of 10000 gives 10000 and a size of 100 gives 4096.
  if (size != kUnknownSize) {
    if (dictionary > size) dictionary = static_cast<std::uint32_t>(size);
    if (dictionary < kMinDictionary) dictionary = kMinDictionary;
  } else if (dictionary > kMaxUnknownDictionary) {
    log->logDataUint("dictionarySize", dictionary);
    log->logError("Failed to allocate for LZMA decoding.");
    return false;
  }
  // LzmaDec_Allocate takes the dictionary size from the property bytes, so the reduced value must
  // be written back first.
  pack32(true, dictionary, props + 1);
  CLzmaDec dec;
  LzmaDec_Construct(&dec);
  if (LzmaDec_Allocate(&dec, props, LZMA_PROPS_SIZE, &gAlloc) != SZ_OK) {
    log->logError("Failed to allocate for LZMA decoding.");
    return false;
  }
  const int code = decodeLoop(dec, output, source, size, io, log);
  // Flushed even after an error, so that buffered output is not held back; a failed flush fails
  // the call.
  const bool flushed = output == nullptr || output->flush(io);
  LzmaDec_Free(&dec, &gAlloc);
  if (code == kAborted) {
    log->logError("Aborted by application callback.");
  } else if (code != SZ_OK) {
    log->logDataInt("LzmaError", code);
  }
  return code == SZ_OK && flushed;
}

bool Lzma::decodeSourceToOutput(Output* output, DataSource* source, bool readSize, std::uint64_t size, IoParams* io,
                                LogSink* log) {
  ChunkedOutput chunked;
  chunked.setTarget(output);
  BufferedSource buffered;
  buffered.setSource(source);
  // A null output is passed on as null rather than as a ChunkedOutput without a target, which
  // selects decoding without writing.
  return decodeStream(output != nullptr ? &chunked : nullptr, &buffered, readSize, size, io, log);
}

bool Lzma::decodeBytes(const void* data, std::uint32_t length, bool readSize, std::uint64_t size, ByteBuffer& out,
                       IoParams* io, LogSink* log) {
  out.clear();
  return overMemory(data, length, out,
                    [&](DataSource* s, Output* o) { return decodeSourceToOutput(o, s, readSize, size, io, log); });
}

bool Lzma::encodeSourceToOutput(DataSource* source, Output* output, std::uint64_t, LogSink* log) {
  QuietFallback fallback(log);
  if (source == nullptr || output == nullptr) return false;
  CLzmaEncHandle enc = LzmaEnc_Create(&gAlloc);
  if (enc == nullptr) return false;
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 5;
  props.dictSize = 1u << 24;
  props.lc = 3;
  props.lp = 0;
  props.pb = 2;
  props.algo = 1;
  props.fb = 32;
  props.btMode = 1;
  props.numHashBytes = 4;
  props.mc = 32;
  // Without a marker or a stored size, the decoder must be given the size; with kUnknownSize it
  // would run out of input and fail.
  props.writeEndMark = 0;
  props.numThreads = 1;
  // Each later step runs only while ok holds, so the encoder is destroyed at one place on every
  // path.
  bool ok = LzmaEnc_SetProps(enc, &props) == SZ_OK;
  Byte header[LZMA_PROPS_SIZE];
  SizeT headerSize = LZMA_PROPS_SIZE;
  if (ok) ok = LzmaEnc_WriteProperties(enc, header, &headerSize) == SZ_OK && headerSize == LZMA_PROPS_SIZE;
  IoParams io;
  // The SDK's encoder emits only the coded data, so the properties have to be written ahead of it.
  if (ok) ok = output->writeBytes(header, LZMA_PROPS_SIZE, &io, log);
  if (ok) {
    EncoderIn in{{encoderRead}, source};
    EncoderOut out{{encoderWrite}, output};
    ok = LzmaEnc_Encode(enc, &out.vt, &in.vt, nullptr, &gAlloc, &gAlloc) == SZ_OK;
  }
  LzmaEnc_Destroy(enc, &gAlloc, &gAlloc);
  return ok;
}
