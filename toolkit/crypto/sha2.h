#pragma once
// SHA-224, SHA-256, SHA-384 and SHA-512 (FIPS 180-4) in one class chosen by bit size
// (160 gives SHA-1), the one-shot digests around it, and the SHA-256 tree
// hash: 1 MiB leaves combined pairwise up to one root digest.
#include <cstddef>
#include <cstdint>

#include "toolkit/core/object_base.h"

class ByteBuffer;
class DataSource;
class LogSink;
class ProgressMonitor;
struct DataChunkList;

class Sha2 : public ObjectBase {
 public:
  static constexpr std::uint32_t kTreeLeafSize = 1048576;

  // Bit size 160, 224, 256, 384 or 512; null when memory runs out. SHA-224
  // is SHA-256's rounds from its own initial values, cut to 28 bytes.
  static Sha2* create(int bitSize);
  static Sha2* newSha1() { return create(160); }
  static Sha2* newSha224() { return create(224); }
  static Sha2* newSha256() { return create(256); }
  static Sha2* newSha384() { return create(384); }
  static Sha2* newSha512() { return create(512); }

  explicit Sha2(int bitSize);
  ~Sha2() override;

  int bitSize() const { return m_bitSize; }
  std::uint32_t digestSize() const { return static_cast<std::uint32_t>(m_bitSize / 8); }
  void update(const void* data, std::size_t n);
  // Writes the digest, then resets for the next message of the same size.
  void final(std::uint8_t* out);
  void reset();
  // A copy of the running digest; null when memory runs out.
  Sha2* clone() const;

  // One-shot digests: false only for a null output.
  static bool sha256Data(const void* data, std::size_t n, std::uint8_t* out);
  static bool sha224Bytes(const void* data, std::size_t n, std::uint8_t* out);
  static bool sha384Bytes(const void* data, std::size_t n, std::uint8_t* out);
  static bool sha512Bytes(const void* data, std::size_t n, std::uint8_t* out);
  static bool sha256Bytes(const ByteBuffer& data, std::uint8_t* out);
  static bool sha384Buffer(const ByteBuffer& data, std::uint8_t* out);
  static bool sha512Buffer(const ByteBuffer& data, std::uint8_t* out);
  static bool sha256Chunks(const DataChunkList& chunks, std::uint8_t* out);
  static bool sha224Chunks(const DataChunkList& chunks, std::uint8_t* out);
  static bool sha384Chunks(const DataChunkList& chunks, std::uint8_t* out);
  static bool sha512Chunks(const DataChunkList& chunks, std::uint8_t* out);

  // Everything the source delivers; false, output unwritten, when a read
  // fails or the monitor aborts. Each piece read is appended to copy.
  static bool sha256Source(DataSource& source, std::uint8_t* out, ProgressMonitor* monitor, LogSink& log,
                           ByteBuffer* copy);
  static bool sha224Source(DataSource& source, std::uint8_t* out, ProgressMonitor* monitor, LogSink& log,
                           ByteBuffer* copy);
  static bool sha384Source(DataSource& source, std::uint8_t* out, ProgressMonitor* monitor, LogSink& log,
                           ByteBuffer* copy);
  static bool sha512Source(DataSource& source, std::uint8_t* out, ProgressMonitor* monitor, LogSink& log,
                           ByteBuffer* copy);
  // Each read of up to 1 MiB is one leaf; false for a source without bytes.
  static bool sha256TreeHashSource(DataSource& source, std::uint8_t* out, ProgressMonitor* monitor, LogSink& log,
                                   ByteBuffer* copy);

  // Up to one leaf: the plain SHA-256; beyond: the combine of the leaves'
  // digests. False only for a null output.
  static bool sha256TreeHash(const void* data, std::size_t n, std::uint8_t* out);
  // Input: a list of 32-byte digests, combined pairwise level by level (an
  // odd one moves up unchanged). False for a null pointer or a length that
  // is 0 or not a multiple of 32.
  static bool sha256TreeCombine(const void* digests, std::size_t n, std::uint8_t* out);

 private:
  void compress(const std::uint8_t* blocks, std::size_t count);

  int m_bitSize;
  std::uint32_t m_state32[8] = {};
  std::uint64_t m_state64[8] = {};
  std::uint64_t m_total = 0;
  std::uint8_t m_block[128] = {};
};
