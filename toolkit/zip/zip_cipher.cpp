/*
 * Encrypts and decrypts the bytes of a zip entry in place, and does the key setup, header and
 * authentication steps that go with them. Both ciphers carry state from call to call, so after the
 * init call an entry's bytes must pass through once and in order. On the AES path, password and
 * salt go through ZipAes_derive_key inside fcrypt_init, which yields an AES key, a MAC key and a
 * verifier. xorKeyStream then works with the first, while HmacSha1Context runs over the ciphertext
 * with the second. The MAC is taken once, after the last data byte, by wzAesMAC when writing or
 * checkMac when reading.
 */
#include "toolkit/zip/zip_cipher.h"

#include <array>
#include <cstring>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/byte_order.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output.h"
#include "toolkit/io/progress_monitor.h"

namespace {

// The plain (not complemented) CRC-32 steps the PKWARE keys take.
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Eight single-bit steps, low bit first. For i = 128, seven plain shifts leave 1, and the
    // eighth drops that bit and yields 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

// The low byte of the running value, XORed with b, picks the table entry that makes up for the
// eight bits shifted out.
inline std::uint32_t crcStep(std::uint32_t crc, std::uint8_t b) { return (crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF]; }

struct AesMode {
  std::uint32_t keyBytes;
  std::uint32_t keyBits;
};
// Indexed directly by mode 1 to 3. Row 0 only fills the gap, since fcrypt_init refuses mode 0
// before it looks here.
constexpr AesMode kModes[4] = {{0, 0}, {16, 128}, {24, 192}, {32, 256}};

// 16 bytes XORed as one value (the compiler's vector type, no intrinsics).
typedef std::uint64_t Block16 __attribute__((vector_size(16)));

// Counter blocks encrypted per bulk call: enough for the AES-NI pipeline,
// small enough to stay on the stack.
constexpr std::uint32_t kBulkBlocks = 64;

}  // namespace

// The base class leaves the bytes as they are and reports success; both ciphers below override
// this pair.
bool ZipCipher::decrypt(std::uint8_t*, std::uint32_t, LogSink*) { return true; }
bool ZipCipher::encrypt(std::uint8_t*, std::uint32_t, LogSink*) { return true; }

// PKWARE ---------------------------------------------------------------------

ZipPkwareCrypt* ZipPkwareCrypt::create() { return new (std::nothrow) ZipPkwareCrypt(); }

void ZipPkwareCrypt::updateKeys(std::uint8_t plain) {
  // The order matters: key1 takes the low byte of the new key0, and key2 takes the top byte of the
  // new key1.
  key0 = crcStep(key0, plain);
  key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
  key2 = crcStep(key2, static_cast<std::uint8_t>(key1 >> 24));
}

std::uint8_t ZipPkwareCrypt::keyStreamByte() const {
  // Only the low 16 bits of key2 count, so the product fits in 32 bits. With key2 at 0x34567890, t
  // is 0x7892, the product ends in 0xABD6 and the result is 0xAB.
  const std::uint32_t t = (key2 & 0xFFFF) | 2;
  return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
}

void ZipPkwareCrypt::initKeysFromBytes(const std::uint8_t* password, std::uint32_t length) {
  // Starting from the fixed values drops whatever an earlier password or entry left, so the object
  // can be keyed again. A zero length leaves the keys at these values.
  key0 = 0x12345678u;
  key1 = 0x23456789u;
  key2 = 0x34567890u;
  for (std::uint32_t i = 0; i < length; ++i) updateKeys(password[i]);
}

void ZipPkwareCrypt::initKeys(const char* charsetName, MultiString& password, LogSink&) {
  ByteBuffer bytes;
  password.getBytesInCharset(charsetName, false, bytes);
  initKeysFromBytes(bytes.getData(), bytes.getSize());
  // The keys have absorbed the password by now, so its converted copy is wiped before the buffer
  // goes.
  bytes.secureClear();
}

void ZipPkwareCrypt::makeHeader(const char* charsetName, MultiString& password, std::uint32_t crc32,
                                std::uint8_t* header, LogSink& log) {
  initKeys(charsetName, password, log);
  for (int i = 0; i < 10; ++i) {
    const std::uint32_t r = R250::randomUint32();
    const auto b = static_cast<std::uint8_t>(r >> 6);
    // When bits 6 to 13 of r are all zero, its low byte is taken instead: r = 0x25 gives 0x25.
    header[i] = b ? b : static_cast<std::uint8_t>(r);
  }
  header[10] = static_cast<std::uint8_t>(crc32 >> 16);
  // This last byte is the one checkHeader compares when there is no data descriptor, so the CRC
  // has to be known before the header is made.
  header[11] = static_cast<std::uint8_t>(crc32 >> 24);
  encrypt(header, kHeaderSize, &log);
}

