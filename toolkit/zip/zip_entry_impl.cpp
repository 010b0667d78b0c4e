/*
 * Serves the operations on one archive entry: reading and changing its properties, extracting or
 * decompressing it, copying its stored bytes, and replacing or extending its data. No entry
 * pointer is kept between calls; each operation looks the entry up again through getEntry.
 * Decompression runs through inflateToOutput or inflateToBaseDir, text adds decoding and line
 * endings in unzipToText, and new contents go through replaceEntryData, which swaps the entry in
 * the archive model. These inner steps take no lock and rely on their callers holding it. Whoever
 * opens a log context with enterMethod must close it with leaveContext before returning.
 */
#include "toolkit/zip/zip_entry_impl.h"

#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_entry_data.h"
#include "toolkit/zip/zip_entry_mapped.h"
#include "toolkit/zip/zip_system.h"

namespace {

// Clamps a 64-bit size for the 32-bit getters: 0x100000005 comes back as 0xFFFFFFFF, not as the 5
// a plain cast would give. A result of 0xFFFFFFFF therefore means that size or more.
std::uint32_t fit32(std::uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

// Line endings of the whole text: 1 CR LF to LF, 2 every lone CR or LF to
// CR LF.
void fixLineEndings(std::int32_t mode, CharBuilder& text) {
  // With any other mode the text stays as it is.
  if (mode != 1 && mode != 2) return;
  const char* in = text.getString();
  const std::uint32_t n = text.getSize();
  // The result is built apart from the text, because in points into text for the whole loop and
  // mode 2 can make the text longer.
  CharBuilder out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const char c = in[i];
    if (mode == 1) {
      // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR, even
      // as the last character, is kept.
      if (c == '\r' && i + 1 < n && in[i + 1] == '\n') continue;
      out.appendChar(c);
    } else if (c == '\r' || c == '\n') {
      out.append("\r\n");
      // The LF of an existing pair is skipped, so CR LF comes out once and not twice: "a\nb\r\n"
      // becomes "a\r\nb\r\n".
      if (c == '\r' && i + 1 < n && in[i + 1] == '\n') ++i;
    } else {
      out.appendChar(c);
    }
  }
  text.clear();
  text.appendN(out.getString(), out.getSize());
}

}  // namespace

ZipEntryImpl::ZipEntryImpl() { setClassId(kClassId); }

ZipEntryImpl* ZipEntryImpl::create() { return new (std::nothrow) ZipEntryImpl(); }

ZipEntryImpl* ZipEntryImpl::createFor(ZipSystem* system, std::uint32_t entryId, std::int32_t indexHint) {
  if (!system) return nullptr;
  ZipEntryImpl* impl = new (std::nothrow) ZipEntryImpl();
  if (!impl) return nullptr;
  // The destructor gives this reference back. It is taken only after the allocation has succeeded,
  // so a failed new leaves the count unchanged.
  system->incRef();
  impl->m_zipSystem = system;
  impl->m_entryId = entryId;
  impl->m_indexHint = indexHint;
  return impl;
}

ZipEntryImpl::~ZipEntryImpl() {
  // The tag is tested before m_zipSystem is touched; the pointer is null for objects made by
  // create().
  if (hasValidTag() && m_zipSystem) m_zipSystem->decRef();
}

ZipEntry* ZipEntryImpl::getEntry() {
  // The result is good only while the entry stays in the model. replaceEntryData deletes the entry
  // it replaces, so the pointer must not be kept across calls.
  return m_zipSystem ? m_zipSystem->findEntryById(m_entryId, m_indexHint) : nullptr;
}

void ZipEntryImpl::getFileName(MultiString& out) {
  LockGuard lock(this);
  // Emptied before the lookup, so a vanished entry gives an empty name and not the caller's old
  // text.
  out.clear();
  if (ZipEntry* e = getEntry()) {
    CharBuilder name;
    e->getFileName(name);
    out.setUtf8Sb(name);
  }
}

void ZipEntryImpl::setFileName(MultiString& name) {
  LockGuard lock(this);
  if (ZipEntry* e = getEntry()) e->setName(name);
}

void ZipEntryImpl::getFileNameHex(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  if (ZipEntry* e = getEntry()) {
    CharBuilder hex;
    e->getFileNameHex(hex);
    out.setUtf8Sb(hex);
  }
}

