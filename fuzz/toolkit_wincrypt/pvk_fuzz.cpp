// PVK files on any input, with the password of the seed files and without
// one. A key that loads gives PKCS#1 DER that the key layer reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/wincrypt/ms_key_export.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/rsa_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  ByteBuffer pvk;
  pvk.append(data, static_cast<std::uint32_t>(size));
  for (const char* password : {"P\xc3\xa4sswort 1", ""}) {
    NullLog log;
    ByteBuffer der;
    bool notExportable = false;
    if (!pvkToKey(pvk, password, der, notExportable, log)) {
      if (!der.isEmpty() && size >= 28) std::abort();
      continue;
    }
    RsaKey key;
    if (notExportable || !key.loadRsaDer(der, log) || !key.isPrivate()) std::abort();
  }
  return 0;
}