bool ZipPkwareCrypt::checkHeader(const std::uint8_t* stored, std::uint16_t dosTime, std::uint32_t crc32,
                                 bool dataDescriptor, LogSink& log) {
  // Working on a copy keeps the stored bytes intact, but the keys still move on by 12 bytes. After
  // a match they stand at the first data byte; another attempt needs initKeys again.
  std::uint8_t copy[kHeaderSize];
  std::memcpy(copy, stored, kHeaderSize);
  decrypt(copy, kHeaderSize, &log);
  // A dosTime of 0x6A3C with a data descriptor gives 0x6A; a CRC of 0x12345678 without one gives
  // 0x12.
  const auto check = static_cast<std::uint8_t>(dataDescriptor ? dosTime >> 8 : crc32 >> 24);
  if (copy[kHeaderSize - 1] == check) return true;
  if (log.verbose()) {
    log.logDataBool("isDataDescriptor", dataDescriptor);
    log.logDataHexInt("crc32", crc32);
    log.logDataHex("PwdProtectData", stored, kHeaderSize);
  }
  return false;
}

// Byte by byte, the keys updated with each plain byte.
template <bool kEncrypt>
void ZipPkwareCrypt::run(std::uint8_t* data, std::uint32_t length) {
  // The loop repeats the arithmetic of keyStreamByte and updateKeys on local copies of the keys; a
  // change to either formula must be made here too.
  std::uint32_t k0 = key0, k1 = key1, k2 = key2;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint32_t t = (k2 & 0xFFFF) | 2;
    const auto mask = static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
    // The keys advance on the plain byte in both directions, so when encrypting it has to be saved
    // before the next line overwrites it.
    const std::uint8_t p = kEncrypt ? data[i] : static_cast<std::uint8_t>(data[i] ^ mask);
    data[i] ^= mask;
    k0 = crcStep(k0, p);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = crcStep(k2, static_cast<std::uint8_t>(k1 >> 24));
  }
  // Storing the keys back lets the next call go on where this one stopped, so an entry may be cut
  // into pieces of any size.
  key0 = k0, key1 = k1, key2 = k2;
}

bool ZipPkwareCrypt::decrypt(std::uint8_t* data, std::uint32_t length, LogSink*) {
  // A null buffer counts as success and leaves the keys where they are.
  if (data) run<false>(data, length);
  return true;
}

bool ZipPkwareCrypt::encrypt(std::uint8_t* data, std::uint32_t length, LogSink*) {
  if (data) run<true>(data, length);
  return true;
}

// HMAC-SHA1 ------------------------------------------------------------------

HmacSha1Context::~HmacSha1Context() { secureZero(keyBlock, sizeof keyBlock); }

void HmacSha1Context::begin() {
  // keyLength is also the state: zero or more counts the key bytes taken so far, and -1 means the
  // key is closed and data has begun.
  keyLength = 0;
  std::memset(keyBlock, 0, sizeof keyBlock);
  hash.init();
}

int HmacSha1Context::key(const std::uint8_t* bytes, std::uint32_t length) {
  if (keyLength < 0) return -1;
  const auto have = static_cast<std::uint32_t>(keyLength);
  if (have + length <= 64) {
    if (length) std::memcpy(keyBlock + have, bytes, length);
  } else {
    // True just for the call that first takes the key past 64 bytes: the bytes held so far go into
    // the hash ahead of the new ones. With pieces of 40 and 30, the 40 are buffered, then both are
    // hashed and keyLength becomes 70; a later piece goes straight to the hash.
    if (have <= 64) {
      hash.init();
      hash.update(keyBlock, have);
    }
    hash.update(bytes, length);
  }
  keyLength = static_cast<std::int32_t>(have + length);
  return 0;
}

void HmacSha1Context::closeKey() {
  // Both data and end call this, so only the first call may do the work; a second would pad the
  // key again.
  if (keyLength < 0) return;
  if (keyLength > 64) {
    hash.final(keyBlock);
    keyLength = 20;
  }
  std::memset(keyBlock + keyLength, 0, 64 - static_cast<std::uint32_t>(keyLength));
  // keyBlock keeps the key in its inner-pad form from here on, and end relies on that.
  for (auto& b : keyBlock) b ^= 0x36;
  hash.init();
  hash.update(keyBlock, 64);
  keyLength = -1;
}

