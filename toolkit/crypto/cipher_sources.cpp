// Encryption and decryption from a data source to an output, chunk by chunk.
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output.h"
#include "toolkit/io/progress_monitor.h"

// Reads, transforms and writes one piece at a time, so memory use does not grow with the source.
// Input that ends within the first read takes the one-shot path instead and never touches ctx.
static bool sourceToOutput(SymCipher& c, bool encrypt, SymCipherSettings& s, DataSource& source, std::uint64_t limit,
                           Output& out, IoParams& io, LogSink& log) {
  LogContextGuard lc(&log, encrypt ? "encryptSourceToOutput" : "decryptSourceToOutput");
  CipherContext ctx;
  ctx.loadIv(c.blockSize, s);
  std::uint32_t chunk = 64000;
  std::uint8_t* block = static_cast<std::uint8_t*>(heapBlockAlloc(chunk + 64));
  // Falls back to a tenth of the size when the large buffer cannot be had; chunk is changed along
  // with it because the read size below follows it.
  if (!block) {
    chunk = 6400;
    block = static_cast<std::uint8_t*>(heapBlockAlloc(chunk + 64));
  }
  if (!block) {
    log.logError("Unable to allocate input buffer.");
    return false;
  }
  // Wipes and frees the buffer on every return path. It is set up after the fallback so that its
  // size matches the block really allocated.
  struct Free {
    std::uint8_t* p;
    std::uint32_t n;
    ~Free() {
      secureZero(p, n);
      heapBlockFree(p);
    }
  } release{block, chunk + 64};
  std::uint64_t count = 0;
  bool first = true;
  ByteBuffer piece, result;
  piece.setSecure(true);
  result.setSecure(true);
  while (!source.endOfStream() && count < limit) {
    result.clear();
    // Never past the limit: the read asks only for what is left of it.
    const std::uint64_t left = limit - count;
    const std::uint32_t want = left < chunk ? static_cast<std::uint32_t>(left) : chunk;
    std::uint32_t got = 0;
    if (!source.readSourcePM(block, want, &got, io.monitor, &log)) {
      log.logError("Failed to read next chunk from data source");
      return false;
    }
    count += got;
    // Reaching the limit ends the message just as the end of the source does. With a limit of
    // 70000 and full reads, 64000 bytes come first, then 6000 with final set.
    const bool final = source.endOfStream() || count >= limit;
    piece.clear();
    piece.append(block, got);
    if (final && first) {
      const bool ok = encrypt ? c.encryptBytes(s, piece, result, log) : c.decryptBytes(s, piece, result, log);
      return ok && (result.getSize() == 0 || out.writeByteBuffer(result, &io, &log));
    }
    // Key and mode setup run once, before the first chunk, and only when more input is to follow.
    // The GCM or AEAD setup comes after initCrypt, which prepares the cipher it relies on.
    if (first) {
      first = false;
      if (!c.initCrypt(encrypt, s, &ctx, log)) return false;
      if (s.mode == CipherMode::kGcm) {
        const bool ok = encrypt ? c.gcm_encrypt_setup(&ctx, s, log) : c.gcm_decrypt_setup(&ctx, s, log);
        if (!ok) {
          if (encrypt) log.logError("gcm_encrypt_setup failed.");
          return false;
        }
      }
      // Decryption in mode 7 sets up (and at the end checks) as encryption does.
      if (s.mode == CipherMode::kAead && !(encrypt ? c.aeadEncryptSetup(&ctx, s, log) : c.aeadDecryptSetup(&ctx, s, log))) {
        log.logError(encrypt ? "aead_encrypt_setup failed." : "aead_decrypt_setup failed.");
        return false;
      }
    }
    const bool ok = encrypt ? c.encryptChunk(&ctx, s, final, piece, result, log)
                            : c.decryptChunk(&ctx, s, final, piece, result, log);
    if (!ok) {
      log.logError(encrypt ? "Failed to encrypt data source to output..." : "Failed to decrypt data source to output...");
      return false;
    }
    // A chunk may yield no output, for instance when its bytes are all held in the context, so an
    // empty result is skipped and not treated as an error.
    if (result.getSize() && !out.writeByteBuffer(result, &io, &log)) return false;
    if (final) break;
  }
  // Still set when the loop body never ran, which a limit of 0 causes as well.
  if (first) {
    // A source with no bytes at all: the one-shot still pads or tags.
    result.clear();
    piece.clear();
    const bool ok = encrypt ? c.encryptBytes(s, piece, result, log) : c.decryptBytes(s, piece, result, log);
    return ok && (result.getSize() == 0 || out.writeByteBuffer(result, &io, &log));
  }
  return true;
}

bool SymCipher::encryptSourceToOutput(SymCipherSettings& s, DataSource& source, std::uint64_t limit, Output& out,
                                      IoParams& io, LogSink& log) {
  return sourceToOutput(*this, true, s, source, limit, out, io, log);
}

bool SymCipher::decryptSourceToOutput(SymCipherSettings& s, DataSource& source, std::uint64_t limit, Output& out,
                                      IoParams& io, LogSink& log) {
  return sourceToOutput(*this, false, s, source, limit, out, io, log);
}
