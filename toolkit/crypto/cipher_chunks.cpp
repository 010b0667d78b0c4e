// The chunked operations: input of any size per call, whole chunk units
// handed to the segment operations, the rest kept in the context.
#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/sym_cipher.h"


// Pads in place, so the caller's buffer grows for the duration of the segment call and is cut back
// to its old length before any result is checked. Empty input is a quick success except in AEAD
// modes, where a tag is still due for an empty message.
bool SymCipher::encryptFinalChunk(CipherContext* ctx, SymCipherSettings& s, ByteBuffer& in, ByteBuffer& out,
                                  LogSink& log) {
  if (in.getSize() == 0 && !s.isAeadMode()) return true;
  if (algorithmId == CipherId::kNone) return out.appendBuffer(in);
  const std::uint32_t inputLength = in.getSize();
  std::uint32_t zeros = 0;
  if (s.mode != CipherMode::kGcm && s.mode != CipherMode::kAead) {
    // CFB and OFB input is filled to a whole block for the segment code, and the same number of
    // bytes is later cut from the output, so ciphertext stays as long as plaintext. With a 16-byte
    // block, 20 bytes become 32 and the last 12 output bytes go.
    if (s.isCfbOrOfb() && blockSize > 1)
      zeros = appendCipherPadding(in, 3, static_cast<std::uint32_t>(blockSize));
    else if (paddingApplies(s))
      appendCipherPadding(in, s.paddingScheme, paddingBlock(s, inputLength));
  }
  const bool ok = encryptSegment(ctx, s, in.getData(), in.getSize(), out, log);
  if (in.getSize() > inputLength) in.shorten(in.getSize() - inputLength);
  if (zeros) out.shorten(zeros);
  if (!ok) return false;
  if (s.mode == CipherMode::kGcm && !gcm_encrypt_finalize(ctx, s, log)) {
    log.logError("gcm_encrypt_finalize failed.");
    return false;
  }
  if (s.mode == CipherMode::kAead) {
    if (!aeadEncryptFinalize(ctx, s, log)) {
      log.logError("aead_encrypt_finalize failed.");
      return false;
    }
    // In this mode the tag travels at the end of the ciphertext; in GCM nothing is appended here.
    out.appendBuffer(s.authTag);
  }
  return true;
}

bool SymCipher::decryptFinalChunk(CipherContext* ctx, SymCipherSettings& s, ByteBuffer& in, ByteBuffer& out,
                                  LogSink& log) {
  LogContextGuard lc(&log, "decryptFinalChunk", log.verbose());
  if (in.getSize() == 0 && !s.isAeadMode()) {
    if (log.verbose()) log.logInfo("Zero input bytes for final chunk.");
    return true;
  }
  if (algorithmId == CipherId::kNone) return out.appendBuffer(in);
  // Marks where this call's output starts, so that a failed tag or padding check wipes what was
  // just decrypted and leaves earlier content of out alone.
  const std::uint32_t outStart = out.getSize();
  const std::uint32_t inputLength = in.getSize();
  std::uint32_t zeros = 0;
  if (s.isCfbOrOfb() && blockSize > 1) zeros = appendCipherPadding(in, 3, static_cast<std::uint32_t>(blockSize));
  const bool ok = decryptSegment(ctx, s, in.getData(), in.getSize(), out, log);
  if (zeros) {
    out.shorten(zeros);
    in.shorten(in.getSize() - inputLength);
  }
  if (s.mode == CipherMode::kGcm) {
    if (!gcm_decrypt_finalize(ctx, s, log)) {
      wipeOutputFrom(out, outStart);
      return false;
    }
    return ok;
  }
  if (s.mode == CipherMode::kAead) {
    if (!aeadDecryptFinalize(ctx, s, log)) {
      wipeOutputFrom(out, outStart);
      return false;
    }
    return ok;
  }
  // Reached by the modes without a tag. Padding is looked at only after the segment decrypted,
  // since otherwise the tail of out means nothing.
  if (ok && paddingApplies(s) &&
      !removeCipherPadding(out, s.paddingScheme, paddingBlock(s, inputLength), s.lenientPadding)) {
    log.logError("Invalid padding in decrypted data.");
    wipeOutputFrom(out, outStart);
    return false;
  }
  return ok;
}

