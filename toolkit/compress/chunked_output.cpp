#include "toolkit/compress/chunked_output.h"

namespace {

constexpr std::uint32_t kReserveExtra = 1000;
constexpr std::uint32_t kMinSetting = 100;

}  // namespace

ChunkedOutput::ChunkedOutput() { pending.ensureCapacity(kDefaultThreshold + kReserveExtra); }

void ChunkedOutput::setTarget(Output* output) {
  if (output != target) failed = false;
  target = output;
  m_targetPosition = -1;
}

void ChunkedOutput::setThreshold(std::uint32_t bytes) {
  threshold = bytes < kMinSetting ? kMinSetting : bytes;
  pending.ensureCapacity(threshold + kReserveExtra);
}

bool ChunkedOutput::moveChunk() {
  const bool ok = pending.append(chunk, chunkCount);
  chunkCount = 0;
  return ok;
}

bool ChunkedOutput::putByte(std::uint8_t b, IoParams* io, LogSink* log) {
  if (chunkCount < kChunkSize - 1) {
    chunk[chunkCount++] = b;
    return !failed;
  }
  chunk[chunkCount++] = b;
  if (!moveChunk()) failed = true;
  if (pending.getSize() > threshold) flush(io, log);
  return !failed;
}

std::uint32_t ChunkedOutput::write(const void* data, std::uint32_t itemSize, std::uint32_t itemCount, IoParams* io,
                                   LogSink* log) {
  if (itemSize == 0 || itemCount == 0) return 0;
  if (chunkCount > 0 && !moveChunk()) failed = true;
  const std::uint64_t n = static_cast<std::uint64_t>(itemSize) * itemCount;
  if (n > UINT32_MAX || !pending.append(data, static_cast<std::uint32_t>(n))) failed = true;
  if (pending.getSize() > threshold) flush(io, log);
  return failed ? 0 : itemCount;
}

bool ChunkedOutput::flush(IoParams* io, LogSink* log) {
  bool ok = chunkCount == 0 || moveChunk();
  if (target != nullptr && ok) ok = target->writeByteBuffer(pending, io, log);
  if (ok && m_targetPosition >= 0) m_targetPosition += pending.getSize();
  pending.clear();
  if (!ok) {
    failed = true;
    m_targetPosition = -1;
  }
  return ok;
}

bool ChunkedOutput::writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) {
  return write(bytes, 1, n, io, log) == n;
}

bool ChunkedOutput::seekToEnd(LogSink* log) {
  m_targetPosition = -1;
  return flush(nullptr, log) && target != nullptr && target->seekToEnd(log);
}

bool ChunkedOutput::seekAbsolute(std::int64_t position, LogSink* log) {
  m_targetPosition = -1;
  if (!flush(nullptr, log) || target == nullptr || !target->seekAbsolute(position, log)) return false;
  m_targetPosition = position;
  return true;
}

std::int64_t ChunkedOutput::getPosition() {
  if (target == nullptr) return -1;
  if (m_targetPosition < 0) m_targetPosition = target->getPosition();
  if (m_targetPosition < 0) return -1;
  return m_targetPosition + static_cast<std::int64_t>(pending.getSize() + chunkCount);
}