void HmacSha1Context::data(const std::uint8_t* bytes, std::uint32_t length) {
  closeKey();
  if (length) hash.update(bytes, length);
}

void HmacSha1Context::end(std::uint8_t* out, std::uint32_t length) {
  // Needed for a message without data, where no earlier call has closed the key.
  closeKey();
  std::uint8_t inner[Sha1::kDigestSize];
  hash.final(inner);
  // One XOR removes the inner pad and applies the outer: a key byte 0x01 is held as 0x37 and
  // becomes 0x5D, which is 0x01 ^ 0x5C. The context is spent afterwards and needs begin or
  // copyFrom before its next use.
  for (auto& b : keyBlock) b ^= 0x36 ^ 0x5C;
  Sha1 outer;
  outer.init();
  outer.update(keyBlock, 64);
  outer.update(inner, sizeof inner);
  std::uint8_t result[Sha1::kDigestSize];
  outer.final(result);
  std::memcpy(out, result, length < Sha1::kDigestSize ? length : Sha1::kDigestSize);
  secureZero(inner, sizeof inner);
  secureZero(result, sizeof result);
}

void HmacSha1Context::copyFrom(const HmacSha1Context& other) {
  std::memcpy(keyBlock, other.keyBlock, sizeof keyBlock);
  // The running hash state is copied along with the key, so a context that has already taken key
  // or data can serve as a starting point for many MACs.
  hash.copyFrom(other.hash);
  keyLength = other.keyLength;
}

void HmacSha1Context::mac(const std::uint8_t* key, std::uint32_t keyLength, const std::uint8_t* data,
                          std::uint32_t dataLength, std::uint8_t* out, std::uint32_t outLength) {
  HmacSha1Context c;
  c.key(key, keyLength);
  c.data(data, dataLength);
  c.end(out, outLength);
}

void ZipAes_derive_key(const std::uint8_t* password, std::uint32_t passwordLength, const std::uint8_t* salt,
                       std::uint32_t saltLength, std::uint32_t iterations, std::uint8_t* out, std::uint32_t outLength,
                       LogSink& log, bool verbose) {
  LogContextGuard context(verbose ? &log : nullptr, "ZipAes_derive_key", true);
  if (verbose) {
    log.logSecretLength("pwd", passwordLength);
    log.logDataUint("pwd_len", passwordLength);
    log.logDataHex("salt", salt, saltLength);
    log.logDataUint("salt_len", saltLength);
  }
  // p holds the password as key, s the same key with the salt already fed in, and c is the working
  // copy overwritten in each round.
  HmacSha1Context p, s, c;
  p.key(password, passwordLength);
  s.copyFrom(p);
  s.data(salt, saltLength);
  std::uint8_t u[Sha1::kDigestSize], x[Sha1::kDigestSize];
  // Each block gives 20 bytes and block numbers start at 1. The 66 bytes for a 256-bit key take
  // four blocks, the last supplying only 6.
  for (std::uint32_t block = 1, at = 0; at < outLength; ++block, at += Sha1::kDigestSize) {
    u[0] = static_cast<std::uint8_t>(block >> 24);
    u[1] = static_cast<std::uint8_t>(block >> 16);
    u[2] = static_cast<std::uint8_t>(block >> 8);
    u[3] = static_cast<std::uint8_t>(block);
    std::memset(x, 0, sizeof x);
    for (std::uint32_t i = 0; i < iterations; ++i) {
      // The first round continues from the salt with the 4-byte big-endian block number; later
      // rounds start from the key alone and take the previous 20-byte MAC. u serves as both input
      // and output.
      c.copyFrom(i == 0 ? s : p);
      c.data(u, i == 0 ? 4 : Sha1::kDigestSize);
      c.end(u, Sha1::kDigestSize);
      for (std::uint32_t k = 0; k < Sha1::kDigestSize; ++k) x[k] ^= u[k];
    }
    const std::uint32_t n = outLength - at < Sha1::kDigestSize ? outLength - at : Sha1::kDigestSize;
    std::memcpy(out + at, x, n);
  }
  secureZero(u, sizeof u);
  secureZero(x, sizeof x);
  if (verbose) {
    log.logDataUint("key_len", outLength);
    log.logSecretLength("key", outLength);
  }
}

