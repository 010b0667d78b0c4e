/*
 * Turns a password into keys, IVs and MAC keys by the PKCS#12 scheme and runs a CBC or stream
 * cipher under them. decryptPkcs12 and encryptPkcs12 both end in runPkcs12, which calls deriveKey
 * once for the key and, where the cipher takes one, again for the IV, with only the purpose and
 * length changed. deriveKey picks a row of the hash table, hashes a block built from purpose, salt
 * and password, and lets BlockAdder alter that block between output pieces. Nothing is kept from
 * one call to the next.
 */
#include "toolkit/pki/pkcs12_pbe.h"

#include <strings.h>
#include <tommath.h>

#include <cstring>
#include <memory>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/sym_cipher.h"

namespace {

struct Pkcs12Hash {
  const char* name;
  int id;
  std::uint32_t v;  // block size
  std::uint32_t u;  // output length
};

// Matches by substring in any case, so a name such as "hmacWithSHA256" finds the sha256 row. The
// first matching row wins; null comes back for a null or unknown name.
const Pkcs12Hash* pkcs12Hash(const char* name) {
  static const Pkcs12Hash kHashes[] = {
      {"sha1", HashId::kSha1, 64, 20},
      {"sha224", HashId::kSha224, 64, 28},
      {"sha256", HashId::kSha256, 64, 32},
      {"sha384", HashId::kSha384, 128, 48},
      {"sha512", HashId::kSha512, 128, 64},
  };
  if (!name) return nullptr;
  for (const Pkcs12Hash& h : kHashes)
    if (strcasestr(name, h.name)) return &h;
  return nullptr;
}

// Appends src repeated to fill ceil(|src| / v) * v bytes.
bool appendRepeated(ByteBuffer& out, const ByteBuffer& src, std::uint32_t v) {
  const std::uint32_t n = src.getSize();
  if (n == 0) return true;
  // Rounds up to whole blocks: with v = 64, 20 bytes give 64 (20 + 20 + 20 + 4) and 65 bytes give
  // 128.
  const std::uint32_t total = (n + v - 1) / v * v;
  for (std::uint32_t done = 0; done < total;) {
    const std::uint32_t take = total - done < n ? total - done : n;
    if (!src.getData() || !out.append(src.getData(), take)) return false;
    done += take;
  }
  return true;
}

// Two libtommath integers for the block addition, wiped and freed at the end.
struct BlockAdder {
  mp_int b1;
  mp_int block;
  bool ready = false;
  explicit BlockAdder(std::uint32_t v) {
    // Room for v bytes and the carry of the sum: with 60-bit digits, v = 64 gives 512 / 60 + 2 =
    // 10 digits.
    const int digits = static_cast<int>(v * 8 / MP_DIGIT_BIT + 2);
    if (mp_init_size(&b1, digits) != MP_OKAY) return;
    if (mp_init_size(&block, digits) != MP_OKAY) {
      // The destructor clears only when ready is set, so the first integer must be freed here.
      mp_clear(&b1);
      return;
    }
    ready = true;
  }
  ~BlockAdder() {
    if (ready) mp_clear_multi(&b1, &block, nullptr);
  }
  BlockAdder(const BlockAdder&) = delete;
  BlockAdder& operator=(const BlockAdder&) = delete;

  // Every v-byte block Ij of blocks becomes (Ij + B + 1) mod 2^(8v).
  bool addTo(const std::uint8_t* b, std::uint8_t* blocks, std::uint32_t count, std::uint32_t v) {
    // B + 1 is computed once and serves every block of this pass.
    if (mp_from_ubin(&b1, b, v) != MP_OKAY || mp_add_d(&b1, 1, &b1) != MP_OKAY) return false;
    const int bits = static_cast<int>(8 * v);
    for (std::uint32_t j = 0; j < count; ++j) {
      std::uint8_t* ij = blocks + j * v;
      if (mp_from_ubin(&block, ij, v) != MP_OKAY || mp_add(&block, &b1, &block) != MP_OKAY ||
          mp_mod_2d(&block, bits, &block) != MP_OKAY)
        return false;
      // The integer drops leading zero bytes, so it is written right-aligned behind zeros: a sum
      // of 62 significant bytes in a 64-byte block starts at offset 2.
      const std::size_t size = mp_ubin_size(&block);
      std::memset(ij, 0, v - size);
      std::size_t written = 0;
      if (mp_to_ubin(&block, ij + (v - size), size, &written) != MP_OKAY) return false;
    }
    return true;
  }
};

std::uint32_t keyBytesOf(std::int32_t keyBits) { return keyBits > 0 ? static_cast<std::uint32_t>(keyBits) / 8 : 0; }

bool runPkcs12(bool encrypt, const char* password, const char* hashName, int cipherId, std::int32_t keyBits,
               std::int32_t ivLength, const ByteBuffer& salt, std::int32_t iterations, const ByteBuffer& in,
               ByteBuffer& out, LogSink& log) {
  out.setSecure(true);
  // The output is emptied before the input is copied, so in and out must be different buffers.
  out.secureClear();
  std::unique_ptr<SymCipher> cipher(SymCipher::createById(cipherId));
  if (!cipher) {
    log.logError(encrypt ? "Invalid encryption algorithm ID for pkcs12 encrypt"
                         : "Failed to create encryptor for PKCS12 decryption");
    log.logDataInt("encAlgId", cipherId);
    return false;
  }
  SymCipherSettings settings;
  settings.mode = CipherMode::kCbc;
  settings.paddingScheme = 0;
  settings.keyLength = keyBits;
  settings.rc2EffectiveBits = keyBits;
  settings.key.setSecure(true);
  SecureMultiString pw;
  pw.setUtf8(password ? password : "");
  // pw is empty for both a null and a zero-length password; only the flag tells deriveKey which
  // one is meant.
  if (!deriveKey(pw, password == nullptr, salt, Pkcs12Purpose::kKey, iterations, hashName, keyBytesOf(keyBits),
                 settings.key, log)) {
    log.logError("PKCS12 derive key failed.");
    return false;
  }
  // Decryption takes the IV length from the cipher, encryption from the caller. A length of 0 or 1
  // means that no IV is derived.
  const std::int32_t ivBytes = encrypt ? ivLength : cipher->blockSize;
  if (ivBytes > 1) {
    ByteBuffer iv;
    iv.setSecure(true);
    if (!deriveKey(pw, password == nullptr, salt, Pkcs12Purpose::kIv, iterations, hashName,
                   static_cast<std::uint32_t>(ivBytes), iv, log)) {
      log.logError("PKCS12 derive IV failed.");
      return false;
    }
    settings.setIv(iv);
  }
  ByteBuffer copy;
  copy.setSecure(true);
  copy.appendBuffer(in);
  const bool ok = encrypt ? cipher->encryptBytes(settings, copy, out, log) : cipher->decryptBytes(settings, copy, out, log);
  settings.key.secureClear();
  if (!ok) out.secureClear();
  return ok;
}

}  // namespace

