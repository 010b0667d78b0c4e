#include "toolkit/api/stream_impl.h"

#include <algorithm>
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/output_file.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/text/charset_names.h"

namespace {

constexpr std::uint32_t kBufferPollMs = 2;
constexpr std::uint32_t kMinSourceWaitMs = 250;
constexpr std::uint32_t kSinkWaitPauses = 2500;
// A pump on a silent source waits in slices of this length, so that it
// checks for an abort between them.
constexpr std::uint32_t kPumpWaitSliceMs = 100;

std::uint32_t codePageOf(const char* name) {
  CharsetSpec spec;
  return spec.setByName(name) ? static_cast<std::uint32_t>(spec.getCodePage()) : 0;
}

int encodingIdOr64(MultiString& name) {
  const int id = binaryEncodingId(name.getUtf8());
  return id ? id : binaryEncodingId("base64");
}

}  // namespace

// The frame of a read or write method: its log cleared and entered, a
// progress monitor from the caller's sink and the I/O parameters around it.
class StreamMethod {
 public:
  StreamMethod(StreamImpl& s, VexmoorLog& log, const char* name, ProgressEventSink* sink)
      : log(log),
        monitor(sink, static_cast<std::uint32_t>(s.getHeartbeatMs()), static_cast<std::uint32_t>(s.getPercentDoneScale()),
                0),
        io(monitor.get()) {
    enterMethodWithLog(name, log);
  }
  bool done(bool ok) {
    logSuccessTo(ok, log);
    log.leaveContext();
    return ok;
  }
  // Without the "Failed." line.
  bool quit() {
    log.leaveContext();
    return false;
  }

  VexmoorLog& log;
  ProgressMonitorPtr monitor;
  IoParams io;
};

StreamImpl* StreamImpl::create() { return new (std::nothrow) StreamImpl; }

StreamImpl::StreamImpl() {
  setClassId(kClassId);
  m_stringCharset.setUtf8("utf-8");
}

StreamImpl::~StreamImpl() {
  if (hasValidTag() && m_sinkSlot.isValidSlot()) {
    LockGuard lock(this);
    clearSource();
    clearSink();
  }
}

void StreamImpl::setVerboseLogging(bool on) {
  ImplBase::setVerboseLogging(on);
  m_readLog.setVerbose(on);
  m_writeLog.setVerbose(on);
}

void StreamImpl::setDebugLogPath(MultiString& path) {
  LockGuard lock(this);
  ImplBase::setDebugLogPath(path);
  m_readLog.setDebugLogPath(path);
  m_writeLog.setDebugLogPath(path);
}

// ---------------------------------------------------------------------------
// Properties

void StreamImpl::getStringCharset(MultiString& out) {
  LockGuard lock(this);
  out.setUtf8(m_stringCharset.getUtf8());
}

void StreamImpl::setStringCharset(MultiString& name) {
  LockGuard lock(this);
  m_stringCharset.setUtf8(name.getUtf8());
  m_stringCodePage = static_cast<std::int32_t>(codePageOf(name.getUtf8()));
}

void StreamImpl::getSourceFile(MultiString& out) {
  LockGuard lock(this);
  out.setUtf8(m_sourceFile.getUtf8());
}

void StreamImpl::setSourceFile(MultiString& path) {
  LockGuard lock(this);
  m_sourceFile.setUtf8(path.getUtf8());
}

void StreamImpl::getSinkFile(MultiString& out) {
  LockGuard lock(this);
  out.setUtf8(m_sinkFile.getUtf8());
}

void StreamImpl::setSinkFile(MultiString& path) {
  LockGuard lock(this);
  m_sinkFile.setUtf8(path.getUtf8());
}

void StreamImpl::setSourceFilePart(std::int32_t n) {
  if (n >= 0) m_sourceFilePart = n;
}

void StreamImpl::setSourceFilePartSize(std::int32_t n) {
  if (n >= 0) m_sourceFilePartSize = n;
}

std::int64_t StreamImpl::getLength() {
  LockGuard lock(this);
  NullLog quiet;
  return computeLength(&quiet);
}

std::int32_t StreamImpl::getLength32() {
  const std::int64_t n = getLength();
  return n < INT32_MIN || n > INT32_MAX ? 0 : static_cast<std::int32_t>(n);
}

void StreamImpl::setLength(std::int64_t n) { m_length = n < 0 ? -1 : n; }

// ---------------------------------------------------------------------------
// Wiring

void StreamImpl::clearSource() {
  LockGuard lock(this);
  m_sourceSlot.release();
  if (m_sourceEndpoint) m_sourceEndpoint->decRef();
  m_sourceEndpoint = nullptr;
  delete m_sourceReader;
  m_sourceReader = nullptr;
}

void StreamImpl::clearSink() {
  LockGuard lock(this);
  m_sinkSlot.release();
  if (m_sinkEndpoint) m_sinkEndpoint->decRef();
  m_sinkEndpoint = nullptr;
  delete m_sinkWriter;
  m_sinkWriter = nullptr;
}

StreamBuffer* StreamImpl::sourceBufferOrNew(LogSink* log) {
  StreamBuffer* b = m_sourceSlot.get();
  if (!b) {
    LockGuard lock(this);
    b = m_sourceSlot.get();
    if (!b) b = m_sourceSlot.createNew();
    if (b) b->ensureSemaphore(log);
  }
  return b;
}

