// ByteBuffer: the block-cipher padding schemes.
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cipher_hook.h"
#include "toolkit/core/log_sink.h"

namespace {

std::uint32_t blockOf(std::uint32_t blockSize) { return blockSize == 8 ? 8 : 16; }

// k random bytes; when the random source fails, one draw of 32 bits per
// byte (its low byte).
bool appendRandom(std::uint32_t k, ByteBuffer& out) {
  if (coreRandomBytes(k, out)) return true;
  const CoreCipherHook* hook = coreCipherHook();
  if (!hook) return false;
  for (std::uint32_t i = 0; i < k; ++i)
    if (!out.appendByte(std::uint8_t(hook->randomUint32()))) return false;
  return true;
}

}  // namespace

std::uint32_t ByteBuffer::appendPadding(int scheme, std::uint32_t blockSize) {
  if (!live() || scheme < 0 || scheme > 4) return 0;
  const std::uint32_t b = blockOf(blockSize);
  const std::uint32_t rem = m_size % b;
  const std::uint32_t count = b - rem;
  if (rem == 0 && scheme >= 2) return 0;
  const std::uint32_t before = m_size;
  bool ok;
  switch (scheme) {
    case 0: ok = appendFill(std::uint8_t(count), count); break;
    case 1: ok = appendRandom(count - 1, *this) && appendByte(std::uint8_t(count)); break;
    case 2: ok = appendRandom(count, *this); break;
    case 3: ok = appendFill(0, count); break;
    default: ok = appendFill(' ', count); break;
  }
  if (!ok) {
    m_size = before;
    return 0;
  }
  return count;
}

bool ByteBuffer::removePadding(int scheme, std::uint32_t blockSize) {
  if (!live() || m_size == 0 || (scheme != 0 && scheme != 1)) return true;
  const std::uint32_t L = m_data[m_size - 1];
  if (L == 0 || L > blockOf(blockSize)) return true;
  if (scheme == 1 || L == 1) {
    shorten(L);
    return true;
  }
  if (m_size < L) return true;
  for (std::uint32_t i = m_size - L; i < m_size; ++i)
    if (m_data[i] != L) return true;
  shorten(L);
  return true;
}

bool ByteBuffer::checkPadding(LogSink* log) const {
  auto fail = [log](const char* text) {
    if (log) log->logError(text);
    return false;
  };
  if (!live()) return false;
  if (m_size == 0) return fail("size is 0");
  if (!m_data) return fail("data is null");
  const std::uint32_t L = m_data[m_size - 1];
  if (m_size < L + 1) return fail("data buffer not large enough for indicated padding.");
  // Every pad byte is looked at, so the time taken does not tell where a
  // bad one lies.
  std::uint8_t diff = 0;
  for (std::uint32_t i = m_size - 1 - L; i < m_size - 1; ++i) diff |= std::uint8_t(m_data[i] ^ L);
  if (diff) return fail("incorrect padding byte value.");
  return true;
}

bool ByteBuffer::setPaddedCopy(const ByteBuffer& source, int scheme, std::uint32_t blockSize) {
  if (!live() || !source.checkValid() || scheme < 0 || scheme > 2) return false;
  if (&source != this) {
    if (source.isSecure()) setSecure(true);
    if (!assignCopy(source)) return false;
  }
  const std::uint32_t b = blockOf(blockSize);
  return (scheme == 2 && m_size % b == 0) || appendPadding(scheme, blockSize) != 0;
}
