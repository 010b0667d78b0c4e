#pragma once
// HMAC (RFC 2104) over any hash id of the dispatch. Static operations, all
// working memory on the caller's stack; key material is wiped on return.
#include <cstddef>
#include <cstdint>

class ByteBuffer;
class LogSink;
struct DataChunkList;

class Hmac {
 public:
  virtual ~Hmac() = default;

  // Writes outputLength(id) bytes; false only for a null output.
  static bool compute(const void* msg, std::size_t msgLen, const void* key, std::size_t keyLen, int hashId,
                      std::uint8_t* out);
  // Appends the MAC; false, out unchanged, when out cannot grow.
  static bool computeToBuffer(const void* msg, std::size_t msgLen, const void* key, std::size_t keyLen, int hashId,
                              ByteBuffer& out);
  // The MAC of pieces 1 to count - 1: piece 0 must be left free, the inner
  // pad block goes there for the call (it is cleared again on return).
  static bool computeChunks(DataChunkList& pieces, const void* key, std::size_t keyLen, int hashId, ByteBuffer& out,
                            LogSink& log);

  // Key first, as their callers have it.
  static bool md5(const void* key, std::size_t keyLen, const void* msg, std::size_t msgLen, std::uint8_t* out);
  static bool sha1(const void* key, std::size_t keyLen, const void* msg, std::size_t msgLen, std::uint8_t* out);
  static bool sha256(const void* key, std::size_t keyLen, const void* msg, std::size_t msgLen, std::uint8_t* out);
  static bool sha384(const void* key, std::size_t keyLen, const void* msg, std::size_t msgLen, std::uint8_t* out);

  // 128 for SHA-384 and SHA-512, 64 for every other id.
  static std::uint32_t blockSize(int hashId);
};