bool StreamImpl::ensureSourceBuffer(LogSink* log) {
  LockGuard lock(this);
  if (m_sourceEndpoint) m_sourceEndpoint->decRef();
  m_sourceEndpoint = nullptr;
  delete m_sourceReader;
  m_sourceReader = nullptr;
  StreamBufferRef b(sourceBufferOrNew(log));
  return static_cast<bool>(b);
}

bool StreamImpl::ensureSinkBuffer(LogSink* log) {
  LockGuard lock(this);
  if (m_sinkEndpoint) m_sinkEndpoint->decRef();
  m_sinkEndpoint = nullptr;
  delete m_sinkWriter;
  m_sinkWriter = nullptr;
  StreamBuffer* b = m_sinkSlot.get();
  if (!b) {
    b = m_sinkSlot.createNew();
    if (b) b->ensureSemaphore(log);
  }
  StreamBufferRef hold(b);
  return static_cast<bool>(hold);
}

bool StreamImpl::prepareBuffers(LogSink* log) {
  LockGuard lock(this);
  if (!m_sourceEndpoint && !m_sourceSlot.holdsBuffer() && m_sourceFile.isEmpty()) {
    StreamBufferRef b(m_sourceSlot.createNew());
    if (b) b->ensureSemaphore(log);
  }
  if (!m_sinkEndpoint && !m_sinkSlot.holdsBuffer() && m_sinkFile.isEmpty()) {
    StreamBufferRef b(m_sinkSlot.createNew());
    if (b) b->ensureSemaphore(log);
  }
  return true;
}

// The other stream's lock is taken for its buffer and released before this
// stream's lock: the two are never held together, so two streams wired to
// each other from two threads cannot deadlock.
bool StreamImpl::SetSourceStream(StreamImpl* upstream) { return shareBuffer("SetSourceStream", upstream, true); }
bool StreamImpl::SetSinkStream(StreamImpl* downstream) { return shareBuffer("SetSinkStream", downstream, false); }

// This stream's source slot takes the other's sink buffer, or its sink slot
// the other's source buffer.
bool StreamImpl::shareBuffer(const char* method, StreamImpl* other, bool asSource) {
  LogSink& log = getLog();
  {
    LockGuard lock(this);
    enterMethodWithLog(method, log);
  }
  auto finish = [&](bool ok) {
    LockGuard lock(this);
    logSuccessTo(ok, log);
    log.leaveContext();
    return ok;
  };
  if (!other || other == this) return finish(false);
  if (!(asSource ? other->ensureSinkBuffer(&log) : other->ensureSourceBuffer(&log))) {
    log.logError("Failed to create stream buf.");
    return finish(false);
  }
  StreamBufferRef b(asSource ? other->m_sinkSlot.get() : other->m_sourceSlot.get());
  if (!b) return finish(false);
  LockGuard lock(this);
  if (asSource)
    clearSource();
  else
    clearSink();
  return finish((asSource ? m_sourceSlot : m_sinkSlot).set(b.get()));
}

bool StreamImpl::setSourceData(ByteBuffer& bytes, bool mayAdopt) {
  LogSink& log = getLog();
  StreamBufferRef b(m_sourceSlot.get());
  if (!b) return false;
  IoParams io;
  const bool ok = b->appendBuffer(bytes, mayAdopt, &io, &log);
  b->closeWrite(&log);
  return ok;
}

