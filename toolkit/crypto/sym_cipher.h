#pragma once
// The symmetric cipher family: the cipher object (algorithm, key schedule,
// block size), its settings (mode, padding, key, IV, AAD, tag) and the
// per-operation state, the factory by algorithm id, the block modes and
// the segment and one-shot operations.
#include <cstddef>
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"

class DataSource;
class GcmState;
class GhashKey;
class IoParams;
class LogSink;
class Output;

namespace CipherId {
constexpr int kAes = 2;
constexpr int kBlowfishOld = 3;
constexpr int kTwofish = 4;
constexpr int kNone = 5;
constexpr int kBlowfish = 6;
constexpr int kDes = 7;
constexpr int kDes3 = 777;
constexpr int kRc2 = 8;
constexpr int kArc4 = 9;
constexpr int kChaCha20 = 12;
constexpr int kChaCha20Alt = 444;
}  // namespace CipherId

namespace CipherMode {
constexpr int kCbc = 0;
constexpr int kEcb = 1;
constexpr int kCfb = 2;
constexpr int kCtr = 3;
constexpr int kCallerCtr = 4;  // the counter driven by ctrXorLittleEndian
constexpr int kOfb = 5;
constexpr int kGcm = 6;
constexpr int kAead = 7;
}  // namespace CipherMode

class SymCipherSettings {
 public:
  SymCipherSettings();
  virtual ~SymCipherSettings() = default;
  SymCipherSettings(const SymCipherSettings&) = delete;
  SymCipherSettings& operator=(const SymCipherSettings&) = delete;

  // Stores the bits normalised for the algorithm; returns the stored value.
  std::int32_t setKeyLength(std::int32_t bits, int algorithmId);
  // The IV is kept whole, followed by zeros up to 16 bytes; ivLength
  // records the length given. A null pointer only empties the IV.
  void setIv(const ByteBuffer& iv);
  void setIvBytes(const void* p, std::uint32_t n);
  // The IV extended with zeros to at least n bytes; null for n below 2.
  const std::uint8_t* getIvPadded(std::uint32_t n);
  void copyFrom(const SymCipherSettings& other);
  bool isCfbOrOfb() const { return mode == CipherMode::kCfb || mode == CipherMode::kOfb; }
  bool isAeadMode() const { return mode == CipherMode::kGcm || mode == CipherMode::kAead; }

  // The room the buffers are made with; longer values grow them as usual.
  static constexpr std::uint32_t kKeyRoom = 64;
  static constexpr std::uint32_t kIvRoom = 32;
  static constexpr std::uint32_t kAadRoom = 32;
  static constexpr std::uint32_t kTagRoom = 16;

  std::int32_t mode = CipherMode::kCbc;
  std::int32_t paddingScheme = 0;
  std::int32_t keyLength = 256;
  ByteBuffer key;
  std::int32_t ivLength = 0;
  ByteBuffer iv;
  ByteBuffer aad;
  ByteBuffer authTag;
  std::uint32_t initialCounter = 0;
  std::int32_t rc2EffectiveBits = 128;
  std::uint8_t arc4Drop1536 = 0;
  // Padding scheme 0 on decryption: off (the default) checks every pad
  // byte and fails on a bad pad; on keeps the old rule that leaves a pad
  // which does not check in place and succeeds.
  bool lenientPadding = false;
};

// The stream-cipher state: ARC4's table and indices, then ChaCha20's input.
struct Arc4State {
  std::uint32_t table[256] = {};
  std::uint32_t i = 0;
  std::uint32_t j = 0;
  std::uint32_t chacha[16] = {};
};

struct CtrState {
  // Copies min(n, 32) bytes into the counter; clears the keystream.
  void setCounter(const void* p, std::uint32_t n);
  void clear();

  std::uint8_t counter[32] = {};
  std::uint8_t keystream[32] = {};
  std::uint32_t position = 0;
};

class CipherContext {
 public:
  CipherContext();
  virtual ~CipherContext();
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;

  // The settings' IV (zero-extended) into the chain block, for block sizes
  // 16 and 8.
  void loadIv(std::int32_t blockSize, SymCipherSettings& settings);
  // Chain block, partial input, stream and counter state to zero.
  void reset();
  // The GCM state, made on first use; null when memory runs out.
  GcmState* gcm();

  std::uint8_t chainBlock[16] = {};
  ByteBuffer partial;
  Arc4State arc4State;
  CtrState ctrState;

 private:
  GcmState* m_gcm = nullptr;
};

class SymCipher : public NonCopyable {
 public:
  ~SymCipher() override = default;

  // A new cipher of the id's class, or null for an unknown id.
  static SymCipher* createById(int id);

