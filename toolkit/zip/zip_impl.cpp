#include "toolkit/zip/zip_impl.h"

#include <atomic>
#include <new>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_system.h"

namespace {

// Each zip object's number tags the archive data it opens, so that entries
// find their bytes after other archives were opened into the same model.
std::atomic<std::int32_t> g_nextInstance{1};

}  // namespace

std::int32_t ZipImpl::nextInstanceNumber() { return g_nextInstance.fetch_add(1); }

ZipImpl::ZipImpl() : fileName("unnamed.zip"), m_instanceNumber(nextInstanceNumber()) {
  setClassId(kClassId);
}

ZipImpl* ZipImpl::create() {
  ZipImpl* impl = new (std::nothrow) ZipImpl();
  if (!impl) return nullptr;
  impl->m_zipSystem = ZipSystem::create();
  if (!impl->m_zipSystem) {
    ImplBase::releaseChecked(impl);
    return nullptr;
  }
  return impl;
}

ZipImpl::~ZipImpl() {
  if (m_zipSystem) {
    NullLog quiet;
    m_zipSystem->clearZipSystem(quiet);
    m_zipSystem->decRef();
  }
}

void ZipImpl::clearArchive(LogSink& log) {
  LockGuard lock(this);
  resetPositions();
  openedPath.clearAndFree();
  if (m_zipSystem) m_zipSystem->clearZipSystem(log);
}

void ZipImpl::setDecryptPassword(MultiString& password) {
  if (m_zipSystem) m_zipSystem->decryptPassword.copyFrom(password);
}

std::int32_t ZipImpl::getEncryption() {
  if (!m_zipSystem) return 0;
  return m_zipSystem->encryption == 5 ? 0 : m_zipSystem->encryption;
}

bool ZipImpl::getTraditionalEncryption() { return m_zipSystem && m_zipSystem->encryption == 5; }

std::uint64_t ZipImpl::totalUncompressedSize() {
  if (!m_zipSystem) return 0;
  std::uint64_t total = 0;
  for (std::int32_t i = 0; i < m_zipSystem->numEntries(); ++i) {
    ZipEntry* e = m_zipSystem->getEntryAt(i);
    if (e && !e->isNullEntry()) total += e->getUncompressedSize64();
  }
  return total;
}