bool StreamImpl::SetSourceString(MultiString& text, MultiString& charset) {
  LockGuard lock(this);
  enterMethodWithLog("SetSourceString", getLog());
  bool ok = false;
  if (!ensureSourceBuffer(&getLog())) {
    getLog().logError("Failed to create stream buf.");
  } else {
    ByteBuffer bytes;
    NullLog quiet;
    if (textToCodePageBytes(codePageOf(charset.getUtf8()), m_stringBom, text, bytes, quiet))
      ok = setSourceData(bytes, true);
  }
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

bool StreamImpl::SetSourceBytes(const ByteBuffer& bytes) {
  LockGuard lock(this);
  enterMethodWithLog("SetSourceBytes", getLog());
  bool ok = false;
  if (!ensureSourceBuffer(&getLog())) {
    getLog().logError("Failed to create stream buf.");
  } else {
    ByteBuffer copy;
    ok = copy.append(bytes.getData(), bytes.getSize()) && setSourceData(copy, false);
  }
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

void StreamImpl::Reset() {
  LockGuard lock(this);
  getLog().enterContext("Reset", true);
  clearSource();
  clearSink();
  m_readFailReason = 0;
  m_writeFailReason = 0;
  m_sinkClosed = false;
  m_writeEnded = false;
  m_sourceEnded = false;
  m_remainingSourceBytes = 0;
  m_numReceived = 0;
  m_numSent = 0;
  m_running = false;
  m_pumped = false;
  getLog().leaveContext();
}

bool StreamImpl::NumberByName(MultiString& name, MultiString& out) {
  LockGuard lock(this);
  getLog().enterContext("ToInt32", true);
  out.clear();
  CharBuilder key(name.getUtf8());
  key.trim();
  std::int64_t value = 0;
  bool known = true;
  if (key.equalsNoCase("Length"))
    value = getLength();
  else if (key.equalsNoCase("NumReceived"))
    value = m_numReceived;
  else if (key.equalsNoCase("NumSent"))
    value = m_numSent;
  else
    known = false;
  if (known) {
    CharBuilder text;
    text.appendInt64(value);
    out.setUtf8(text.getString());
  }
  getLog().leaveContext();
  return known;
}

bool StreamImpl::setSourceEndpoint(StreamEndpoint* ep) {
  if (!ep) return false;
  LockGuard lock(this);
  clearSource();
  ep->incRef();
  m_sourceEndpoint = ep;
  return true;
}

bool StreamImpl::setSinkEndpoint(StreamEndpoint* ep) {
  if (!ep) return false;
  LockGuard lock(this);
  clearSink();
  ep->incRef();
  m_sinkEndpoint = ep;
  return true;
}

bool StreamImpl::hasSource() {
  LockGuard lock(this);
  return m_sourceEndpoint || !m_sourceFile.isEmpty() || m_sourceSlot.holdsBuffer();
}

bool StreamImpl::hasSink() {
  LockGuard lock(this);
  return m_sinkEndpoint || !m_sinkFile.isEmpty() || m_sinkSlot.holdsBuffer();
}

void StreamImpl::closeSourceFile() {
  LockGuard lock(this);
  delete m_sourceReader;
  m_sourceReader = nullptr;
}

void StreamImpl::closeSinkFile() {
  LockGuard lock(this);
  delete m_sinkWriter;
  m_sinkWriter = nullptr;
}

// ---------------------------------------------------------------------------
// Queries

std::int64_t StreamImpl::sourcePartLength(std::int64_t size) const {
  if (size <= 0) return 0;
  std::int64_t skip = 0;
  if (m_sourceFilePart > 0 && m_sourceFilePartSize > 0) {
    skip = static_cast<std::int64_t>(m_sourceFilePart) * m_sourceFilePartSize;
    if (skip >= size) return 0;
  }
  return m_sourceFilePartSize > 0 ? std::min<std::int64_t>(m_sourceFilePartSize, size - skip) : size;
}

int StreamImpl::openSourceFile(LogSink* log) {
  LockGuard lock(this);
  auto* reader = new (std::nothrow) FileDataSource;
  if (!reader) return 1;
  if (!reader->openFileUtf8(m_sourceFile.getUtf8(), log)) {
    delete reader;
    return 1;
  }
  m_sourceReader = reader;
  m_remainingSourceBytes = 0;
  const std::int64_t size = reader->fileSize64(log);
  const std::int64_t part = sourcePartLength(size);
  if (part <= 0) return 2;
  if (m_sourceFilePart > 0 && m_sourceFilePartSize > 0) {
    const std::int64_t skip = static_cast<std::int64_t>(m_sourceFilePart) * m_sourceFilePartSize;
    if (!reader->seekAbsolute(skip, log)) {
      if (log) log->logError("Failed to skip forward to source file part.");
      return 2;
    }
  }
  m_remainingSourceBytes = part;
  return 0;
}

std::int64_t StreamImpl::computeLength(LogSink* log) {
  LockGuard lock(this);
  if (!m_sourceFile.isEmpty()) {
    // With the file already open the read goes on undisturbed: the part's
    // length comes from the size alone, without a seek.
    if (m_sourceReader) return sourcePartLength(m_sourceReader->fileSize64(log));
    NullLog quiet;
    const int state = openSourceFile(&quiet);
    if (state == 1) return m_length;
    return state == 2 ? 0 : m_remainingSourceBytes;
  }
  if (m_length >= 0) return m_length;
  if (m_sourceEndpoint) return m_sourceEndpoint->length();
  return -1;
}

bool StreamImpl::EndOfStream() {
  LockGuard lock(this);
  if (m_producing) {
    if (hasSink()) return m_sinkClosed;
    StreamBufferRef b(m_sourceSlot.get());
    if (b) return b->isEndOfStream() && m_pending.numBytesAvailable() == 0;
    return m_pending.numBytesAvailable() == 0;
  }
  if (readsSinkBuffer()) {
    // The end comes once the pump closed its sink and the bytes it left
    // there have been read.
    if (!m_sinkClosed || m_pending.numBytesAvailable() > 0) return false;
    StreamBufferRef b(m_sinkSlot.get());
    return !b || !b->hasData();
  }
  return m_sourceEnded && m_pending.numBytesAvailable() == 0;
}

bool StreamImpl::endOfStreamQuick() const {
  if (m_producing) return const_cast<StreamImpl*>(this)->hasSink() ? m_sinkClosed.load() : m_sourceEnded.load();
  if (readsSinkBuffer()) return m_sinkClosed;
  return m_sourceEnded;
}

bool StreamImpl::DataAvailable() {
  LockGuard lock(this);
  if (readsSinkBuffer() || (m_producing && hasSink())) {
    if (m_pending.numBytesAvailable() > 0) return true;
    StreamBufferRef b(m_sinkSlot.get());
    return b && b->hasData();
  }
  if (m_sourceEndpoint) return m_sourceEndpoint->hasData();
  StreamBufferRef b(m_sourceSlot.get());
  return b && b->hasData();
}

bool StreamImpl::CanRead() {
  LockGuard lock(this);
  if (m_sourceFile.isEmpty() && m_sourceEndpoint) return m_sourceEndpoint->canRead();
  return true;
}

bool StreamImpl::CanWrite() {
  LockGuard lock(this);
  if (m_sinkFile.isEmpty() && m_sinkEndpoint) return m_sinkEndpoint->canWrite();
  return true;
}

bool StreamImpl::finishRead(bool result) {
  LockGuard lock(this);
  contextLog().takeTreeFrom(m_readLog);
  return result;
}

bool StreamImpl::finishWrite(bool result) {
  LockGuard lock(this);
  contextLog().takeTreeFrom(m_writeLog);
  return result;
}

// ---------------------------------------------------------------------------
// The read side

void StreamImpl::countRead(std::uint32_t n) {
  m_numReceived += n;
  if (!m_running) m_numSent += n;
}

void StreamImpl::countWrite(std::uint32_t n) {
  m_numSent += n;
  if (!m_running) m_numReceived += n;
}

bool StreamImpl::readFromSource(ByteBuffer& out, std::uint32_t maxBytes, std::uint32_t timeoutMs, IoParams* io,
                                LogSink* log) {
  m_readFailReason = kNoFailure;
  const std::uint32_t waitMs = timeoutMs ? timeoutMs : 1;
  if (m_sourceEnded) {
    m_readFailReason = kAtEnd;
    if (log) log->logError("Already at end of stream");
    return false;
  }
  bool fromFile = false;
  {
    LockGuard lock(this);
    fromFile = !m_sourceFile.isEmpty();
  }
  if (fromFile) {
    if (!m_sourceReader) {
      const int state = openSourceFile(log);
      if (state == 1) {
        m_readFailReason = kOtherFailure;
        return false;
      }
      if (state == 2) {
        LockGuard lock(this);
        m_sourceEnded = true;
        m_remainingSourceBytes = 0;
        delete m_sourceReader;
        m_sourceReader = nullptr;
        m_readFailReason = kAtEnd;
        return false;
      }
    }
    std::uint32_t n = maxBytes;
    if (m_remainingSourceBytes <= static_cast<std::int64_t>(maxBytes)) {
      m_sourceEnded = true;
      n = static_cast<std::uint32_t>(std::max<std::int64_t>(m_remainingSourceBytes, 0));
    }
    if (n == 0) {
      LockGuard lock(this);
      delete m_sourceReader;
      m_sourceReader = nullptr;
      m_readFailReason = kAtEnd;
      return false;
    }
    std::uint8_t* room = out.getAppendPtr(n);
    if (!room) {
      m_readFailReason = kNoBuffer;
      return false;
    }
    std::uint32_t got = 0;
    bool eod = false;
    const bool ok = m_sourceReader->readSource(room, n, &got, &eod, io, waitMs, log);
    if (eod) m_sourceEnded = true;
    if (got > 0) {
      m_remainingSourceBytes -= got;
      out.addToSize(got);
      countRead(got);
    }
    if (!ok) {
      m_readFailReason = kOtherFailure;
      if (io && io->checkAbort(log)) m_readFailReason = kAborted;
      if (eod) m_readFailReason = kAtEnd;
    }
    if (m_sourceEnded) {
      LockGuard lock(this);
      delete m_sourceReader;
      m_sourceReader = nullptr;
    }
    return ok;
  }

  StreamEndpoint* ep = nullptr;
  {
    LockGuard lock(this);
    ep = m_sourceEndpoint;
    if (ep) ep->incRef();
  }
  if (ep) {
    const std::uint32_t before = out.getSize();
    const bool ok = ep->read(out, maxBytes, waitMs, io, log);
    if (out.getSize() > before) countRead(out.getSize() - before);
    if (ep->endOfStream()) {
      if (log && log->verbose()) log->logInfo("Reached end-of-stream.");
      m_sourceEnded = true;
    }
    if (!ok) {
      std::int32_t reason = kOtherFailure;
      if (m_sourceEnded)
        reason = kAtEnd;
      else if (io && io->timedOut())
        reason = kTimedOut;
      else if (io && io->checkAbort(log))
        reason = kAborted;
      m_readFailReason = reason;
      if (log && log->verbose()) log->logDataInt("readFailReason", reason);
    }
    ep->decRef();
    return ok;
  }

  StreamBuffer* taken = m_sourceSlot.get();
  if (!taken) {
    const std::uint32_t limit = std::max(timeoutMs, kMinSourceWaitMs);
    const std::uint32_t start = tickCount();
    while (!taken && tickCount() - start <= limit) {
      sleepMs(kBufferPollMs);
      taken = m_sourceSlot.get();
    }
  }
  StreamBufferRef b(taken);
  if (!b) {
    m_readFailReason = kNoBuffer;
    if (log) log->logError("No stream source.");
    return false;
  }
  bool timedOut = false;
  const std::uint32_t before = out.getSize();
  const bool ok = b->readWait(timeoutMs, &timedOut, maxBytes, out, log);
  if (b->isEndOfStream()) m_sourceEnded = true;
  if (out.getSize() > before) countRead(out.getSize() - before);
  if (!ok) {
    if (timedOut && io) io->setTimedOut();
    m_readFailReason = m_sourceEnded ? kAtEnd : timedOut ? kTimedOut : kOtherFailure;
  }
  return ok;
}

bool StreamImpl::readStreamChunk(ByteBuffer& out, bool useGivenTimeout, std::uint32_t timeoutMs, bool* eos,
                                 IoParams* io, LogSink* log) {
  if (eos) *eos = m_sourceEnded;
  if (m_sourceEnded) return true;
  m_readFailReason = kNoFailure;
  const bool ok = readFromSource(out, chunk(), useGivenTimeout ? timeoutMs : m_readTimeoutMs, io, log);
  if (eos) *eos = m_sourceEnded;
  return m_sourceEnded ? true : ok;
}

bool StreamImpl::readCore(ByteBuffer& out, std::uint32_t timeoutMs, IoParams* io, LogSink* log) {
  if (m_pending.numBytesAvailable() > 0) {
    if (!out.appendQueue(m_pending)) {
      m_readFailReason = kNoBuffer;
      return false;
    }
    m_pending.clear();
    return true;
  }
  if (!readsSinkBuffer()) {
    bool eos = false;
    return readStreamChunk(out, true, timeoutMs, &eos, io, log);
  }
  m_readFailReason = kNoFailure;
  {
    LockGuard lock(this);
    if (m_sinkClosed) {
      StreamBufferRef b(m_sinkSlot.get());
      if (b) {
        ByteBuffer rest;
        b->takeAll(rest, log);
        m_pending.appendBuffer(rest);
      }
      if (m_pending.numBytesAvailable() > 0) {
        const bool ok = out.appendQueue(m_pending);
        m_pending.clear();
        return ok;
      }
    }
  }
  bool eof = false;
  return receiveBytes(&out, 0, timeoutMs, &eof, io, log);
}

bool StreamImpl::receiveBytes(ByteBuffer* out, std::uint32_t maxBytes, std::uint32_t timeoutMs, bool* endOfData,
                              IoParams* io, LogSink* log) {
  if (endOfData) *endOfData = false;
  if (!out) return false;
  if (!readsSinkBuffer()) return readStreamChunk(*out, true, timeoutMs, endOfData, io, log);
  m_readFailReason = kNoFailure;
  StreamBuffer* taken = m_sinkSlot.get();
  if (!taken) {
    LockGuard lock(this);
    taken = m_sinkSlot.get();
    if (!taken) taken = m_sinkSlot.createNew();
    if (taken) taken->ensureSemaphore(log);
  }
  StreamBufferRef b(taken);
  if (!b) {
    m_readFailReason = kNoBuffer;
    if (log) log->logError("No stream sink..");
    return false;
  }
  bool timedOut = false;
  const bool ok = b->readWait(timeoutMs, &timedOut, maxBytes, *out, log);
  if (b->isEndOfStream()) {
    if (endOfData) *endOfData = true;
    m_sinkClosed = true;
  }
  if (!ok) {
    if (timedOut && io) io->setTimedOut();
    m_readFailReason = m_sinkClosed ? kAtEnd : timedOut ? kTimedOut : kOtherFailure;
  }
  return ok;
}

bool StreamImpl::isConnected(LogSink*) {
  LockGuard lock(this);
  if (m_sourceReader) return true;
  if (m_sourceEndpoint) return m_sourceEndpoint->isConnected();
  return true;
}

bool StreamImpl::readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData,
                            IoParams* io, std::uint32_t, LogSink*) {
  LockGuard lock(this);
  if (numRead) *numRead = 0;
  if (!bytes || maxBytes == 0) {
    if (endOfData) *endOfData = EndOfStream();
    return false;
  }
  IoParams plain;
  if (!io) io = &plain;
  const std::uint32_t pending = m_pending.numBytesAvailable();
  if (pending > 0) {
    const std::uint32_t n = std::min(maxBytes, pending);
    m_pending.readBytes(n, bytes);
    if (numRead) *numRead = n;
    if (endOfData) *endOfData = EndOfStream();
    return true;
  }
  ByteBuffer got;
  if (!readAvailable(*this, &got, chunk(), m_readTimeoutMs, io, &m_readLog) || got.isEmpty()) {
    if (endOfData) *endOfData = EndOfStream();
    return false;
  }
  const std::uint32_t n = std::min(maxBytes, got.getSize());
  std::copy(got.getData(), got.getData() + n, static_cast<std::uint8_t*>(bytes));
  if (n < got.getSize()) m_pending.append(got.getData() + n, got.getSize() - n);
  if (numRead) *numRead = n;
  if (endOfData) *endOfData = EndOfStream();
  return true;
}

bool StreamImpl::readSourceDb(ByteBuffer* out, bool* endOfData, IoParams* io, std::uint32_t, std::uint32_t,
                              LogSink*) {
  LockGuard lock(this);
  IoParams plain;
  const bool ok = out && readAvailable(*this, out, chunk(), m_readTimeoutMs, io ? io : &plain, &m_readLog);
  if (endOfData) *endOfData = EndOfStream();
  return ok;
}

bool StreamImpl::ReadBytes(ByteBuffer& out, ProgressEventSink* sink) {
  StreamMethod m(*this, m_readLog, "ReadBytes", sink);
  out.clear();
  return finishRead(m.done(readCore(out, m_readTimeoutMs, &m.io, &m.log)));
}

bool StreamImpl::ReadBd(ByteBuffer& bytes, ProgressEventSink* sink) {
  StreamMethod m(*this, m_readLog, "ReadBd", sink);
  return finishRead(m.done(readCore(bytes, m_readTimeoutMs, &m.io, &m.log)));
}

bool StreamImpl::ReadBytesENC(MultiString& encoding, MultiString& out, ProgressEventSink* sink) {
  StreamMethod m(*this, m_readLog, "ReadBytesENC", sink);
  out.clear();
  ByteBuffer bytes;
  bool ok = readCore(bytes, m_readTimeoutMs, &m.io, &m.log);
  if (ok) {
    CharBuilder text;
    ok = encodeBinary(encodingIdOr64(encoding), bytes.getData(), bytes.getSize(), text) && out.setUtf8Sb(text);
  }
  return finishRead(m.done(ok));
}

bool StreamImpl::ReadNBytes(std::uint32_t n, ByteBuffer& out, ProgressEventSink* sink) {
  StreamMethod m(*this, m_readLog, "ReadNBytes", sink);
  out.clear();
  return finishRead(m.done(readNBytes(*this, n, &out, chunk(), m_readTimeoutMs, &m.io, &m.log)));
}

bool StreamImpl::ReadNBytesENC(std::uint32_t n, MultiString& encoding, MultiString& out, ProgressEventSink* sink) {
  StreamMethod m(*this, m_readLog, "ReadNBytesENC", sink);
  out.clear();
  ByteBuffer bytes;
  bool ok = readNBytes(*this, n, &bytes, chunk(), m_readTimeoutMs, &m.io, &m.log);
  if (ok) {
    CharBuilder text;
    ok = encodeBinary(encodingIdOr64(encoding), bytes.getData(), bytes.getSize(), text) && out.setUtf8Sb(text);
  }
  return finishRead(m.done(ok));
}

bool StreamImpl::ReadString(MultiString& out, ProgressEventSink* sink) {
  StreamMethod m(*this, m_readLog, "ReadString", sink);
  out.clear();
  ByteBuffer bytes;
  bool ok = readCore(bytes, m_readTimeoutMs, &m.io, &m.log);
  if (ok) ok = decodeBytesToText(static_cast<UINT>(m_stringCodePage), bytes, out, m.log);
  return finishRead(m.done(ok));
}

bool StreamImpl::ReadSb(MultiString& text, ProgressEventSink* sink) {
  StreamMethod m(*this, m_readLog, "ReadSb", sink);
  ByteBuffer bytes;
  bool ok = readCore(bytes, m_readTimeoutMs, &m.io, &m.log);
  if (ok) ok = decodeBytesToText(static_cast<UINT>(m_stringCodePage), bytes, text, m.log);
  return finishRead(m.done(ok));
}

bool StreamImpl::readUntil(const ByteBuffer& match, MultiString& out, IoParams* io, LogSink* log) {
  ByteBuffer got;
  bool end = false;
  const bool found = rumReceiveUntilMatchDb(*this, match.getData(), match.getSize(), nullptr, 0, &got, chunk(),
                                            m_readTimeoutMs, 2, &end, io, log);
  if (found) return decodeBytesToText(static_cast<UINT>(m_stringCodePage), got, out, *log);
  if (endOfStreamQuick() || EndOfStream()) {
    decodeBytesToText(static_cast<UINT>(m_stringCodePage), got, out, *log);
    return !out.isEmpty();
  }
  return false;
}

bool StreamImpl::ReadToCRLF(MultiString& out, ProgressEventSink* sink) {
  StreamMethod m(*this, m_readLog, "ReadToCRLF", sink);
  out.clear();
  ByteBuffer crlf;
  crlf.append("\r\n", 2);
  return finishRead(m.done(readUntil(crlf, out, &m.io, &m.log)));
}

bool StreamImpl::ReadUntilMatch(MultiString& match, MultiString& out, ProgressEventSink* sink) {
  StreamMethod m(*this, m_readLog, "ReadUntilMatch", sink);
  out.clear();
  if (match.isEmpty()) {
    m.log.logError("Match string is zero length.");
    return finishRead(m.quit());
  }
  ByteBuffer bytes;
  NullLog quiet;
  textToCodePageBytes(static_cast<UINT>(m_stringCodePage), false, match, bytes, quiet);
  if (bytes.isEmpty()) {
    m.log.logData("charset", m_stringCharset.getUtf8());
    m.log.logData("matchString", match.getUtf8());
    m.log.logError("Match string is zero length after converting to charset.");
    return finishRead(m.quit());
  }
  return finishRead(m.done(readUntil(bytes, out, &m.io, &m.log)));
}

bool StreamImpl::takeAvailable(ByteBuffer& out, LogSink* log) {
  LockGuard lock(this);
  out.appendQueue(m_pending);
  m_pending.clear();
  const bool fromSink = (readsSinkBuffer() || m_producing) && hasSink();
  StreamBufferRef b(fromSink ? m_sinkSlot.get() : m_sourceSlot.get());
  bool timedOut = false;
  if (b) b->readWait(0, &timedOut, 0, out, log);
  return true;
}

// ---------------------------------------------------------------------------
// The write side

bool StreamImpl::writeToSink(const std::uint8_t* data, std::uint32_t n, IoParams* io, LogSink* log) {
  m_writeFailReason = kNoFailure;
  m_lastWritten = 0;
  if (m_sinkClosed) {
    m_writeFailReason = kAtEnd;
    if (log) log->logError("Stream already closed.");
    return false;
  }
  auto failReason = [&]() {
    if (io && io->timedOut()) return kTimedOut;
    if (io && io->checkAbort(log)) return kAborted;
    return kOtherFailure;
  };
  Output* writer = nullptr;
  StreamEndpoint* ep = nullptr;
  {
    LockGuard lock(this);
    if (!m_sinkFile.isEmpty()) {
      if (!m_sinkWriter) m_sinkWriter = OutputFile::createFileUtf8(m_sinkFile.getUtf8(), log);
      if (!m_sinkWriter) {
        m_writeFailReason = kOtherFailure;
        return false;
      }
      writer = m_sinkWriter;
    } else if (m_sinkEndpoint) {
      ep = m_sinkEndpoint;
      ep->incRef();
    }
  }
  if (writer) {
    if (!writer->writeBytes(data, n, io, log)) {
      m_writeFailReason = failReason();
      return false;
    }
    m_lastWritten = n;
    countWrite(n);
    return true;
  }
  if (ep) {
    const std::uint32_t piece = chunk();
    bool ok = true;
    for (std::uint32_t at = 0; at < n && ok;) {
      const std::uint32_t k = std::min(piece, n - at);
      ok = ep->write(data + at, k, m_writeTimeoutMs, io, log);
      if (ok) {
        countWrite(k);
        m_lastWritten += k;
        at += k;
      }
    }
    if (!ok) m_writeFailReason = failReason();
    ep->decRef();
    return ok;
  }
  StreamBuffer* taken = m_sinkSlot.get();
  ProgressMonitor* monitor = io ? io->monitor : nullptr;
  for (std::uint32_t pauses = 0; !taken && pauses < kSinkWaitPauses; ++pauses) {
    if (monitor && monitor->abortCheck(log)) break;
    sleepMs(kBufferPollMs);
    taken = m_sinkSlot.get();
  }
  StreamBufferRef b(taken);
  if (!b) {
    m_writeFailReason = kOtherFailure;
    if (log) log->logError("No stream sink.");
    return false;
  }
  if (!b->appendBytes(data, n, io, log)) {
    m_writeFailReason = kNoBuffer;
    return false;
  }
  m_lastWritten = n;
  countWrite(n);
  return true;
}

bool StreamImpl::writeCore(const std::uint8_t* data, std::uint32_t n, IoParams* io, LogSink* log) {
  if (!m_running && (!m_producing || hasSink())) return writeToSink(data, n, io, log);
  m_writeFailReason = kNoFailure;
  if (m_writeEnded) {
    m_writeFailReason = kAtEnd;
    if (log) log->logError("Stream has already ended.");
    return false;
  }
  StreamBufferRef b(sourceBufferOrNew(log));
  if (!b) {
    m_writeFailReason = kNoBuffer;
    if (log) log->logError("Fatal internal error.");
    return false;
  }
  const bool ok = b->appendBytes(data, n, io, log);
  if (ok) m_numReceived += n;
  return ok;
}

bool StreamImpl::WriteBytes(const ByteBuffer& bytes, ProgressEventSink* sink) {
  StreamMethod m(*this, m_writeLog, "WriteBytes", sink);
  return finishWrite(m.done(writeCore(bytes.getData(), bytes.getSize(), &m.io, &m.log)));
}

bool StreamImpl::WriteByte(std::int32_t value, ProgressEventSink* sink) {
  StreamMethod m(*this, m_writeLog, "WriteByte", sink);
  const std::uint8_t b = static_cast<std::uint8_t>(value & 0xFF);
  return finishWrite(m.done(writeCore(&b, 1, &m.io, &m.log)));
}

bool StreamImpl::WriteBytesENC(MultiString& text, MultiString& encoding, ProgressEventSink* sink) {
  StreamMethod m(*this, m_writeLog, "WriteBytesENC", sink);
  ByteBuffer bytes;
  if (!bytes.appendEncodedById(text.getUtf8(), encodingIdOr64(encoding))) {
    m.log.logError("Decoding failed.");
    m.log.logData("encoding", encoding.getUtf8());
    return finishWrite(m.quit());
  }
  return finishWrite(m.done(writeCore(bytes.getData(), bytes.getSize(), &m.io, &m.log)));
}

bool StreamImpl::writeStringCore(MultiString& text, ProgressEventSink* sink) {
  ProgressMonitorPtr monitor(sink, static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), 0);
  IoParams io(monitor.get());
  ByteBuffer bytes;
  bool converted = true;
  if (m_stringBom) {
    converted = textToCodePageBytes(static_cast<UINT>(m_stringCodePage), true, text, bytes, m_writeLog);
  } else if (m_stringCodePage == 65001) {
    const CharBuilder& utf8 = text.getUtf8Sb();
    converted = bytes.append(utf8.getString(), utf8.getSize());
  } else {
    converted = textToCodePageBytes(static_cast<UINT>(m_stringCodePage), false, text, bytes, m_writeLog);
  }
  if (!converted) {
    m_writeLog.logError("Failed to convert to StringCharset");
    m_writeLog.logData("StringCharset", m_stringCharset.getUtf8());
    return false;
  }
  return writeCore(bytes.getData(), bytes.getSize(), &io, &m_writeLog);
}