  virtual bool encryptCbc(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                          LogSink& log);
  virtual bool initCrypt(bool encrypt, SymCipherSettings& settings, CipherContext* ctx, LogSink& log);
  virtual void encryptBlock(const std::uint8_t* in, std::uint8_t* out);
  virtual void decryptBlock(const std::uint8_t* in, std::uint8_t* out);
  virtual bool encryptStream(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                             LogSink& log);
  virtual bool decryptStream(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                             LogSink& log);
  virtual void reservedHook(void*) {}
  virtual bool aeadEncryptSetup(CipherContext* ctx, SymCipherSettings& settings, LogSink& log);
  virtual bool aeadEncryptFinalize(CipherContext* ctx, SymCipherSettings& settings, LogSink& log);
  virtual bool aeadDecryptSetup(CipherContext* ctx, SymCipherSettings& settings, LogSink& log);
  virtual bool aeadDecryptFinalize(CipherContext* ctx, SymCipherSettings& settings, LogSink& log);
  // Whole blocks each on their own (in and out may be the same memory);
  // block ciphers with a faster bulk path override these.
  virtual void encryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);
  virtual void decryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);
  // CTR over whole blocks with the big-endian counter advanced past them;
  // false when the cipher has no bulk path (the generic loop runs).
  virtual bool ctrBlocks(std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);
  // CBC decryption of whole blocks, chain block updated; false when the
  // cipher has no bulk path.
  virtual bool cbcDecryptBlocks(std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);
  // GCM's counter blocks and GHASH over whole blocks in one pass (the
  // counter's low 32 bits advanced, not wrapping within the call); false
  // when the cipher has no such path (the passes run apart).
  virtual bool gcmBlocks(bool encrypt, const GhashKey& hash, std::uint8_t y[16], std::uint8_t* counter,
                         const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);

  // The block modes (NIST SP 800-38A; CFB and OFB on whole blocks).
  bool decryptCbc(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool encryptEcb(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool decryptEcb(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool encryptCfb(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool decryptCfb(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool encryptOfb(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool decryptOfb(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  // CTR with a big-endian counter over the block; both directions.
  bool cryptCtr(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  // XORs data in place with the keystream of a little-endian counter of
  // counterLen bytes, incremented before each new 16-byte block; the
  // caller keeps counter, keystream and position.
  void ctrXorLittleEndian(std::uint8_t* data, std::uint32_t n, std::uint8_t* counter, std::uint32_t counterLen,
                          std::uint8_t* keystream, std::uint32_t* position);

  // One piece of data through the mode the settings select; no padding.
  bool encryptSegment(CipherContext* ctx, SymCipherSettings& settings, const std::uint8_t* data, std::uint32_t n,
                      ByteBuffer& out, LogSink& log);
  bool decryptSegment(CipherContext* ctx, SymCipherSettings& settings, const std::uint8_t* data, std::uint32_t n,
                      ByteBuffer& out, LogSink& log);
  // A whole buffer: padding, set-up, the segment, finalisation. The input
  // is left as it was.
  bool encryptBytes(SymCipherSettings& settings, ByteBuffer& in, ByteBuffer& out, LogSink& log);
  bool decryptBytes(SymCipherSettings& settings, ByteBuffer& in, ByteBuffer& out, LogSink& log);

  // Input in pieces of any size: what does not fill a chunk unit waits in
  // the context; the final piece pads and finalises (GCM and AEAD tags; in
  // mode 7 encryption the tag is appended to the output, decryption checks
  // the tag in authTag). The caller runs initCrypt and the GCM or AEAD
  // setup first.
  bool encryptChunk(CipherContext* ctx, SymCipherSettings& settings, bool final, ByteBuffer& in, ByteBuffer& out,
                    LogSink& log);
  bool decryptChunk(CipherContext* ctx, SymCipherSettings& settings, bool final, ByteBuffer& in, ByteBuffer& out,
                    LogSink& log);
  bool encryptFinalChunk(CipherContext* ctx, SymCipherSettings& settings, ByteBuffer& in, ByteBuffer& out,
                         LogSink& log);
  bool decryptFinalChunk(CipherContext* ctx, SymCipherSettings& settings, ByteBuffer& in, ByteBuffer& out,
                         LogSink& log);

  // A source read in 64000-byte chunks, at most `limit` bytes; the chunk
  // that reaches the limit or the source's end is the final one (padding,
  // GCM and AEAD tags). The result goes to the output chunk by chunk.
  bool encryptSourceToOutput(SymCipherSettings& settings, DataSource& source, std::uint64_t limit, Output& out,
                             IoParams& io, LogSink& log);
  bool decryptSourceToOutput(SymCipherSettings& settings, DataSource& source, std::uint64_t limit, Output& out,
                             IoParams& io, LogSink& log);

  // GCM (mode 6) over a 16-byte block cipher; initCrypt must have run.
  // Encryption refuses an empty IV; decryption with one keeps the old rule
  // (a zero IV). The tag goes to or is checked against authTag (12 to 16
  // bytes).
  bool gcm_encrypt_setup(CipherContext* ctx, SymCipherSettings& settings, LogSink& log);
  bool gcm_decrypt_setup(CipherContext* ctx, SymCipherSettings& settings, LogSink& log);
  bool gcm_process(bool encrypt, CipherContext* ctx, SymCipherSettings& settings, const std::uint8_t* data,
                   std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool gcm_encrypt_finalize(CipherContext* ctx, SymCipherSettings& settings, LogSink& log);
  bool gcm_decrypt_finalize(CipherContext* ctx, SymCipherSettings& settings, LogSink& log);

  bool paddingApplies(const SymCipherSettings& settings) const;
  // The padding block of a message of the given length (16 for the old
  // Blowfish's schemes 0 and 1 on whole 8-byte blocks).
  std::uint32_t paddingBlock(const SymCipherSettings& settings, std::uint32_t length) const;

  std::int32_t algorithmId = 0;
  CharBuilder name;
  std::int32_t blockSize = 0;
  std::int32_t chunkUnit = 0;

 protected:
  SymCipher() = default;
};

class NullCipher : public SymCipher {
 public:
  NullCipher();
};

// Wipes and drops what an operation appended to out after `size`: no
// unauthenticated or unchecked plaintext is handed back.
void wipeOutputFrom(ByteBuffer& out, std::uint32_t size);

// Padding schemes 0 to 4 (scheme 1 and 2 draw random bytes); return the
// number of bytes appended.
std::uint32_t appendCipherPadding(ByteBuffer& data, std::int32_t scheme, std::uint32_t block);
// Schemes 0 and 1 only. A scheme-0 pad that does not check fails, or with
// the lenient rule stays in place (a last byte of 1 is still removed) and
// succeeds.
bool removeCipherPadding(ByteBuffer& data, std::int32_t scheme, std::uint32_t block, bool lenient);
