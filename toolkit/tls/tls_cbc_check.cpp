// Constant-time CBC record check. The MAC of a message whose length is
// secret (it follows from the padding byte) is computed as in the
// countermeasure of Al Fardan and Paterson: the blocks that hold only
// message bytes whatever the padding says are hashed directly; every block
// after them up to the last one the longest message could need is built
// byte by byte under masks (message byte, 0x80, zeros, and the length in
// the block that is the real message's last), compressed, and the state
// after the real last block is picked out with a mask.
#include "toolkit/tls/tls_cbc_check.h"

#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/byte_order.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/sha_blocks.h"

namespace {

// All ones when true, else zero; no branch.
inline std::uint32_t ctMsb(std::uint32_t x) { return 0u - (x >> 31); }
inline std::uint32_t ctLt(std::uint32_t a, std::uint32_t b) { return ctMsb(a ^ ((a ^ b) | ((a - b) ^ b))); }
inline std::uint32_t ctGe(std::uint32_t a, std::uint32_t b) { return ~ctLt(a, b); }
inline std::uint32_t ctIsZero(std::uint32_t x) { return ctMsb(~x & (x - 1)); }
inline std::uint32_t ctEq(std::uint32_t a, std::uint32_t b) { return ctIsZero(a ^ b); }

// The compression functions and state of the three MAC hashes.
class HashCore {
 public:
  explicit HashCore(std::int32_t hashId) : m_id(hashId) {
    blockSize = hashId == HashId::kSha384 ? 128 : 64;
    lengthBytes = hashId == HashId::kSha384 ? 16 : 8;
    digestLength = tlsMacLength(hashId);
  }
  bool supported() const {
    return m_id == HashId::kSha1 || m_id == HashId::kSha256 || m_id == HashId::kSha384;
  }
  void init() {
    static const std::uint32_t kSha1[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
    static const std::uint32_t kSha256[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                             0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    static const std::uint64_t kSha384[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                                             0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                             0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
    if (m_id == HashId::kSha1) std::memcpy(m_s32, kSha1, sizeof kSha1);
    if (m_id == HashId::kSha256) std::memcpy(m_s32, kSha256, sizeof kSha256);
    if (m_id == HashId::kSha384) std::memcpy(m_s64, kSha384, sizeof kSha384);
  }
  void compress(const std::uint8_t* blocks, std::size_t count) {
    if (count == 0) return;
    if (m_id == HashId::kSha1) sha_blocks::sha1(m_s32, blocks, count);
    if (m_id == HashId::kSha256) sha_blocks::sha256(m_s32, blocks, count);
    if (m_id == HashId::kSha384) sha_blocks::sha512(m_s64, blocks, count);
  }
  // The state as the digest's bytes (big-endian words, cut to the digest).
  void stateBytes(std::uint8_t* out) const {
    if (m_id == HashId::kSha384) {
      for (int i = 0; i < 6; ++i) crypto_bytes::store64be(out + 8 * i, m_s64[i]);
    } else {
      for (std::uint32_t i = 0; i < digestLength / 4; ++i) crypto_bytes::store32be(out + 4 * i, m_s32[i]);
    }
  }
  ~HashCore() {
    secureZero(m_s32, sizeof m_s32);
    secureZero(m_s64, sizeof m_s64);
  }

  std::uint32_t blockSize = 64;
  std::uint32_t lengthBytes = 8;
  std::uint32_t digestLength = 20;

 private:
  std::int32_t m_id;
  std::uint32_t m_s32[8] = {};
  std::uint64_t m_s64[8] = {};
};

// The message prefix || header || data[0, dataLength); data holds at least
// maxData readable bytes and dataLength lies in [minData, maxData]. Only
// the lengths named public decide the work done.
struct SecretLengthMessage {
  const std::uint8_t* prefix;
  std::uint32_t prefixLength;
  const std::uint8_t* header;
  std::uint32_t headerLength;
  const std::uint8_t* data;
  std::uint32_t dataLength;  // secret
  std::uint32_t minData;
  std::uint32_t maxData;

  std::uint32_t head() const { return prefixLength + headerLength; }
  // Byte pos of the longest candidate message (pos < head() + maxData).
  std::uint8_t at(std::uint32_t pos) const {
    if (pos < prefixLength) return prefix[pos];
    if (pos < head()) return header[pos - prefixLength];
    return data[pos - head()];
  }
};

void constantTimeDigest(HashCore& h, const SecretLengthMessage& m, std::uint8_t* out) {
  const std::uint32_t b = h.blockSize;
  const std::uint32_t lb = h.lengthBytes;
  const std::uint32_t msgLength = m.head() + m.dataLength;
  const std::uint32_t maxMsg = m.head() + m.maxData;
  const std::uint32_t fixedBlocks = (m.head() + m.minData) / b;
  const std::uint32_t lastBlock = (msgLength + lb) / b;
  const std::uint32_t maxLastBlock = (maxMsg + lb) / b;

  h.init();
  std::uint8_t block[128];
  std::uint32_t i = 0;
  for (; i < fixedBlocks && i * b < m.head(); ++i) {
    for (std::uint32_t j = 0; j < b; ++j) block[j] = m.at(i * b + j);
    h.compress(block, 1);
  }
  if (i < fixedBlocks) {
    h.compress(m.data + (i * b - m.head()), fixedBlocks - i);
    i = fixedBlocks;
  }

  std::uint8_t lengthField[16] = {};
  crypto_bytes::store64be(lengthField + lb - 8, std::uint64_t(msgLength) << 3);
  std::uint8_t picked[64] = {};
  std::uint8_t state[64];
  for (; i <= maxLastBlock; ++i) {
    const std::uint8_t isLast = static_cast<std::uint8_t>(ctEq(i, lastBlock));
    for (std::uint32_t j = 0; j < b; ++j) {
      const std::uint32_t pos = i * b + j;
      std::uint8_t v = pos < maxMsg ? m.at(pos) : 0;
      v &= static_cast<std::uint8_t>(ctLt(pos, msgLength));
      v |= static_cast<std::uint8_t>(0x80 & ctEq(pos, msgLength));
      if (j >= b - lb) v = static_cast<std::uint8_t>((v & ~isLast) | (lengthField[j - (b - lb)] & isLast));
      block[j] = v;
    }
    h.compress(block, 1);
    h.stateBytes(state);
    for (std::uint32_t k = 0; k < h.digestLength; ++k) picked[k] |= static_cast<std::uint8_t>(state[k] & isLast);
  }
  std::memcpy(out, picked, h.digestLength);
  secureZero(block, sizeof block);
  secureZero(state, sizeof state);
  secureZero(picked, sizeof picked);
}

// The record MAC over data of secret length: HMAC, or the SSL 3.0 MAC
// (SHA-1 only here).
bool constantTimeMac(const TlsCbcRecord& r, const std::uint8_t* data, std::uint32_t dataLength,
                     std::uint32_t minData, std::uint32_t maxData, std::uint8_t* out) {
  HashCore h(r.macHash);
  if (!h.supported() || (r.ssl3 && r.macHash != HashId::kSha1)) return false;
  const std::uint32_t b = h.blockSize;
  std::uint8_t header[13];
  std::memcpy(header, r.sequence, 8);
  header[8] = r.contentType;
  std::uint32_t headerLength;
  if (r.ssl3) {
    header[9] = static_cast<std::uint8_t>(dataLength >> 8);
    header[10] = static_cast<std::uint8_t>(dataLength);
    headerLength = 11;
  } else {
    header[9] = r.major;
    header[10] = r.minor;
    header[11] = static_cast<std::uint8_t>(dataLength >> 8);
    header[12] = static_cast<std::uint8_t>(dataLength);
    headerLength = 13;
  }
  std::uint8_t inner[128];
  std::uint8_t outer[128];
  std::uint32_t padLength;
  if (r.ssl3) {
    if (r.macKeyLength != 20) return false;
    padLength = 60;
    std::memcpy(inner, r.macKey, 20);
    std::memset(inner + 20, 0x36, 40);
    std::memcpy(outer, r.macKey, 20);
    std::memset(outer + 20, 0x5C, 40);
  } else {
    if (r.macKeyLength > b) return false;
    padLength = b;
    std::memset(inner, 0, b);
    std::memcpy(inner, r.macKey, r.macKeyLength);
    std::memcpy(outer, inner, b);
    for (std::uint32_t k = 0; k < b; ++k) {
      inner[k] ^= 0x36;
      outer[k] ^= 0x5C;
    }
  }
  std::uint8_t innerDigest[64];
  constantTimeDigest(h, {inner, padLength, header, headerLength, data, dataLength, minData, maxData}, innerDigest);
  const std::uint32_t d = h.digestLength;
  constantTimeDigest(h, {outer, padLength, nullptr, 0, innerDigest, d, d, d}, out);
  secureZero(inner, sizeof inner);
  secureZero(outer, sizeof outer);
  secureZero(innerDigest, sizeof innerDigest);
  return true;
}

}  // namespace

std::uint32_t tlsMacLength(std::int32_t macHash) {
  switch (macHash) {
    case HashId::kSha1: return 20;
    case HashId::kSha256: return 32;
    case HashId::kSha384: return 48;
    default: return 16;
  }
}

bool tlsCbcRecordIsGood(const TlsCbcRecord& r, const std::uint8_t* record, std::uint32_t length,
                        std::uint32_t& dataLength) {
  dataLength = 0;
  const std::uint32_t m = tlsMacLength(r.macHash);
  const std::uint32_t e = r.explicitIvLength;
  // Lengths are public: these checks may branch.
  if (!record || r.blockSize == 0 || length % r.blockSize != 0 || length < e + m + 1) return false;
  const std::uint32_t maxData = length - e - m;
  const std::uint32_t minData = maxData > 256 ? maxData - 256 : 0;

  const std::uint32_t pad = record[length - 1];
  std::uint32_t good = ctGe(maxData, pad + 1);
  if (r.ssl3) {
    good &= ctLt(pad, r.blockSize);
  } else {
    const std::uint32_t toCheck = length - e < 256 ? length - e : 256;
    for (std::uint32_t i = 0; i < toCheck; ++i) {
      const std::uint32_t inPadding = ctLt(i, pad + 1);
      good &= ~(inPadding & ~ctEq(record[length - 1 - i], pad));
    }
  }
  // Bad padding is treated as none, so that the MAC still runs.
  const std::uint32_t data = maxData - ((pad + 1) & good);

  std::uint8_t computed[64];
  if (!constantTimeMac(r, record + e, data, minData, maxData, computed)) return false;

  // The received MAC starts at the secret offset e + data: copy the window
  // it may lie in rotated, then rotate it back under masks.
  const std::uint32_t macStart = e + data;
  const std::uint32_t macEnd = macStart + m;
  std::uint8_t rotated[64] = {};
  std::uint32_t rotation = 0;
  for (std::uint32_t i = e + minData, j = 0; i < length; ++i) {
    const std::uint32_t inMac = ctGe(i, macStart) & ctLt(i, macEnd);
    rotation |= j & ctEq(i, macStart);
    rotated[j] |= static_cast<std::uint8_t>(record[i] & inMac);
    j = j + 1 == m ? 0 : j + 1;
  }
  std::uint32_t diff = 0;
  for (std::uint32_t i = 0; i < m; ++i) {
    std::uint32_t at = rotation + i;
    at -= m & ctGe(at, m);
    std::uint8_t received = 0;
    for (std::uint32_t k = 0; k < m; ++k) received |= static_cast<std::uint8_t>(rotated[k] & ctEq(k, at));
    diff |= static_cast<std::uint32_t>(received ^ computed[i]);
  }
  good &= ctIsZero(diff);
  secureZero(computed, sizeof computed);
  dataLength = data & good;
  return good != 0;
}