// WinZip AES -----------------------------------------------------------------

WinZipAesCrypt* WinZipAesCrypt::create() { return new (std::nothrow) WinZipAesCrypt(); }

WinZipAesCrypt::~WinZipAesCrypt() {
  // The HMAC key block is not wiped here because the destructor of ctx.mac does it.
  secureZero(ctx.counter, sizeof ctx.counter);
  secureZero(ctx.keyStream, sizeof ctx.keyStream);
}

std::uint32_t WinZipAesCrypt::modeForKeyLength(std::int32_t bits) { return bits == 192 ? 2 : bits == 256 ? 3 : 1; }

bool WinZipAesCrypt::fcrypt_init(std::uint32_t mode, const std::uint8_t* password, std::uint32_t passwordLength,
                                 const std::uint8_t* salt, std::uint8_t* verifier, AesCtrContext& c, LogSink& log) {
  const bool verbose = log.verbose();
  LogContextGuard context(verbose ? &log : nullptr, "fcrypt_init", true);
  // This check and the mode check come before anything is derived. On failure verifier is left
  // unset and the cipher is not keyed, so callers must test the result.
  if (passwordLength > kMaxPassword) {
    if (verbose) log.logError("Password too long");
    return false;
  }
  if (mode < 1 || mode > 3) {
    if (verbose) log.logError("Bad mode");
    return false;
  }
  if (verbose) log.logDataUint("mode", mode);
  c.mode = mode;
  c.passwordLength = passwordLength;
  const AesMode& m = kModes[mode];
  std::uint8_t derived[2 * 32 + kVerifierSize];
  // The layout is AES key, MAC key, verifier. In mode 3 these are bytes 0 to 31, 32 to 63, and 64
  // to 65.
  const std::uint32_t derivedLength = 2 * m.keyBytes + kVerifierSize;
  ZipAes_derive_key(password, passwordLength, salt, saltLength(mode), 1000, derived, derivedLength, log, verbose);

  SymCipherSettings settings;
  // Reading and writing share this setup: both XOR the same key stream, and xorKeyStream builds
  // the counter blocks itself.
  settings.mode = CipherMode::kCallerCtr;
  settings.setKeyLength(static_cast<std::int32_t>(m.keyBits), CipherId::kAes);
  settings.key.append(derived, m.keyBytes);
  NullLog quiet;
  aes.initCrypt(true, settings, nullptr, quiet);
  settings.key.secureClear();
  c.mac.begin();
  c.mac.key(derived + m.keyBytes, m.keyBytes);
  std::memset(c.counter, 0, sizeof c.counter);
  // 16 marks the key stream block as used up, so the first data byte makes a new one.
  c.keyStreamPos = 16;
  verifier[0] = derived[2 * m.keyBytes];
  verifier[1] = derived[2 * m.keyBytes + 1];
  secureZero(derived, sizeof derived);
  if (verbose) {
    log.logDataUint("key_length", m.keyBits);
    log.logSecretLength("kbuf", m.keyBytes);
    log.logDataHex("passwordVerifier", verifier, kVerifierSize);
  }
  return true;
}

bool WinZipAesCrypt::wzEncryptInit(MultiString& password, std::int32_t keyLengthBits, Output& out, IoParams* io,
                                   LogSink& log) {
  const bool verbose = log.verbose();
  LogContextGuard context(verbose ? &log : nullptr, "wzEncryptInit", true);
  const char* ansi = password.getAnsi();
  if (!ansi) return false;
  const std::uint32_t mode = modeForKeyLength(keyLengthBits);
  std::uint8_t salt[16];
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t r = R250::randomUint32();
    std::memcpy(salt + 4 * i, &r, 4);
  }
  if (verbose) log.logDataInt64("aesSaltLoc", out.getPosition());
  // The salt is 8, 12 or 16 bytes for modes 1 to 3; the rest of the random bytes are unused. It
  // goes out before the verifier because wzDecryptInit reads them in that order.
  if (!out.writeBytes(salt, saltLength(mode), io, &log)) {
    log.logError("Failed to write WZ AES salt to output.");
    return false;
  }
  std::uint8_t verifier[kVerifierSize];
  if (!fcrypt_init(mode, reinterpret_cast<const std::uint8_t*>(ansi), password.getAnsiSize(), salt, verifier, ctx,
                   log)) {
    log.logError("WinZip AES encrypt initialization failed");
    return false;
  }
  if (verbose) log.logDataHex("aesVerificationBytes", verifier, kVerifierSize);
  return out.writeBytes(verifier, kVerifierSize, io, &log);
}