std::uint64_t ZipEntryImpl::getUncompressedSize64() {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  return e ? e->getUncompressedSize64() : 0;
}

// Takes no lock itself, since the 64-bit getter does the locked lookup and only the clamping is
// left.
std::uint32_t ZipEntryImpl::getUncompressedSize32() { return fit32(getUncompressedSize64()); }

void ZipEntryImpl::getUncompressedSizeText(MultiString& out) {
  out.clear();
  out.appendInt64(static_cast<std::int64_t>(getUncompressedSize64()));
}

std::uint64_t ZipEntryImpl::getCompressedSize64() {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  return e ? e->getCompressedSize64() : 0;
}

std::uint32_t ZipEntryImpl::getCompressedSize32() { return fit32(getCompressedSize64()); }

void ZipEntryImpl::getCompressedSizeText(MultiString& out) {
  out.clear();
  out.appendInt64(static_cast<std::int64_t>(getCompressedSize64()));
}

std::uint32_t ZipEntryImpl::getCrc() {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  return e ? e->getCrc32() : 0;
}

std::int32_t ZipEntryImpl::getCompressionLevel() {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  return e ? e->getCompressionLevel() : 0;
}

void ZipEntryImpl::setCompressionLevel(std::int32_t level) {
  LockGuard lock(this);
  if (ZipEntry* e = getEntry()) e->setCompressionLevel(level);
}

std::int32_t ZipEntryImpl::getCompressionMethod() {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  return e ? e->getCompressionMethod() : 0;
}

void ZipEntryImpl::setCompressionMethod(std::int32_t method) {
  LockGuard lock(this);
  if (ZipEntry* e = getEntry()) e->setCompressionMethod(method);
}

void ZipEntryImpl::getComment(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  if (ZipEntry* e = getEntry()) {
    CharBuilder text;
    e->getComment(text);
    out.setUtf8Sb(text);
  }
}

void ZipEntryImpl::setComment(MultiString& text) {
  LockGuard lock(this);
  if (ZipEntry* e = getEntry()) {
    CharBuilder utf8(text.getUtf8());
    e->setComment(utf8);
  }
}

std::int32_t ZipEntryImpl::getEntryType() {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  // Kind 0 is also the kind of an entry of an opened archive, so a 0 alone does not tell that the
  // entry is gone.
  return e ? e->kind : 0;
}

std::uint32_t ZipEntryImpl::getEntryId() {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  // Read from the entry that was found and not from m_entryId, so the answer turns to 0 once the
  // entry is gone.
  return e ? e->entryId : 0;
}

bool ZipEntryImpl::getIsDirectory() {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  return e && e->isDirectory();
}

bool ZipEntryImpl::getIsAesEncrypted() {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  return e && e->isWinZipAesByExtra();
}

std::int32_t ZipEntryImpl::getAesKeyLength() {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  return e ? static_cast<std::int32_t>(e->getAesKeyLength()) : 0;
}

bool ZipEntryImpl::getTextFlag() {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  return e && e->textFlag;
}

void ZipEntryImpl::setTextFlag(bool on) {
  LockGuard lock(this);
  if (ZipEntry* e = getEntry()) {
    e->textFlag = on ? 1 : 0;
    // Marks the flag as set by the caller, so an explicit false can be told from a flag that was
    // left alone.
    e->textFlagSet = 1;
  }
}

bool ZipEntryImpl::getFileTime(CalendarTime& out) {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  if (!e) return false;
  e->getFileTime(out);
  return true;
}

void ZipEntryImpl::setFileTime(CalendarTime& time) {
  LockGuard lock(this);
  if (ZipEntry* e = getEntry()) e->setFileTime(time);
}

void ZipEntryImpl::getFileDateTimeStr(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  CalendarTime t;
  // getFileTime takes the same lock again on this thread, so the lock has to be re-entrant.
  if (getFileTime(t)) t.toRfc822String(out);
}

void ZipEntryImpl::putFileDateTimeStr(MultiString& text) {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  if (!e) return;
  enterMethod("put_FileDateTimeStr");
  CalendarTime t;
  // A text that does not parse leaves the entry's time as it was; the parser gets the log for its
  // messages.
  if (t.parseRfc822(text.getUtf8(), &getLog())) e->setFileTime(t);
  getLog().leaveContext();
}

