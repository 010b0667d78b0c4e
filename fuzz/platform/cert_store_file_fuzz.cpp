// Store and properties files: whatever reads writes back to the same bytes
// up to the end element (whose encoding field is not kept).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/crypt32/win_cert_store_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StoreFileContents contents;
  DWORD error = 0;
  if (!win::ReadStoreFile(data, size, contents, error)) {
    if (error != CRYPT_E_FILE_ERROR || !contents.contexts.empty() || !contents.trailing.empty()) std::abort();
    return 0;
  }
  const auto bytes = win::WriteStoreFile(contents);
  const std::size_t kept = bytes.size() - 12;
  if (bytes.size() > size || std::memcmp(bytes.data(), data, kept) != 0) std::abort();
  return 0;
}