bool StreamImpl::WriteString(MultiString& text, ProgressEventSink* sink) {
  StreamMethod m(*this, m_writeLog, "WriteString", nullptr);
  return finishWrite(m.done(writeStringCore(text, sink)));
}

bool StreamImpl::WriteSb(MultiString& text, ProgressEventSink* sink) {
  {
    LockGuard lock(this);
    enterMethod("WriteSb");
  }
  const bool ok = writeStringCore(text, sink);
  logSuccessTo(ok, m_writeLog);
  return finishWrite(ok);
}

void StreamImpl::closeSink(LogSink* log) {
  LockGuard lock(this);
  m_sinkClosed = true;
  {
    StreamBufferRef b(m_sinkSlot.get());
    if (b) b->closeWrite(log);
  }
  delete m_sinkWriter;
  m_sinkWriter = nullptr;
  if (m_sinkEndpoint) {
    m_sinkEndpoint->close(log);
    m_sinkEndpoint->decRef();
    m_sinkEndpoint = nullptr;
  }
}

bool StreamImpl::WriteClose(ProgressEventSink* sink) {
  StreamMethod m(*this, m_writeLog, "WriteClose", sink);
  if (m_running) {
    StreamBufferRef b(sourceBufferOrNew(&m.log));
    if (b) b->closeWrite(&m.log);
  } else {
    closeSink(&m.log);
  }
  m_writeEnded = true;
  return finishWrite(m.done(true));
}

