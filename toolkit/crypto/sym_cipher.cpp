/*
 * Encrypts and decrypts a whole buffer or one segment, and holds the settings and per-operation
 * state this needs. For block ciphers, encryptBytes and decryptBytes load the IV into the
 * context's chain block, call initCrypt, run the mode's set-up, pass the data through the segment
 * call and then finalise. Ciphers with a block size below 2 go straight to their stream calls
 * instead. The ciphers made by createById build on the virtual defaults given here. Padding is put
 * into the caller's input buffer and taken off again, so two operations must not share one input
 * buffer at the same time.
 */
#include "toolkit/crypto/sym_cipher.h"

#include <cstring>
#include <new>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/arc4.h"
#include "toolkit/crypto/blowfish.h"
#include "toolkit/crypto/chacha20.h"
#include "toolkit/crypto/des.h"
#include "toolkit/crypto/gcm_state.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/crypto/rc2.h"
#include "toolkit/crypto/twofish.h"

// ---- Settings -----------------------------------------------------------

SymCipherSettings::SymCipherSettings() {
  key.setSecure(true);
  iv.setSecure(true);
  // Blocks of the usual sizes: the first append to an empty buffer takes a
  // 20000-byte block, which a secure buffer wipes whole when it goes, and a
  // message's settings would pay that four times over.
  key.ensureCapacity(kKeyRoom);
  iv.ensureCapacity(kIvRoom);
  aad.ensureCapacity(kAadRoom);
  authTag.ensureCapacity(kTagRoom);
}

// AES and Twofish round up and stop at 256, while the DES family rounds down with 56 as its floor,
// so 100 bits become 128 for AES but 56 for DES. Ids without a case, such as RC2 and ARC4, keep
// the number as given.
std::int32_t SymCipherSettings::setKeyLength(std::int32_t bits, int id) {
  switch (id) {
    case CipherId::kAes:
    case CipherId::kTwofish:
      bits = bits <= 128 ? 128 : bits <= 192 ? 192 : 256;
      break;
    case CipherId::kBlowfishOld:
    case CipherId::kBlowfish:
      // The cap comes first, then the cut to whole bytes, then the floor: 500 becomes 448, 100
      // becomes 96, and 20 becomes 16 and then 32.
      bits = (bits > 448 ? 448 : bits) / 8 * 8;
      if (bits < 32) bits = 32;
      break;
    case CipherId::kDes:
    case CipherId::kDes3:
      bits = bits < 112 ? 56 : bits < 168 ? 112 : 168;
      break;
    default:
      break;
  }
  keyLength = bits;
  return bits;
}

// setIvBytes takes a null pointer as "only empty the IV". Passing the address of kNone makes an IV
// without data count as given, so ivLength becomes 0 and 16 zero bytes are stored.
void SymCipherSettings::setIv(const ByteBuffer& value) {
  static const std::uint8_t kNone = 0;
  setIvBytes(value.getData() ? value.getData() : &kNone, value.getSize());
}

void SymCipherSettings::setIvBytes(const void* p, std::uint32_t n) {
  iv.secureClear();
  if (!p) return;
  ivLength = static_cast<std::int32_t>(n);
  // Kept whole (a GCM nonce may be longer than a block); the block modes
  // read their first 16 or 8 bytes.
  iv.append(p, n);
  // A 12-byte IV gets 4 zero bytes here while ivLength stays 12, so the true length has to be read
  // from ivLength and not from iv.getSize().
  if (n < 16) iv.appendFill(0, 16 - n);
}

// The zeros are added to the stored IV itself and stay there. The result points into that buffer,
// so it must not be used after iv changes.
const std::uint8_t* SymCipherSettings::getIvPadded(std::uint32_t n) {
  if (n < 2) return nullptr;
  if (iv.getSize() < n) iv.appendFill(0, n - iv.getSize());
  return iv.getData();
}

