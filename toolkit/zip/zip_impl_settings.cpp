// The settings of a zip object and its archive-wide members: new archive,
// write and close, write to memory, the compression level.
#include <cstring>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

// Comments that the own encryption writes; a new encryption kind drops them.
constexpr const char* kOwnEncryptionMarkers[] = {
    "Zip encrypted with the Vexmoor Zip component (www.vexmoor.example).",
    ";*.AZ-\r\n-#_#;",
};

bool startsWithMarker(const CharBuilder& comment) {
  for (const char* marker : kOwnEncryptionMarkers) {
    const std::size_t n = std::strlen(marker);
    if (comment.getSize() >= n && std::memcmp(comment.getString(), marker, n) == 0) return true;
  }
  return false;
}

void copyOut(const CharBuilder& from, MultiString& out) { out.setUtf8Sb(from); }

void copyIn(MultiString& from, CharBuilder& to) { to.setString(from.getUtf8()); }

}  // namespace

#define KS_ZIP_FLAG_ACCESSORS(name, field) \
  bool ZipImpl::get##name() {              \
    LockGuard lock(this);                  \
    return m_zipSystem && m_zipSystem->field; \
  }                                        \
  void ZipImpl::set##name(bool on) {       \
    LockGuard lock(this);                  \
    if (m_zipSystem) m_zipSystem->field = on; \
  }
KS_ZIP_MODEL_FLAGS(KS_ZIP_FLAG_ACCESSORS)
#undef KS_ZIP_FLAG_ACCESSORS

std::int32_t ZipImpl::getOemCodePage() {
  LockGuard lock(this);
  return m_zipSystem ? m_zipSystem->oemCodePage : 0;
}

void ZipImpl::setOemCodePage(std::int32_t codePage) {
  LockGuard lock(this);
  if (m_zipSystem) m_zipSystem->oemCodePage = codePage;
}

void ZipImpl::setEncryption(std::int32_t kind) {
  LockGuard lock(this);
  if (startsWithMarker(comment)) comment.clear();
  sfxConfig.setNumber("Encryption", kind != 0 ? 1 : 0);
  if (m_zipSystem) m_zipSystem->encryption = kind;
}

void ZipImpl::setTraditionalEncryption(bool on) {
  LockGuard lock(this);
  if (!m_zipSystem) return;
  if (on)
    m_zipSystem->encryption = 5;
  else if (m_zipSystem->encryption == 5)
    m_zipSystem->encryption = 0;
}

std::int32_t ZipImpl::getCipherKeyLength() {
  LockGuard lock(this);
  return m_zipSystem ? m_zipSystem->cipherKeyLength : 0;
}

void ZipImpl::setCipherKeyLength(std::int32_t bits) {
  LockGuard lock(this);
  if (m_zipSystem) m_zipSystem->cipherKeyLength = bits;
  sfxConfig.setNumber("KeyLength", bits);
}

void ZipImpl::setCompressionMethodName(MultiString& name) {
  LockGuard lock(this);
  if (!m_zipSystem) return;
  CharBuilder& stored = m_zipSystem->compressionMethodName;
  copyIn(name, stored);
  stored.trim();
  // The known names are ASCII; folding other bytes would break UTF-8 names.
  std::string lower(stored.getString(), stored.getSize());
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  stored.setString(lower.c_str());
  static const struct {
    const char* name;
    std::int32_t method;
  } kMethods[] = {{"deflate", 8}, {"deflate64", 8}, {"ppmd", 98}, {"lzma", 14}, {"bzip2", 12}};
  for (const auto& m : kMethods)
    if (std::strcmp(stored.getString(), m.name) == 0) m_zipSystem->compressionMethod = m.method;
}

void ZipImpl::getCompressionMethodName(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  if (m_zipSystem) copyOut(m_zipSystem->compressionMethodName, out);
}

void ZipImpl::setPassword(MultiString& password) {
  LockGuard lock(this);
  if (!m_zipSystem) return;
  m_zipSystem->decryptPassword.copyFrom(password);
  m_zipSystem->encryptPassword.copyFrom(password);
}

void ZipImpl::getEncryptPassword(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  if (m_zipSystem) out.copyFrom(m_zipSystem->encryptPassword);
}

void ZipImpl::setEncryptPassword(MultiString& password) {
  LockGuard lock(this);
  if (m_zipSystem) m_zipSystem->encryptPassword.copyFrom(password);
}

void ZipImpl::getDecryptPassword(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  if (m_zipSystem) out.copyFrom(m_zipSystem->decryptPassword);
}

void ZipImpl::getPasswordCharset(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  if (m_zipSystem) out.copyFrom(m_zipSystem->passwordCharset);
}

void ZipImpl::setPasswordCharset(MultiString& charset) {
  LockGuard lock(this);
  if (m_zipSystem) m_zipSystem->passwordCharset.copyFrom(charset);
}

void ZipImpl::getFileName(MultiString& out) {
  LockGuard lock(this);
  out.copyFrom(fileName);
}

