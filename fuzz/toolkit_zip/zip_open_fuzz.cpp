// Outside archive bytes through opening and extracting in memory: the end
// record search, the central walk, every entry's records, its confined
// target path and its data through the decompressor and the checks of
// size and CRC, decrypted with the password "secret" when encrypted. The
// first byte picks the code page names are read in.
#include <cstddef>
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  static const std::int32_t pages[] = {437, 850, 1252, 65001};
  ZipImpl* zip = ZipImpl::create();
  if (!zip) return 0;
  NullLog log;
  log.setVerbose(data[0] & 0x80);
  zip->zipSystem()->oemCodePage = pages[data[0] % 4];
  zip->zipSystem()->decryptPassword.setUtf8("secret");
  zip->openZipImage(data + 1, static_cast<std::uint32_t>(size - 1), nullptr, log);
  ZipSystem& system = *zip->zipSystem();
  MultiString base("C:\\out");
  for (std::int32_t i = 0; i < system.numEntries() && i < 64; ++i) {
    ZipEntry* entry = system.getEntryAt(i);
    if (!entry) continue;
    MultiString target;
    CharBuilder relative;
    entry->buildSafeTargetPath(base, i & 1, target, relative, log);
    // The output is bounded by the declared size; keep the bound small so
    // that a bomb costs the fuzzer nothing.
    if (entry->getUncompressedSize64() > (1u << 24)) continue;
    ByteBuffer out;
    OutputBuffer sink(&out);
    entry->inflateToOutput2(sink, nullptr, log, log.verbose());
  }
  ImplBase::releaseChecked(zip);
  return 0;
}