bool StreamImpl::beginProducing(bool backPressure, LogSink* log) {
  LockGuard lock(this);
  m_producing = true;
  if (hasSink()) return true;
  StreamBufferRef b(sourceBufferOrNew(log));
  if (!b) return false;
  b->setBackPressure(backPressure);
  return true;
}

bool StreamImpl::endProducing(LogSink* log) {
  if (hasSink()) return true;
  StreamBufferRef b(m_sourceSlot.get());
  if (b) b->closeWrite(log);
  return true;
}

// ---------------------------------------------------------------------------
// The pump

// The stream's lock is held for the set-up, the closing and the final log
// only: other threads' writes into the pump's input and their WriteClose
// must get through while it runs. The running flag keeps a second run out.
bool StreamImpl::RunStream(ProgressEventSink* sink) {
  LogSink& log = getLog();
  // The run logs into a log of its own, which becomes the main log at the
  // end: other threads' methods replace the main log when they end.
  VexmoorLog runLog;
  std::int64_t total = -1;
  {
    LockGuard lock(this);
    if (m_running) {
      enterMethod("RunStream");
      log.logError("Stream is already running.");
      log.leaveContext();
      return false;
    }
    runLog.setVerbose(log.verbose());
    enterMethodWithLog("RunStream", runLog);
    m_running = true;
    m_pumped = true;
    total = computeLength(&runLog);
  }
  ProgressMonitorPtr monitor(sink, static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), total);
  IoParams io(monitor.get());
  if (monitor.get()) monitor.get()->progressInfo("stream", "starting");

  ByteBuffer scratch;
  bool eos = false;
  bool success = false;
  for (;;) {
    if (!eos) {
      // A silent source is waited on in slices, with an abort check between
      // them; the full time-out applies while no source exists yet.
      const bool sliced = m_sourceSlot.holdsBuffer() && m_readTimeoutMs > kPumpWaitSliceMs;
      const std::uint32_t wait = sliced ? kPumpWaitSliceMs : m_readTimeoutMs;
      if (!readStreamChunk(scratch, true, wait, &eos, &io, &runLog)) {
        const std::int32_t r = m_readFailReason;
        if (r == kAborted || r == kOtherFailure || r == kNoBuffer) break;
      }
    }
    if (!scratch.isEmpty()) {
      if (!writeToSink(scratch.getData(), scratch.getSize(), &io, &runLog)) {
        if (m_writeFailReason >= kAborted) break;
        // A chunk whose write timed out is not lost: what did not reach the
        // sink goes out on the next pass.
        scratch.removeFront(m_lastWritten);
      } else {
        if (monitor.get()) {
          NullLog quiet;
          monitor.get()->consumeProgress(scratch.getSize(), &quiet);
        }
        scratch.clear();
      }
    }
    if (monitor.get() && monitor.get()->abortCheck(&runLog)) {
      runLog.logError("RunStream aborted by application callback.");
      break;
    }
    if (eos && scratch.isEmpty()) {
      success = true;
      if (runLog.verbose()) runLog.logInfo("endOfStream..");
      break;
    }
  }
  closeSink(&runLog);
  m_running = false;
  if (monitor.get()) {
    monitor.get()->progressInfo("stream", "finished");
    monitor.get()->progressInfoInt("success", success ? 1 : 0);
  }
  logSuccessTo(success, runLog);
  runLog.leaveContext();
  LockGuard lock(this);
  contextLog().takeTreeFrom(runLog);
  return success;
}

// ---------------------------------------------------------------------------

StreamOutput::StreamOutput(StreamImpl* stream) : m_stream(stream) {
  if (m_stream) m_stream->incRef();
}

StreamOutput::~StreamOutput() {
  if (m_stream) m_stream->decRef();
}

bool StreamOutput::writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) {
  return m_stream && m_stream->writeCore(bytes, n, io, log);
}