void ZipImpl::setFileName(MultiString& path) {
  LockGuard lock(this);
  fileName.copyFrom(path);
}

void ZipImpl::getComment(MultiString& out) {
  LockGuard lock(this);
  copyOut(comment, out);
}

void ZipImpl::setComment(MultiString& text) {
  LockGuard lock(this);
  copyIn(text, comment);
}

void ZipImpl::getAppendFromDir(MultiString& out) {
  LockGuard lock(this);
  copyOut(appendFromDir, out);
}

void ZipImpl::setAppendFromDir(MultiString& dir) {
  LockGuard lock(this);
  copyIn(dir, appendFromDir);
}

void ZipImpl::getTempDir(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  if (m_zipSystem) copyOut(m_zipSystem->tempDir, out);
}

void ZipImpl::setTempDir(MultiString& dir) {
  LockGuard lock(this);
  if (m_zipSystem) copyIn(dir, m_zipSystem->tempDir);
}

void ZipImpl::getPathPrefix(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  if (m_zipSystem) copyOut(m_zipSystem->pathPrefix, out);
}

void ZipImpl::setPathPrefix(MultiString& prefix) {
  LockGuard lock(this);
  if (m_zipSystem) copyIn(prefix, m_zipSystem->pathPrefix);
}

std::int32_t ZipImpl::getNumFileEntries() {
  LockGuard lock(this);
  if (!m_zipSystem) return 0;
  std::int32_t count = 0;
  const std::int32_t n = m_zipSystem->numEntries();
  for (std::int32_t i = 0; i < n; ++i) {
    ZipEntry* e = m_zipSystem->getEntryAt(i);
    if (e && !e->isDirectory()) ++count;
  }
  return count;
}

void ZipImpl::addStoredExtension(MultiString& extension) {
  LockGuard lock(this);
  if (m_zipSystem) m_zipSystem->addStoredExtension(extension.getUtf8());
}

void ZipImpl::removeStoredExtension(MultiString& extension) {
  LockGuard lock(this);
  if (m_zipSystem) m_zipSystem->removeStoredExtension(extension.getUtf8());
}

bool ZipImpl::isStoredExtension(MultiString& extension) {
  LockGuard lock(this);
  return m_zipSystem && m_zipSystem->isStoredExtension(extension.getUtf8());
}

void ZipImpl::addSkippedDirName(MultiString& name) {
  LockGuard lock(this);
  CharBuilder text(name.getUtf8());
  text.trim();
  const char* s = text.getString();
  const char* last = s;
  for (const char* p = s; *p; ++p)
    if (*p == '\\' || *p == '/') last = p + 1;
  MultiString* item = MultiString::createNew();
  if (!item) return;
  item->setUtf8(last);
  if (!skippedDirNames.append(item)) delete item;
}

bool ZipImpl::NewZip(MultiString& path) {
  LockGuard lock(this);
  LogContextGuard context(*this, "NewZip");
  return newZip(path, getLog());
}

bool ZipImpl::WriteZipAndClose(ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, "WriteZipAndClose");
  const bool ok = writeZipToFile(sink, getLog());
  if (ok) clearArchive(getLog());
  logSuccess(ok);
  return ok;
}

bool ZipImpl::WriteZip(ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, "WriteZip");
  if (!writeZipToFile(sink, getLog())) {
    logSuccess(false);
    return false;
  }
  // The archive is read back from what was written, so that its entries
  // are those of the file from now on.
  clearArchive(getLog());
  MultiString path;
  path.copyFrom(fileName);
  const bool ok = openZip(path, false, nullptr, getLog());
  if (ok) openedPath.copyFrom(fileName);
  logSuccess(ok);
  return ok;
}

bool ZipImpl::shareZipSystem(ZipSystem* other) {
  LockGuard lock(this);
  if (!other) return false;
  if (other == m_zipSystem) return true;
  if (m_zipSystem) m_zipSystem->decRef();
  m_zipSystem = other;
  m_zipSystem->incRef();
  return true;
}

void ZipImpl::dropZipSystem() {
  LockGuard lock(this);
  if (m_zipSystem) m_zipSystem->decRef();
  m_zipSystem = nullptr;
}

bool ZipImpl::WriteToMemory(ByteBuffer& out, ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, "WriteToMemory");
  const bool ok = writeZipToSink(out, sink, getLog());
  logSuccess(ok);
  return ok;
}

void ZipImpl::SetCompressionLevel(std::int32_t level) {
  LockGuard lock(this);
  LogContextGuard context(*this, "SetCompressionLevel");
  getLog().logDataInt("level", level);
  if (level < 0) level = 0;
  if (level > 9) level = 9;
  if (!m_zipSystem) return;
  m_zipSystem->compressionLevel = level;
  const std::int32_t n = m_zipSystem->numEntries();
  for (std::int32_t i = 0; i < n; ++i) {
    ZipEntry* e = m_zipSystem->getEntryAt(i);
    if (!e) continue;
    e->setCompressionLevel(level);
    if (level == 0) e->setCompressionMethod(0);
  }
}