bool pbeIterationsInRange(std::int32_t iterations, LogSink& log) {
  if (iterations >= 0 && iterations <= kMaxPbeIterations) return true;
  log.logError("Iteration count out of range.");
  log.logDataInt("iterationCount", iterations);
  return false;
}

bool deriveKey(MultiString& password, bool nullPassword, const ByteBuffer& salt, int purpose, std::int32_t iterations,
               const char* hashName, std::uint32_t n, ByteBuffer& out, LogSink& log) {
  out.setSecure(true);
  out.secureClear();
  const Pkcs12Hash* hash = pkcs12Hash(hashName);
  if (!hash) {
    log.logError("Unsupported hash for the PKCS12 key derivation.");
    log.logData("hashAlg", hashName ? hashName : "");
    return false;
  }
  const std::uint32_t v = hash->v;
  const std::uint32_t u = hash->u;
  // P: the BMPString with its terminator, all of it.
  ByteBuffer p;
  p.setSecure(true);
  if (!nullPassword) {
    // An empty password skips the conversion but still gets its terminator: "" gives 00 00, and
    // "ab" gives 00 61 00 62 00 00.
    if (password.getUtf8Size() != 0 && !password.getUtf16BEBytes(false, p)) return false;
    if (!p.appendTwoBytes(0, 0)) return false;
  }
  // D || I in one block; I = S' || P' is changed in place between passes.
  ByteBuffer di;
  di.setSecure(true);
  if (!di.appendFill(static_cast<std::uint8_t>(purpose), v) || !appendRepeated(di, salt, v) ||
      !appendRepeated(di, p, v))
    return false;
  p.secureClear();
  // With SHA-1, an 8-byte salt and the password "ab", di is 64 + 64 + 64 = 192 bytes, so blocks is
  // 2.
  const std::uint32_t blocks = (di.getSize() - v) / v;
  BlockAdder adder(v);
  if (!adder.ready) return false;
  std::uint8_t a[Hasher::kMaxOutputLength];
  std::uint8_t b[128];
  bool ok = true;
  while (ok) {
    Hasher::hashToBuffer(di.getData(), di.getSize(), hash->id, a);
    // The hash above is the first iteration, so a count of 2048 adds 2047 more here, and counts of
    // 0 and 1 add none.
    for (std::int32_t c = 1; c < iterations; ++c) Hasher::hashToBuffer(a, u, hash->id, a);
    // For n = 24 with SHA-1 the first pass yields 20 bytes and the second 4; the last pass leaves
    // before the block is changed again.
    const std::uint32_t take = n < u ? n : u;
    if (!out.append(a, take)) ok = false;
    n -= take;
    if (n == 0) break;
    // B is the digest repeated to v bytes: with u = 20 and v = 64, b[63] is a[3].
    for (std::uint32_t k = 0; k < v; ++k) b[k] = a[k % u];
    // The addition starts at offset v, so the purpose bytes in front stay the same in every pass.
    ok = ok && adder.addTo(b, di.getData() + v, blocks, v);
  }
  secureZero(a, sizeof a);
  secureZero(b, sizeof b);
  if (!ok) out.secureClear();
  return ok;
}

bool decryptPkcs12(const char* passwordUtf8, const char* hashName, int cipherId, std::int32_t keyBits,
                   const ByteBuffer& salt, std::int32_t iterations, const ByteBuffer& in, ByteBuffer& out,
                   LogSink& log) {
  LogContextGuard context(&log, "decryptPkcs12");
  if (!pbeIterationsInRange(iterations, log)) {
    out.secureClear();
    return false;
  }
  return runPkcs12(false, passwordUtf8, hashName, cipherId, keyBits, 0, salt, iterations, in, out, log);
}

bool encryptPkcs12(const char* passwordUtf8, const char* hashName, int cipherId, std::int32_t keyBits,
                   std::int32_t ivLength, const ByteBuffer& salt, std::int32_t iterations, const ByteBuffer& in,
                   ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "encryptPkcs12");
  // A null password becomes the zero-length one here, so encryption never uses the NULL password
  // form, whereas decryption passes null through.
  return runPkcs12(true, passwordUtf8 ? passwordUtf8 : "", hashName, cipherId, keyBits, ivLength, salt, iterations,
                   in, out, log);
}
