#include "toolkit/io/output_buffer.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/output_file.h"

OutputBuffer::OutputBuffer() { outputKind = kBuffer; }

OutputBuffer::OutputBuffer(ByteBuffer* b) : OutputBuffer() {
  setBuffer(b);
  if (buffer) m_idx = buffer->getSize();
}

OutputBuffer::~OutputBuffer() { delete rerouteFile; }

ByteBuffer* OutputBuffer::liveBuffer() {
  if (buffer && !buffer->checkValid()) buffer = nullptr;
  return buffer;
}

void OutputBuffer::setBuffer(ByteBuffer* b) { buffer = b && b->checkValid() ? b : nullptr; }

ByteBuffer* OutputBuffer::getBuffer() { return liveBuffer(); }

bool OutputBuffer::reserve(std::uint32_t n) {
  ByteBuffer* b = liveBuffer();
  return !b || b->ensureCapacity(n);
}

bool OutputBuffer::appendTo(ByteBuffer& out) {
  ByteBuffer* b = liveBuffer();
  return !b || out.appendBuffer(*b);
}

void OutputBuffer::setRerouteSize(std::uint32_t size, const char* utf8Path) {
  rerouteSize = size;
  reroutePath.setUtf8(utf8Path ? utf8Path : "");
}

void OutputBuffer::clearReroute() {
  delete rerouteFile;
  rerouteFile = nullptr;
  rerouted = rerouteFailed = false;
  reroutePath.clear();
}

bool OutputBuffer::reroute(IoParams* io, LogSink* log) {
  if (log) {
    log->logInfo("Rerouting in-memory output to file because of size.");
    log->logDataUint("rerouteSize", rerouteSize);
  }
  delete rerouteFile;
  rerouteFile = OutputFile::createFileUtf8(reroutePath.getUtf8(), log);
  if (!rerouteFile) {
    rerouteFailed = true;
    return false;
  }
  // The content so far first, then the new bytes where the write index
  // stands.
  if (!rerouteFile->writeToSink(buffer->getData(), buffer->getSize(), io, log) ||
      !rerouteFile->seekAbsolute(m_idx, log))
    return false;
  buffer->clearAndFree();
  rerouted = true;
  return true;
}

bool OutputBuffer::writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) {
  if (!bytes || n == 0) return true;
  if (rerouted) return rerouteFile->writeToSink(bytes, n, io, log);
  if (bufferFailed || !liveBuffer()) return false;
  const std::uint64_t need = std::uint64_t(n) + m_idx + 8;
  if (rerouteSize != 0 && !reroutePath.isEmpty() && !rerouteFailed && need > rerouteSize) {
    if (reroute(io, log)) return rerouteFile->writeToSink(bytes, n, io, log);
    if (!rerouteFailed) return false;
  }
  if (buffer->getCapacity() < need) {
    const std::uint64_t roomy = need + need / 2, tight = std::uint64_t(n) + m_idx + 10;
    const bool grown = (roomy <= UINT32_MAX && buffer->ensureCapacity(static_cast<std::uint32_t>(roomy))) ||
                       (tight <= UINT32_MAX && buffer->ensureCapacity(static_cast<std::uint32_t>(tight)));
    if (!grown) {
      if (log) {
        log->logError("Failed to allocate memory for output data buffer.");
        log->logDataInt64("ensureSz0", static_cast<std::int64_t>(need));
        log->logDataInt64("ensureSz", static_cast<std::int64_t>(roomy));
        log->logDataUint("m_idx", m_idx);
        log->logDataUint("size", n);
      }
      bufferFailed = true;
      return false;
    }
  }
  std::uint8_t* data = buffer->getData();
  const std::uint32_t size = buffer->getSize();
  if (m_idx > size) std::memset(data + size, 0, m_idx - size);
  std::memcpy(data + m_idx, bytes, n);
  m_idx += n;
  if (m_idx > size) buffer->setSize(m_idx);
  return true;
}

bool OutputBuffer::seekToEnd(LogSink* log) {
  if (rerouted) return rerouteFile->seekToEnd(log);
  if (!liveBuffer()) return false;
  m_idx = buffer->getSize();
  return true;
}

bool OutputBuffer::seekAbsolute(std::int64_t position, LogSink* log) {
  if (rerouted) return rerouteFile->seekAbsolute(position, log);
  if (bufferFailed || position < 0 || position > UINT32_MAX - 1 || !liveBuffer()) return false;
  m_idx = static_cast<std::uint32_t>(position);
  // Room for the gap; the next write fills it with zeros.
  if (m_idx >= buffer->getSize() && !buffer->ensureCapacity(m_idx + 1)) return false;
  return true;
}

std::int64_t OutputBuffer::getPosition() {
  if (rerouted) return rerouteFile->getPosition();
  return liveBuffer() ? m_idx : 0;
}

bool OutputBuffer::resetOutput(LogSink* log) {
  if (rerouted) return rerouteFile->resetOutput(log);
  m_idx = 0;
  if (liveBuffer()) buffer->clear();
  return true;
}