bool WinZipAesCrypt::wzDecryptInit(DataSource& source, MultiString& password, std::int32_t keyLengthBits,
                                   IoParams* io, LogSink& log, bool& badPassword) {
  // Set to true only on a verifier mismatch, which lets the caller tell a wrong password from a
  // failed read.
  badPassword = false;
  const bool verbose = log.verbose();
  LogContextGuard context(verbose ? &log : nullptr, "wzDecryptInit", true);
  const char* ansi = password.getAnsi();
  if (!ansi) return false;
  const std::uint32_t mode = modeForKeyLength(keyLengthBits);
  if (verbose) {
    log.logDataUint("mode", mode);
    log.logDataUint("saltSize", saltLength(mode));
  }
  // Raw reads: salt and verifier are neither decrypted nor authenticated.
  auto readExactly = [&](std::uint8_t* into, std::uint32_t n) {
    std::uint32_t have = 0;
    // A read may deliver less than asked, so the loop gathers the pieces. Reaching the end
    // together with the last byte needed is fine; reaching it sooner fails, and so does an empty
    // read without an end, which could otherwise loop forever.
    while (have < n) {
      std::uint32_t got = 0;
      bool end = false;
      if (!source.readSource(into + have, n - have, &got, &end, io, 0, &log)) return false;
      have += got;
      if (end && have < n) return false;
      if (got == 0 && !end) return false;
    }
    return true;
  };
  std::uint8_t salt[16];
  if (!readExactly(salt, saltLength(mode))) {
    log.logError("Failed to read salt value for AES decryption");
    return false;
  }
  std::uint8_t verifier[kVerifierSize];
  if (!fcrypt_init(mode, reinterpret_cast<const std::uint8_t*>(ansi), password.getAnsiSize(), salt, verifier, ctx,
                   log)) {
    log.logError("WinZip AES decrypt initialization failed");
    return false;
  }
  std::uint8_t stored[kVerifierSize];
  if (!readExactly(stored, kVerifierSize)) {
    log.logError("Failed to read pwd verification for AES decryption");
    return false;
  }
  if (verbose) log.logDataHex("aesVerificationBytes", stored, kVerifierSize);
  // Two bytes let about one wrong password in 65536 through, so a match here is provisional until
  // checkMac has seen the whole entry.
  if (stored[0] != verifier[0] || stored[1] != verifier[1]) {
    log.logError("Invalid password for WinZip AES decryption;");
    badPassword = true;
    return false;
  }
  return true;
}

std::uint32_t WinZipAesCrypt::finalMac(std::uint8_t* out) {
  // Ending the HMAC uses it up, so an entry gets either wzAesMAC or checkMac, and only once.
  ctx.mac.end(out, kMacSize);
  return kMacSize;
}

bool WinZipAesCrypt::wzAesMAC(Output& out, IoParams* io, LogSink& log, bool verbose) {
  std::uint8_t code[kMacSize];
  finalMac(code);
  if (verbose) log.logDataHex("wzAesMAC", code, kMacSize);
  return out.writeBytes(code, kMacSize, io, &log);
}

bool WinZipAesCrypt::checkMac(const std::uint8_t* stored, LogSink& log) {
  std::uint8_t code[kMacSize];
  finalMac(code);
  std::uint8_t diff = 0;
  // A differing bit, once set in diff, cannot be cleared by later bytes, so zero means that all
  // ten agree.
  for (std::uint32_t i = 0; i < kMacSize; ++i) diff = static_cast<std::uint8_t>(diff | (code[i] ^ stored[i]));
  if (diff != 0) {
    log.logError("WZ AES authentication code mismatch.");
    return false;
  }
  return true;
}