void SymCipherSettings::copyFrom(const SymCipherSettings& other) {
  // Without this test a copy onto itself would clear the key and the IV before reading them.
  if (&other == this) return;
  keyLength = other.keyLength;
  mode = other.mode;
  paddingScheme = other.paddingScheme;
  rc2EffectiveBits = other.rc2EffectiveBits;
  key.secureClear();
  key.appendBuffer(other.key);
  iv.secureClear();
  iv.appendBuffer(other.iv);
}

// ---- Context ------------------------------------------------------------

void CtrState::setCounter(const void* p, std::uint32_t n) {
  // With fewer than 32 bytes the rest of the counter keeps its old content. The keystream and
  // position belong to the former counter, so they start again with the new one.
  if (p && n) std::memcpy(counter, p, n < 32 ? n : 32);
  std::memset(keystream, 0, sizeof keystream);
  position = 0;
}

void CtrState::clear() {
  secureZero(counter, sizeof counter);
  secureZero(keystream, sizeof keystream);
  position = 0;
}

CipherContext::CipherContext() { partial.setSecure(true); }

// The partial input is not wiped by hand because its buffer is a secure one. Deleting m_gcm does
// nothing when no GCM state was made, since it is then null.
CipherContext::~CipherContext() {
  secureZero(chainBlock, sizeof chainBlock);
  secureZero(&arc4State, sizeof arc4State);
  ctrState.clear();
  delete m_gcm;
}

// Other block sizes, such as the 1 of a stream cipher, leave the chain block as it was. Going
// through getIvPadded keeps the copy from reading past the end of a short IV.
void CipherContext::loadIv(std::int32_t blockSize, SymCipherSettings& settings) {
  if (blockSize == 16)
    std::memcpy(chainBlock, settings.getIvPadded(16), 16);
  else if (blockSize == 8)
    std::memcpy(chainBlock, settings.getIvPadded(8), 8);
}

void CipherContext::reset() {
  secureZero(chainBlock, sizeof chainBlock);
  partial.secureClear();
  arc4State.i = arc4State.j = 0;
  ctrState.clear();
}

// ---- The cipher base ----------------------------------------------------

NullCipher::NullCipher() {
  // The block size of 1 keeps this cipher out of padding, and the segment calls test for kNone
  // before anything that needs a context.
  algorithmId = CipherId::kNone;
  name.setString("none");
  blockSize = 1;
  chunkUnit = 1;
}

// Null stands for a failed allocation as well as for an unknown id. The caller owns the new
// object.
SymCipher* SymCipher::createById(int id) {
  SymCipher* c = nullptr;
  switch (id) {
    case CipherId::kAes: c = new (std::nothrow) AesCipher(); break;
    case CipherId::kNone: c = new (std::nothrow) NullCipher(); break;
    case CipherId::kDes:
    case CipherId::kDes3: c = new (std::nothrow) DesCipher(); break;
    case CipherId::kArc4: c = new (std::nothrow) Arc4Cipher(); break;
    case CipherId::kRc2: c = new (std::nothrow) Rc2Cipher(); break;
    case CipherId::kBlowfish: c = new (std::nothrow) Blowfish2Cipher(); break;
    case CipherId::kBlowfishOld: c = new (std::nothrow) BlowfishCipher(); break;
    case CipherId::kTwofish: c = new (std::nothrow) TwofishCipher(); break;
    case CipherId::kChaCha20:
    case CipherId::kChaCha20Alt: c = new (std::nothrow) ChaCha20Cipher(); break;
    default: return nullptr;
  }
  // DES and triple DES share a class, as do the two ChaCha20 ids, so the id asked for has to be
  // stored here. Later choices such as paddingBlock test it.
  if (c) c->algorithmId = id;
  return c;
}

