// Outside archive bytes through the record readers and the rewriters of an
// opened archive's entry. The first byte picks the code page names are read
// in; the rest is the archive data, with an entry's central record at
// offset 0. The entry is then written into a new archive as it is and, once
// more, renamed, so both the copying and the rebuilding paths meet every
// record the readers accept.
#include <cstddef>
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/memory_data.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/zip/zip_central_dir_info.h"
#include "toolkit/zip/zip_entry_mapped.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_records.h"
#include "toolkit/zip/zip_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  static const std::uint32_t pages[] = {437, 850, 1252, 65001};
  const std::uint32_t page = pages[data[0] % 4];
  const std::uint8_t* archive = data + 1;
  const auto length = static_cast<std::uint32_t>(size - 1);

  NullLog log;
  log.setVerbose(data[0] & 0x80);
  ZipCentralDirInfo extras;
  parseExtraCentralDirFields(archive, length, extras, log);
  if (length >= kZipEndSize) {
    ZipEndOfCentralDir end;
    end.parse(archive);
  }
  if (length >= kZip64EndSize) {
    Zip64EndOfCentralDir end64;
    end64.parse(archive);
  }

  ZipImpl* zip = ZipImpl::create();
  if (!zip) return 0;
  ZipSystem& system = *zip->zipSystem();
  system.oemCodePage = static_cast<std::int32_t>(page);
  MemoryData* mapped = system.replaceCurrentArchiveData(zip->instanceNumber());
  if (mapped) {
    mapped->setOwned(false);
    mapped->setData(archive, length);
    ZipEntryMapped* entry = ZipEntryMapped::createFromCentralDir(&system, zip->instanceNumber(), log);
    if (entry && system.addEntry(entry)) {
      CharBuilder name;
      entry->getFileName(name);
      entry->isDirectory();
      for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) entry->setNameUtf8("renamed");
        ByteBuffer out;
        OutputBuffer sink(&out);
        bool notFound = false, denied = false;
        if (entry->writeLfhAndData(sink, notFound, denied, nullptr, log, log.verbose()))
          entry->writeCentralDirEntry(sink, nullptr, log, log.verbose());
      }
    }
  }
  ImplBase::releaseChecked(zip);
  return 0;
}
