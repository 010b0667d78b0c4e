// Outside bytes as a cache file: the header reads and the fetch agree on
// whether it is an entry; a fetch that takes it returns exactly the bytes
// after the header with the ETag inside it, and one that refuses a broken
// file removes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/support/temp_root.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/http_cache.h"
#include "toolkit/io/calendar_time.h"

namespace fs = std::filesystem;

namespace {

CacheImpl* g_cache = nullptr;
fs::path g_file;

std::uint32_t le32(const std::string& s) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[i]);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path& root = fuzzsupport::MakeTempRoot("/tmp/ks-fuzz-cache-XXXXXX");
  fs::create_directories(root / "drives/C/cache");
  win::ReloadNamespace();
  g_cache = CacheImpl::create();
  MultiString dir("C:/cache"), key("k"), path;
  g_cache->AddRoot(dir);
  if (!g_cache->GetFilename(key, path)) std::abort();
  g_file = *win::MapToHost(win::Utf8ToUtf16(path.getUtf8()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(g_file, std::ios::binary | std::ios::trunc) << bytes;

  MultiString key("k"), etag;
  CalendarTime expiry;
  const bool header = g_cache->GetExpiration(key, expiry);
  if (g_cache->GetEtag(key, etag) != header) std::abort();
  if (!fs::exists(g_file)) std::abort();  // header reads leave the file alone

  ByteBuffer out;
  const bool fetched = g_cache->FetchFromCache(key, out);
  if (fetched != header) std::abort();
  if (fetched) {
    const std::uint32_t h = le32(bytes);
    if (h > size || bytes.compare(h, std::string::npos, reinterpret_cast<const char*>(out.getData()), out.getSize()))
      std::abort();
    MultiString last;
    if (!g_cache->getLastEtagFetched(last) || std::string(last.getUtf8()) != etag.getUtf8()) std::abort();
    if (!fs::exists(g_file)) std::abort();
  } else if (fs::exists(g_file)) {
    std::abort();  // every refused file here is broken, not merely unreadable
  }
  g_cache->DeleteAllExpired();
  return 0;
}
