/*
 * Derives keys from passwords by iterated hashing: Pbkdf2 chains HMAC, Pbkdf1 chains the bare
 * hash. Each call resolves the hash name before any derivation, so an unknown name ends it early.
 * The overload of Pbkdf2 that takes a C string only copies the password into a secure buffer and
 * calls the other. Intermediate digests sit in fixed stack arrays that are wiped before a
 * successful return.
 */
#include "toolkit/crypto/pbkdf.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac_pads.h"

namespace {

// The id of a named hash; kNone, logged, for a name that is none.
int hashIdOf(const char* hashName, LogSink& log) {
  const int id = Hasher::idFromName(hashName);
  if (id == HashId::kNone) {
    log.logError("Unknown hash algorithm.");
    log.logData("hashAlg", hashName ? hashName : "");
  }
  return id;
}

}  // namespace

bool Pbkdf2(const ByteBuffer& password, const char* hashName, const ByteBuffer& salt, std::int32_t iterations,
            std::uint32_t keyLen, ByteBuffer& out, LogSink& log) {
  LogContextGuard ctx(&log, "Pbkdf2");
  out.clear();
  const int id = hashIdOf(hashName, log);
  if (id == HashId::kNone) return false;
  HmacPads pads(password.getData(), password.getSize(), id);
  const std::uint32_t hLen = pads.length;
  // Rounds up without a sum that could overflow: 50 bytes from a 20-byte hash give 2 + 1 = 3
  // blocks, and keyLen 0 gives none.
  const std::uint32_t blocks = keyLen / hLen + (keyLen % hLen != 0);
  // Salt and block index for U1; the U values; the running XOR.
  ByteBuffer first;
  first.setSecure(true);
  std::uint8_t u[Hasher::kMaxOutputLength] = {};
  std::uint8_t t[Hasher::kMaxOutputLength] = {};
  for (std::uint32_t i = 1; i <= blocks; ++i) {
    first.clear();
    first.appendBuffer(salt);
    first.appendUInt32BE(i);
    pads.mac(first.getData(), first.getSize(), u);
    std::memcpy(t, u, hLen);
    // U1 is already in t, so a count of 1 or less adds nothing.
    for (std::int32_t j = 1; j < iterations; ++j) {
      pads.mac(u, hLen, u);
      for (std::uint32_t k = 0; k < hLen; ++k) t[k] ^= u[k];
    }
    // Only the last block is cut: 50 bytes from a 20-byte hash are appended as 20, 20 and 10.
    out.append(t, i < blocks || keyLen % hLen == 0 ? hLen : keyLen % hLen);
  }
  secureZero(u, sizeof u);
  secureZero(t, sizeof t);
  return true;
}

bool Pbkdf2(const char* password, const char* hashName, const ByteBuffer& salt, std::int32_t iterations,
            std::uint32_t keyLen, ByteBuffer& out, LogSink& log) {
  ByteBuffer pw;
  pw.setSecure(true);
  if (password) pw.append(password, static_cast<std::uint32_t>(std::strlen(password)));
  return Pbkdf2(pw, hashName, salt, iterations, keyLen, out, log);
}

bool Pbkdf1(const char* password, const char* hashName, const ByteBuffer& salt, std::int32_t iterations,
            std::uint32_t keyLen, ByteBuffer& out, LogSink& log) {
  out.clear();
  const int id = hashIdOf(hashName, log);
  if (id == HashId::kNone) return false;
  const std::uint32_t hLen = Hasher::outputLength(id);
  ByteBuffer input;
  input.setSecure(true);
  if (password) input.append(password, static_cast<std::uint32_t>(std::strlen(password)));
  input.appendBuffer(salt);
  std::uint8_t d[Hasher::kMaxOutputLength] = {};
  Hasher::hashToBuffer(input.getData(), input.getSize(), id, d);
  for (std::int32_t i = 1; i < iterations; ++i) Hasher::hashToBuffer(d, hLen, id, d);
  // PBKDF1 cannot stretch: asking 32 bytes of a 20-byte hash appends 20 and still returns true.
  out.append(d, keyLen < hLen ? keyLen : hLen);
  secureZero(d, sizeof d);
  return true;
}