// Wraps the caller's buffer as an output and lets the entry decompress into it. A mapped entry
// passes data on before its size and CRC checks are finished, so after a false result the buffer
// may hold partial data.
bool ZipEntryImpl::inflateToOutput(ByteBuffer& out, ProgressMonitor* monitor, LogSink& log) {
  ZipEntry* e = getEntry();
  if (!e) return false;
  OutputBuffer sink(&out);
  LogContextGuard context(&log, "inflateToOutput");
  return e->inflateToOutput2(sink, monitor, log, log.verbose());
}

bool ZipEntryImpl::inflateToBaseDir(bool discardPath, MultiString& baseDir, ProgressMonitor* monitor, LogSink& log) {
  ZipEntry* e = getEntry();
  // A found entry implies a non-null m_zipSystem, since getEntry answers null without one. The
  // archive data is looked up before anything is created on disk.
  if (!e || !m_zipSystem->findArchiveData(e->archiveDataId)) return false;
  LogContextGuard context(&log, "inflateToBaseDir");
  // inflateEntry needs a counter, but the number is not reported here. The null passed for the
  // directory list makes a mapped directory entry set its time at once.
  std::int32_t count = 0;
  return e->inflateEntry(baseDir, discardPath, false, nullptr, count, monitor, log, log.verbose());
}

// Shared body of extract and extractInto, which differ in the logged name and in whether the
// entry's stored path is dropped. A missing entry returns before a log context is opened, so there
// is none to close.
bool ZipEntryImpl::extractWith(const char* method, bool discardPath, MultiString& baseDir, ProgressEventSink* sink) {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  if (!e) return false;
  enterMethod(method);
  LogSink& log = getLog();
  ProgressMonitorPtr monitor(sink, getHeartbeatMs(), getPercentDoneScale(),
                             static_cast<std::int64_t>(e->getUncompressedSize64()));
  const bool ok = inflateToBaseDir(discardPath, baseDir, monitor.get(), log);
  logSuccess(ok);
  log.leaveContext();
  return ok;
}

bool ZipEntryImpl::extract(MultiString& baseDir, ProgressEventSink* sink) {
  return extractWith("Extract", false, baseDir, sink);
}

bool ZipEntryImpl::extractInto(MultiString& baseDir, ProgressEventSink* sink) {
  return extractWith("ExtractInto", true, baseDir, sink);
}

