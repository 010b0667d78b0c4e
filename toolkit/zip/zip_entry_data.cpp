#include "toolkit/zip/zip_entry_data.h"

#include <memory>
#include <new>

#include "toolkit/compress/inflate_engine.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/data_source.h"
#include "toolkit/zip/zip_system.h"

ZipEntryData::~ZipEntryData() = default;

ZipEntryData* ZipEntryData::create(ZipSystem* system, std::int32_t archiveDataId, MultiString& name) {
  if (!system) return nullptr;
  std::unique_ptr<ZipEntryData> entry(new (std::nothrow) ZipEntryData());
  if (!entry || !entry->attach(system, archiveDataId) || !entry->setName(name)) return nullptr;
  entry->setReady(true);
  return entry.release();
}

ZipEntryData* ZipEntryData::createFromData(ZipSystem* system, std::int32_t archiveDataId, MultiString& name,
                                           const void* bytes, std::uint32_t length) {
  std::unique_ptr<ZipEntryData> entry(create(system, archiveDataId, name));
  if (!entry) return nullptr;
  if (bytes && length) {
    if (!entry->data.append(bytes, length)) return nullptr;
    if (system->applyMethodToNewEntries) entry->compressionMethod = static_cast<std::uint8_t>(system->compressionMethod);
  }
  return entry.release();
}

ZipEntryData* ZipEntryData::createFromBuffer(ZipSystem* system, std::int32_t archiveDataId, MultiString& name,
                                             const ByteBuffer& bytes) {
  return createFromData(system, archiveDataId, name, bytes.getData(), bytes.getSize());
}

ZipEntryData* ZipEntryData::createFromCompressed(ZipSystem* system, std::int32_t archiveDataId, MultiString& name,
                                                 const void* deflated, std::uint32_t length, ProgressMonitor* monitor,
                                                 LogSink& log) {
  std::unique_ptr<ZipEntryData> entry(create(system, archiveDataId, name));
  if (!entry) return nullptr;
  if (deflated && length) {
    ByteBuffer in;
    in.borrowConstData(static_cast<const std::uint8_t*>(deflated), length);
    if (!InflateEngine::inflateBytes(false, in, entry->data, false, monitor, &log)) return nullptr;
  }
  return entry.release();
}

bool ZipEntryData::writeLfhAndData(Output& out, bool& notFound, bool& accessDenied, ProgressMonitor* monitor,
                                   LogSink& log, bool verbose) {
  LogContextGuard context(&log, "data_writeLfhAndData");
  notFound = false;
  accessDenied = false;
  if (isNullEntry()) {
    if (verbose) log.logInfo("Entry is null.");
    return true;
  }
  MemDataSource source;
  source.setData(data.getData(), data.getSize());
  return writeEntryFromSource(source, data.getSize(), out, monitor, log);
}