// One direction of the chunk rule; `final` hands everything kept plus the
// input to the final-chunk operation.
static bool chunk(SymCipher& c, bool encrypt, CipherContext* ctx, SymCipherSettings& s, bool final, ByteBuffer& in,
                  ByteBuffer& out, LogSink& log) {
  // Input left over between calls lives in the context, so one message must use the same context
  // from first to final call.
  ByteBuffer& kept = ctx->partial;
  if (in.getSize() == 0 && !s.isAeadMode() && (!final || kept.getSize() == 0)) return true;
  if (c.algorithmId == CipherId::kNone) return out.appendBuffer(in);
  // A cipher without a chunk unit counts as unit 1: total % 1 is 0, so nothing is left over.
  const std::uint32_t unit = c.chunkUnit > 0 ? static_cast<std::uint32_t>(c.chunkUnit) : 1;
  auto segment = [&](const std::uint8_t* p, std::uint32_t n) {
    return encrypt ? c.encryptSegment(ctx, s, p, n, out, log) : c.decryptSegment(ctx, s, p, n, out, log);
  };
  auto finalChunk = [&](ByteBuffer& data) {
    return encrypt ? c.encryptFinalChunk(ctx, s, data, out, log) : c.decryptFinalChunk(ctx, s, data, out, log);
  };
  if (!final && kept.getSize() + in.getSize() < unit) {
    if (!encrypt && log.verbose()) log.logInfo("Not enough accumulated input for a single block...");
    return kept.appendBuffer(in);
  }
  if (final) {
    if (kept.getSize() == 0) return finalChunk(in);
    kept.appendBuffer(in);
    const bool ok = finalChunk(kept);
    // Cleared whether or not the final operation worked, so no leftover reaches the next message.
    kept.secureClear();
    return ok;
  }
  // In the padded modes the last whole unit waits for the final call, so
  // that padding is added and removed even when the final call brings
  // nothing.
  const bool holdBack = c.paddingApplies(s);
  // Exactly one full unit may be waiting, and only when it was held back for padding. Anything
  // larger would make the unsigned unit - kept.getSize() below wrap.
  if (kept.getSize() > unit || (kept.getSize() == unit && !holdBack)) {
    log.logError(encrypt ? "Internal error: Saved data larger than a single encryption block."
                         : "Internal error: Saved data larger than a single decryption block.");
    return false;
  }
  const std::uint32_t total = kept.getSize() + in.getSize();
  // With unit 16, 5 bytes kept and 27 new, total is 32: an unpadded mode keeps 0 and processes 32,
  // a padded one keeps 16 and processes 16.
  std::uint32_t keep = total % unit;
  if (keep == 0 && holdBack) keep = unit;
  if (total <= keep) return kept.appendBuffer(in);
  std::uint32_t toProcess = total - keep;
  const std::uint8_t* p = in.getData();
  std::uint32_t n = in.getSize();
  if (kept.getSize()) {
    // Tops the kept bytes up to one unit and processes that first, to preserve stream order. This
    // is 0 when a whole held-back unit was waiting, which the new input now releases.
    const std::uint32_t take = unit - kept.getSize();
    kept.append(p, take);
    p += take;
    n -= take;
    const bool ok = segment(kept.getData(), kept.getSize());
    kept.secureClear();
    if (!ok) return false;
    toProcess -= unit;
  }
  if (toProcess && !segment(p, toProcess)) return false;
  // Stores the tail for the next call. For 5 kept and 30 new bytes at unit 16, 11 complete the
  // first unit, 16 go straight from the input, and 3 end up here.
  return kept.append(p + toProcess, n - toProcess);
}

bool SymCipher::encryptChunk(CipherContext* ctx, SymCipherSettings& s, bool final, ByteBuffer& in, ByteBuffer& out,
                             LogSink& log) {
  return chunk(*this, true, ctx, s, final, in, out, log);
}

bool SymCipher::decryptChunk(CipherContext* ctx, SymCipherSettings& s, bool final, ByteBuffer& in, ByteBuffer& out,
                             LogSink& log) {
  LogContextGuard lc(&log, "decryptChunk", log.verbose());
  return chunk(*this, false, ctx, s, final, in, out, log);
}