// The default key set-up succeeds without doing anything, and the default block calls leave the
// output untouched, so a block cipher has to override them.
bool SymCipher::initCrypt(bool, SymCipherSettings&, CipherContext*, LogSink&) { return true; }
void SymCipher::encryptBlock(const std::uint8_t*, std::uint8_t*) {}
void SymCipher::decryptBlock(const std::uint8_t*, std::uint8_t*) {}
// Failing by default means that a cipher without stream code reports an error and does not pass
// its input off as a result.
bool SymCipher::encryptStream(CipherContext*, const std::uint8_t*, std::uint32_t, ByteBuffer&, LogSink&) {
  return false;
}
bool SymCipher::decryptStream(CipherContext*, const std::uint8_t*, std::uint32_t, ByteBuffer&, LogSink&) {
  return false;
}
bool SymCipher::aeadEncryptSetup(CipherContext*, SymCipherSettings&, LogSink&) { return false; }
bool SymCipher::aeadEncryptFinalize(CipherContext*, SymCipherSettings&, LogSink&) { return false; }
bool SymCipher::aeadDecryptSetup(CipherContext*, SymCipherSettings&, LogSink&) { return false; }
bool SymCipher::aeadDecryptFinalize(CipherContext*, SymCipherSettings&, LogSink&) { return false; }

// A cipher that implements only encryptBlock still gets a bulk call this way. The block size is
// the stride, so it must be set by then: with 8, block 2 is read at in + 16.
void SymCipher::encryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  const std::size_t b = static_cast<std::size_t>(blockSize);
  for (std::size_t i = 0; i < blocks; ++i) encryptBlock(in + i * b, out + i * b);
}

void SymCipher::decryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  const std::size_t b = static_cast<std::size_t>(blockSize);
  for (std::size_t i = 0; i < blocks; ++i) decryptBlock(in + i * b, out + i * b);
}

bool SymCipher::ctrBlocks(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) { return false; }

bool SymCipher::gcmBlocks(bool, const GhashKey&, std::uint8_t*, std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                          std::size_t) {
  return false;
}
bool SymCipher::cbcDecryptBlocks(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) { return false; }

// ---- Padding ------------------------------------------------------------

std::uint32_t appendCipherPadding(ByteBuffer& data, std::int32_t scheme, std::uint32_t block) {
  // A block value other than 8 counts as 16.
  const std::uint32_t b = block == 8 ? 8 : 16;
  const std::uint32_t rem = data.getSize() % b;
  // For 13 bytes and a block of 16, rem is 13 and n is 3. When the data already ends on a block, n
  // is a whole extra block. Schemes 0 and 1 need that block so that the last byte is a pad length;
  // the other schemes store no length and add nothing.
  std::uint32_t n = b - rem;
  if (scheme >= 2 && rem == 0) n = 0;
  switch (scheme) {
    case 0: return data.appendFill(static_cast<std::uint8_t>(n), n) ? n : 0;
    case 1: {
      // The filler goes first and the length last, because removal reads the final byte. If that
      // byte cannot be appended, the n - 1 bytes already added are what gets reported.
      if (!R250::randomBytes(n - 1, data)) return 0;
      return data.appendByte(static_cast<std::uint8_t>(n)) ? n : n - 1;
    }
    case 2: return n && R250::randomBytes(n, data) ? n : 0;
    case 3: return data.appendFill(0, n) ? n : 0;
    case 4: return data.appendFill(0x20, n) ? n : 0;
    default: return 0;
  }
}