bool ZipEntryImpl::inflate(ByteBuffer& out, ProgressEventSink* sink) {
  LockGuard lock(this);
  out.clear();
  ZipEntry* e = getEntry();
  if (!e) return false;
  enterMethod("Inflate");
  ProgressMonitorPtr monitor(sink, getHeartbeatMs(), getPercentDoneScale(),
                             static_cast<std::int64_t>(e->getUncompressedSize64()));
  const bool ok = inflateToOutput(out, monitor.get(), getLog());
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

bool ZipEntryImpl::unzipToBd(ByteBuffer& bytes, ProgressEventSink* sink) {
  LockGuard lock(this);
  enterMethod("UnzipToBd");
  ZipEntry* e = getEntry();
  bool ok = false;
  // Without an entry ok stays false and the call is still logged as failed, unlike inflate, which
  // returns before opening a context.
  if (e) {
    ProgressMonitorPtr monitor(sink, getHeartbeatMs(), getPercentDoneScale(),
                               static_cast<std::int64_t>(e->getUncompressedSize64()));
    ok = inflateToOutput(bytes, monitor.get(), getLog());
  }
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

// Inflates into a private buffer, decodes that from the charset and appends the result to what out
// already holds. out is written only at the end, so a failed inflate or decode leaves the caller's
// text unchanged.
bool ZipEntryImpl::unzipToText(std::int32_t lineEndings, MultiString& charset, MultiString& out, LogSink& log,
                               ProgressEventSink* sink) {
  ZipEntry* e = getEntry();
  if (!e) return false;
  ProgressMonitorPtr monitor(sink, getHeartbeatMs(), getPercentDoneScale(),
                             static_cast<std::int64_t>(e->getUncompressedSize64()));
  ByteBuffer bytes;
  if (!inflateToOutput(bytes, monitor.get(), log)) return false;
  if (log.verbose()) log.logDataInt64("numBytesUnzipped", static_cast<std::int64_t>(bytes.getSize()));
  MultiString decoded;
  if (!decoded.setFromBytesCharset(bytes, charset.getUtf8())) return false;
  // Starting with the existing text makes the line ending mode apply to it as well: in mode 2 an
  // old "a\n" followed by a new "b\n" ends as "a\r\nb\r\n". A CR ending the old text and an LF
  // starting the new one are also seen as one pair.
  CharBuilder text(out.getUtf8());
  text.append(decoded.getUtf8());
  fixLineEndings(lineEndings, text);
  out.setUtf8Sb(text);
  return true;
}

bool ZipEntryImpl::unzipToString(std::int32_t lineEndings, MultiString& charset, MultiString& out,
                                 ProgressEventSink* sink) {
  LockGuard lock(this);
  // Needed because unzipToText appends; unzipToSb leaves this out to keep the caller's text.
  out.clear();
  enterMethod("UnzipToString");
  const bool ok = unzipToText(lineEndings, charset, out, getLog(), sink);
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

bool ZipEntryImpl::unzipToSb(std::int32_t lineEndings, MultiString& charset, MultiString& text,
                             ProgressEventSink* sink) {
  LockGuard lock(this);
  enterMethod("UnzipToSb");
  const bool ok = unzipToText(lineEndings, charset, text, getLog(), sink);
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

bool ZipEntryImpl::copyRawData(ByteBuffer& out, LogSink& log) {
  ZipEntry* e = getEntry();
  if (!e) return false;
  // This test must come before the cast below, which is valid only for a ZipEntryMapped.
  if (e->kind != ZipEntry::kMapped) {
    log.logError("Must be an entry within an opened zip archive.");
    return false;
  }
  return static_cast<ZipEntryMapped*>(e)->readCompressedBytes(out, log);
}

bool ZipEntryImpl::copy(ByteBuffer& out) {
  LockGuard lock(this);
  out.clear();
  enterMethod("Copy");
  const bool ok = copyRawData(out, getLog());
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

bool ZipEntryImpl::copyToBase64(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  enterMethod("CopyToBase64");
  ByteBuffer bytes;
  bool ok = copyRawData(bytes, getLog());
  // An entry without stored bytes succeeds with out left empty, and the encoder is not called for
  // it.
  if (ok && bytes.getSize()) {
    CharBuilder text;
    ok = text.appendBase64(bytes.getData(), bytes.getSize()) && out.setUtf8Sb(text);
  }
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

bool ZipEntryImpl::copyToHex(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  enterMethod("CopyToHex");
  ByteBuffer bytes;
  bool ok = copyRawData(bytes, getLog());
  // Zero bytes count as success here too and give an empty string.
  if (ok && bytes.getSize()) {
    CharBuilder text;
    ok = text.appendHexBytes(bytes.getData(), bytes.getSize(), false) && out.setUtf8Sb(text);
  }
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

// Builds a data entry with the same name and archive data id, swaps it into the model and deletes
// the old one. With takeOver the new entry is made from the buffer itself and the caller's buffer
// ends up empty; otherwise bytes is only read.
bool ZipEntryImpl::replaceEntryData(bool takeOver, ByteBuffer& bytes, LogSink& log) {
  ZipEntry* e = getEntry();
  if (!e) return false;
  CharBuilder name;
  e->getFileName(name);
  log.logDataSb("filePath", name);
  MultiString entryName;
  entryName.setUtf8Sb(name);
  ZipEntryData* replacement =
      takeOver ? ZipEntryData::createFromBuffer(m_zipSystem, e->archiveDataId, entryName, bytes)
               : ZipEntryData::createFromData(m_zipSystem, e->archiveDataId, entryName, bytes.getData(),
                                              bytes.getSize());
  if (!replacement) return false;
  if (takeOver) bytes.clear();
  // One of the two entries is deleted in either case: the replacement when the swap fails, the old
  // entry when it succeeds. After success an entry pointer fetched earlier by a caller is
  // dangling.
  if (!m_zipSystem->replaceEntry(e, replacement)) {
    deleteZipEntry(replacement);
    return false;
  }
  deleteZipEntry(e);
  return true;
}

bool ZipEntryImpl::replaceData(ByteBuffer& bytes) {
  LockGuard lock(this);
  enterMethod("ReplaceData");
  const bool ok = replaceEntryData(false, bytes, getLog());
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

bool ZipEntryImpl::textToBytes(MultiString& text, MultiString& charset, ByteBuffer& out, LogSink& log) {
  log.logDataMs("charset", charset);
  return text.getBytesForCharsetName(charset.getUtf8(), out);
}

bool ZipEntryImpl::replaceString(MultiString& text, MultiString& charset) {
  LockGuard lock(this);
  enterMethod("ReplaceString");
  ByteBuffer bytes;
  if (!textToBytes(text, charset, bytes, getLog())) {
    getLog().leaveContext();
    return false;
  }
  const bool ok = replaceEntryData(false, bytes, getLog());
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

bool ZipEntryImpl::appendData(ByteBuffer& bytes, ProgressEventSink* sink) {
  LockGuard lock(this);
  ZipEntry* e = getEntry();
  if (!e) return false;
  enterMethod("AppendData");
  bool ok;
  // An entry that holds its data in memory is extended in place and stays the same entry. Any
  // other is decompressed in full, extended and replaced by a data entry.
  if (ByteBuffer* held = e->getDataBuffer()) {
    ok = held->appendBuffer(bytes);
  } else {
    ProgressMonitorPtr monitor(sink, getHeartbeatMs(), getPercentDoneScale(),
                               static_cast<std::int64_t>(e->getUncompressedSize64()));
    ByteBuffer whole;
    // The chain leaves the old entry in place unless inflating and appending both worked: for
    // contents "abc" and new bytes "de", whole holds "abcde" before the replacement starts.
    ok = inflateToOutput(whole, monitor.get(), getLog()) && whole.appendBuffer(bytes) &&
         replaceEntryData(true, whole, getLog());
  }
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

bool ZipEntryImpl::appendString(MultiString& text, MultiString& charset, ProgressEventSink* sink) {
  LockGuard lock(this);
  enterMethod("AppendString");
  ZipEntry* e = getEntry();
  ByteBuffer more;
  // The text is converted before anything is decompressed, so a charset that cannot be used ends
  // the call with the entry untouched.
  if (!e || !textToBytes(text, charset, more, getLog())) {
    getLog().leaveContext();
    return false;
  }
  ProgressMonitorPtr monitor(sink, getHeartbeatMs(), getPercentDoneScale(),
                             static_cast<std::int64_t>(e->getUncompressedSize64()));
  ByteBuffer whole;
  // whole is not needed afterwards, so replaceEntryData may take it over. e must not be used past
  // this point.
  const bool ok = inflateToOutput(whole, monitor.get(), getLog()) && whole.appendBuffer(more) &&
                  replaceEntryData(true, whole, getLog());
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

ZipEntryImpl* ZipEntryImpl::nextEntry() {
  LockGuard lock(this);
  std::uint32_t id = 0;
  std::int32_t index = 0;
  // The current entry must still exist, because the walk starts from its id and hint. The object
  // returned is a new one with its own reference on the model.
  if (!m_zipSystem || !getEntry() || !m_zipSystem->nextEntryAfter(m_entryId, m_indexHint, id, index)) return nullptr;
  return createFor(m_zipSystem, id, index);
}

ZipEntryImpl* ZipEntryImpl::nextMatchingEntry(MultiString& pattern) {
  LockGuard lock(this);
  if (!m_zipSystem || !getEntry()) return nullptr;
  std::uint32_t id = m_entryId;
  std::int32_t index = m_indexHint;
  std::uint32_t nextId = 0;
  std::int32_t nextIndex = 0;
  while (m_zipSystem->nextEntryAfter(id, index, nextId, nextIndex)) {
    // Both values move on together, so the next round starts from the entry just looked at. The
    // current entry itself is not tested against the pattern.
    id = nextId;
    index = nextIndex;
    ZipEntry* e = m_zipSystem->findEntryById(id, index);
    if (!e) break;
    CharBuilder name;
    e->getFileName(name);
    // Changes only the local copy: a stored "docs\a.txt" is matched as "docs/a.txt" and keeps its
    // own name.
    name.replaceChar('\\', '/');
    if (wildcardMatch(name.getString(), pattern.getUtf8(), false)) return createFor(m_zipSystem, id, index);
  }
  return nullptr;
}