bool WinZipAesCrypt::checkPasswordInMemory(const std::uint8_t* data, std::uint32_t count, MultiString& password,
                                           std::uint32_t mode, LogSink& log, bool& badPassword) {
  badPassword = false;
  // With no data there is nothing to test, and the password is accepted unseen.
  if (count == 0) return true;
  if (!data || count < 20) {
    log.logError("Not enough data for a WinZip AES entry (1)");
    return false;
  }
  const char* ansi = password.getAnsi();
  if (!ansi) return false;
  if (mode < 1 || mode > 3 || count < saltLength(mode) + kVerifierSize) {
    log.logError("Not enough data for a WinZip AES entry (1)");
    return false;
  }
  // Keying a separate object leaves this one's AES key, counter and running MAC untouched. The
  // entry's data begins with the salt, so data is passed as the salt.
  WinZipAesCrypt* scratch = create();
  if (!scratch) return false;
  std::uint8_t verifier[kVerifierSize];
  const bool keyed = scratch->fcrypt_init(mode, reinterpret_cast<const std::uint8_t*>(ansi), password.getAnsiSize(),
                                          data, verifier, scratch->ctx, log);
  // Freed before the result is examined, so both outcomes release it; the verifier lives in a
  // local array.
  delete scratch;
  if (!keyed) {
    log.logError("WinZip AES decrypt initialization failed");
    return false;
  }
  const std::uint8_t* stored = data + saltLength(mode);
  if (stored[0] != verifier[0] || stored[1] != verifier[1]) {
    log.logError("Invalid password for WinZip AES decryption");
    badPassword = true;
    return false;
  }
  return true;
}

// The key stream XORed in: the counter is little-endian over bytes 0..7 and
// is raised before each block, so the first block of an entry uses 1. Whole
// blocks go through AES in bulk; the position carries over between calls.
void WinZipAesCrypt::xorKeyStream(std::uint8_t* data, std::uint32_t length) {
  std::uint32_t i = 0;
  while (i < length && ctx.keyStreamPos < 16) data[i++] ^= ctx.keyStream[ctx.keyStreamPos++];
  alignas(16) std::uint8_t counters[kBulkBlocks * 16];
  alignas(16) std::uint8_t stream[kBulkBlocks * 16];
  std::uint64_t counter = crypto_bytes::load64le(ctx.counter);
  // With no leftover key stream, 1050 bytes run as 64 blocks, then one, and the last 10 go to the
  // tail below.
  while (length - i >= 16) {
    std::uint32_t blocks = (length - i) / 16;
    if (blocks > kBulkBlocks) blocks = kBulkBlocks;
    // Whole 16-byte stores, so that AES reads each block as it was written
    // (a block assembled from narrower stores stalls the load).
    for (std::uint32_t b = 0; b < blocks; ++b) {
      std::uint8_t le[8];
      crypto_bytes::store64le(le, ++counter);
      Block16 block = {0, 0};
      std::memcpy(&block, le, 8);
      std::memcpy(counters + 16 * b, &block, 16);
    }
    aes.encryptBlocks(counters, stream, blocks);
    const std::uint32_t n = blocks * 16;
    for (std::uint32_t k = 0; k < n; k += 16) {
      Block16 d, ks;
      std::memcpy(&d, data + i + k, 16);
      std::memcpy(&ks, stream + k, 16);
      d ^= ks;
      std::memcpy(data + i + k, &d, 16);
    }
    i += n;
    // The last block's key stream is used up.
    std::memcpy(ctx.keyStream, stream + n - 16, 16);
    ctx.keyStreamPos = 16;
  }
  // The tail raises ctx.counter itself, so the value reached by the bulk loop has to be stored
  // first.
  crypto_bytes::store64le(ctx.counter, counter);
  if (i < length) {
    // Adds one with carry from byte 0 upwards: FF 00 becomes 00 01. The loop stops at the first
    // byte that does not wrap.
    for (int k = 0; k < 8; ++k)
      if (++ctx.counter[k] != 0) break;
    aes.encryptBlock(ctx.counter, ctx.keyStream);
    ctx.keyStreamPos = 0;
    while (i < length) data[i++] ^= ctx.keyStream[ctx.keyStreamPos++];
  }
}

bool WinZipAesCrypt::decrypt(std::uint8_t* data, std::uint32_t length, LogSink*) {
  if (!data) return false;
  // The MAC covers the ciphertext, so it must read the buffer before the XOR turns it into plain
  // data; encrypt has the opposite order for the same reason.
  ctx.mac.data(data, length);
  xorKeyStream(data, length);
  return true;
}

bool WinZipAesCrypt::encrypt(std::uint8_t* data, std::uint32_t length, LogSink*) {
  // Unlike the PKWARE cipher, a null buffer is a failure here, even with a length of zero.
  if (!data) return false;
  xorKeyStream(data, length);
  ctx.mac.data(data, length);
  return true;
}