bool removeCipherPadding(ByteBuffer& data, std::int32_t scheme, std::uint32_t block, bool lenient) {
  // The other schemes record no pad length, so their data is returned with its filler still on it.
  if (scheme != 0 && scheme != 1) return true;
  const std::uint32_t size = data.getSize();
  const std::uint8_t d = size ? data.getData()[size - 1] : 0;
  if (scheme == 1) {
    // Only the last byte can be tested here, since the rest of the pad is random. An impossible
    // length leaves the data as it is and still counts as success.
    if (d >= 1 && d <= block && d <= size) data.shorten(d);
    return true;
  }
  // Scheme 0 (PKCS#7): every pad byte must hold the pad length. The check
  // looks at all bytes so that its time does not depend on where it fails.
  bool good = size != 0 && d >= 1 && d <= block && d <= size;
  if (good) {
    // The OR gathers every mismatch, so diff stays 0 only if the last d bytes all equal d: 03 03
    // 03 passes, while 03 07 03 leaves 4.
    std::uint8_t diff = 0;
    for (std::uint32_t i = size - d; i < size; ++i) diff |= static_cast<std::uint8_t>(data.getData()[i] ^ d);
    good = diff == 0;
  }
  if (good) {
    data.shorten(d);
    return true;
  }
  if (lenient) {
    if (d == 1) data.shorten(1);
    return true;
  }
  return false;
}

bool SymCipher::paddingApplies(const SymCipherSettings& s) const {
  // Padding is for block ciphers in modes that need whole blocks; of the named modes, CBC and ECB
  // remain.
  if (blockSize <= 1) return false;
  switch (algorithmId) {
    case CipherId::kNone:
    case CipherId::kArc4:
    case CipherId::kChaCha20:
    case CipherId::kChaCha20Alt: return false;
    default: break;
  }
  return s.mode != CipherMode::kCfb && s.mode != CipherMode::kCtr && s.mode != CipherMode::kCallerCtr &&
         s.mode != CipherMode::kOfb && s.mode != CipherMode::kGcm && s.mode != CipherMode::kAead;
}

std::uint32_t SymCipher::paddingBlock(const SymCipherSettings& s, std::uint32_t length) const {
  // With these schemes 5 bytes get 3 pad bytes, 8 get 8, and 16 get 16. On decryption the length
  // is that of the ciphertext, a multiple of 8, so pads of up to 16 bytes are accepted.
  if (algorithmId == CipherId::kBlowfishOld && (s.paddingScheme == 0 || s.paddingScheme == 1) && length % 8 == 0)
    return 16;
  return blockSize == 8 ? 8 : 16;
}

void wipeOutputFrom(ByteBuffer& out, std::uint32_t size) {
  if (out.getSize() <= size) return;
  // The wipe has to come before the cut, because afterwards these bytes lie beyond the buffer's
  // size.
  secureZero(out.getData() + size, out.getSize() - size);
  out.shorten(out.getSize() - size);
}

// ---- Segments -----------------------------------------------------------

bool SymCipher::encryptSegment(CipherContext* ctx, SymCipherSettings& s, const std::uint8_t* data, std::uint32_t n,
                               ByteBuffer& out, LogSink& log) {
  // Empty input succeeds with no output, except in the AEAD modes, which go on to the code below.
  if ((!data || n == 0) && !s.isAeadMode()) return true;
  if (algorithmId == CipherId::kNone) return out.append(data, n);
  if (blockSize > 1) {
    // ECB carries nothing from block to block, so it runs without a context. The old Blowfish id
    // comes here whatever mode is set, and the chain block plays no part for it.
    if (s.mode == CipherMode::kEcb || algorithmId == CipherId::kBlowfishOld) return encryptEcb(data, n, out, log);
    if (!ctx) {
      log.logError("No context for cipher mode");
      return false;
    }
    switch (s.mode) {
      case CipherMode::kCbc: return encryptCbc(ctx, data, n, out, log);
      case CipherMode::kCtr: return cryptCtr(ctx, data, n, out, log);
      case CipherMode::kCfb: return encryptCfb(ctx, data, n, out, log);
      case CipherMode::kOfb: return encryptOfb(ctx, data, n, out, log);
      case CipherMode::kGcm: return gcm_process(true, ctx, s, data, n, out, log);
      default: log.logError("No valid cipher mode found for encryption."); return false;
    }
  }
  if (!ctx) {
    log.logError("Context missing for stream encryption.");
    return false;
  }
  return encryptStream(ctx, data, n, out, log);
}

bool SymCipher::decryptSegment(CipherContext* ctx, SymCipherSettings& s, const std::uint8_t* data, std::uint32_t n,
                               ByteBuffer& out, LogSink& log) {
  if ((!data || n == 0) && !s.isAeadMode()) return true;
  if (algorithmId == CipherId::kNone) return out.append(data, n);
  if (blockSize > 1) {
    if (s.mode == CipherMode::kEcb || algorithmId == CipherId::kBlowfishOld) return decryptEcb(data, n, out, log);
    if (!ctx) {
      log.logError("No context for cipher mode");
      return false;
    }
    switch (s.mode) {
      case CipherMode::kCbc: return decryptCbc(ctx, data, n, out, log);
      // This is the same call as for encryption: a second XOR with the same keystream gives back
      // the plaintext.
      case CipherMode::kCtr: return cryptCtr(ctx, data, n, out, log);
      case CipherMode::kCfb: return decryptCfb(ctx, data, n, out, log);
      case CipherMode::kOfb: return decryptOfb(ctx, data, n, out, log);
      case CipherMode::kGcm: return gcm_process(false, ctx, s, data, n, out, log);
      default: log.logError("No valid cipher mode found for decryption."); return false;
    }
  }
  if (!ctx) {
    log.logError("Context missing for stream decryption.");
    return false;
  }
  return decryptStream(ctx, data, n, out, log);
}

// ---- One-shot -----------------------------------------------------------

bool SymCipher::encryptBytes(SymCipherSettings& s, ByteBuffer& in, ByteBuffer& out, LogSink& log) {
  if (algorithmId == CipherId::kNone) return out.appendBuffer(in);
  CipherContext ctx;
  // Stream ciphers take input of any length, so this path neither pads nor loads the chain block.
  // It also does not append authTag to out, as the block path does in AEAD mode.
  if (blockSize < 2) {
    if (!initCrypt(true, s, &ctx, log)) return false;
    if (s.mode == CipherMode::kAead && !aeadEncryptSetup(&ctx, s, log)) {
      log.logError("stream aead_encrypt_setup failed.");
      return false;
    }
    if (!encryptStream(&ctx, in.getData(), in.getSize(), out, log)) return false;
    if (s.mode == CipherMode::kAead && !aeadEncryptFinalize(&ctx, s, log)) {
      log.logError("stream aead_encrypt_finalize failed.");
      return false;
    }
    return true;
  }
  // Read before any padding goes in, because both paddingBlock and the Restore guard need the
  // unpadded length.
  const std::uint32_t inputLength = in.getSize();
  std::uint32_t zeros = 0;
  if (!s.isAeadMode()) {
    // CFB and OFB work on whole blocks here. With a 16-byte block, 5 bytes of input get 11 zeros,
    // and the same 11 bytes are cut from the output at the end.
    if (s.isCfbOrOfb())
      zeros = appendCipherPadding(in, 3, static_cast<std::uint32_t>(blockSize));
    else if (paddingApplies(s))
      appendCipherPadding(in, s.paddingScheme, paddingBlock(s, inputLength));
  }
  // The destructor runs on each return from here on, so a failed operation also hands the input
  // back at its old length.
  struct Restore {
    ByteBuffer& in;
    std::uint32_t length;
    ~Restore() {
      if (in.getSize() > length) in.shorten(in.getSize() - length);
    }
  } restore{in, inputLength};
  ctx.loadIv(blockSize, s);
  if (!initCrypt(true, s, &ctx, log)) return false;
  if (s.mode == CipherMode::kGcm && !gcm_encrypt_setup(&ctx, s, log)) {
    log.logError("gcm_encrypt_setup failed.");
    return false;
  }
  if (s.mode == CipherMode::kAead && !aeadEncryptSetup(&ctx, s, log)) {
    log.logError("aead_encrypt_setup failed.");
    return false;
  }
  bool ok = true;
  // An AEAD mode has a tag to produce even for an empty message, so it does not skip the segment.
  if (in.getSize() != 0 || s.isAeadMode()) {
    ok = encryptSegment(&ctx, s, in.getData(), in.getSize(), out, log);
    if (!ok) {
      log.logError("encrypt segment failed.");
      return false;
    }
  }
  // The tag depends on all the data, so this has to follow the segment. In GCM it is left in
  // authTag and not added to out, and the caller has to pass it on.
  if (s.mode == CipherMode::kGcm && !gcm_encrypt_finalize(&ctx, s, log)) {
    log.logError("gcm_encrypt_finalize failed.");
    return false;
  }
  if (s.mode == CipherMode::kAead) {
    if (!aeadEncryptFinalize(&ctx, s, log)) {
      log.logError("aead_encrypt_finalize failed.");
      return false;
    }
    out.appendBuffer(s.authTag);
  }
  if (zeros) out.shorten(zeros);
  return ok;
}

bool SymCipher::decryptBytes(SymCipherSettings& s, ByteBuffer& in, ByteBuffer& out, LogSink& log) {
  if (in.getSize() == 0 && !s.isAeadMode()) return true;
  if (algorithmId == CipherId::kNone) return out.appendBuffer(in);
  // Marks where this call's output starts, so that a failed check wipes only that part and keeps
  // what out held before.
  const std::uint32_t outStart = out.getSize();
  CipherContext ctx;
  if (blockSize < 2) {
    if (!initCrypt(false, s, &ctx, log)) return false;
    if (s.mode == CipherMode::kAead && !aeadDecryptSetup(&ctx, s, log)) {
      log.logError("stream aead_decrypt_setup failed.");
      return false;
    }
    if (!decryptStream(&ctx, in.getData(), in.getSize(), out, log)) return false;
    if (s.mode == CipherMode::kAead && !aeadDecryptFinalize(&ctx, s, log)) {
      log.logError("stream aead_decrypt_finalize failed.");
      // The plaintext was appended before its tag could be checked, so it must not stay in out
      // after a mismatch.
      wipeOutputFrom(out, outStart);
      return false;
    }
    return true;
  }
  ctx.loadIv(blockSize, s);
  if (!initCrypt(false, s, &ctx, log)) {
    log.logError("initCrypt failed.");
    return false;
  }
  const std::uint32_t inputLength = in.getSize();
  std::uint32_t zeros = 0;
  // Zeros are added only in CFB and OFB, so the GCM return on the next line cannot leave the input
  // padded.
  if (s.isCfbOrOfb()) zeros = appendCipherPadding(in, 3, static_cast<std::uint32_t>(blockSize));
  if (s.mode == CipherMode::kGcm && !gcm_decrypt_setup(&ctx, s, log)) return false;
  bool ok = true;
  if (in.getSize() != 0 || s.isAeadMode()) {
    ok = decryptSegment(&ctx, s, in.getData(), in.getSize(), out, log);
    if (!ok) log.logError("decryptSegment failed.");
  }
  // There is no Restore guard in this direction, so the input is put back here, ahead of the later
  // returns. For 5 bytes and a 16-byte block, 11 are cut from both buffers.
  if (zeros) {
    out.shorten(zeros);
    in.shorten(in.getSize() - inputLength);
  }
  // GCM returns from this branch in either case, because its output has no padding to remove.
  if (s.mode == CipherMode::kGcm) {
    if (!gcm_decrypt_finalize(&ctx, s, log)) {
      wipeOutputFrom(out, outStart);
      return false;
    }
    return ok;
  }
  // The decrypted part holds at least one block, so the padding read lies
  // within it.
  if (ok && paddingApplies(s) && !removeCipherPadding(out, s.paddingScheme, paddingBlock(s, inputLength), s.lenientPadding)) {
    log.logError("Invalid padding in decrypted data.");
    // The text in front of the bad pad is dropped too, which brings out back to the length it had
    // at the start.
    wipeOutputFrom(out, outStart);
    return false;
  }
  return ok;
}
