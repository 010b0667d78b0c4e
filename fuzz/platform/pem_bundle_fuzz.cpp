// The CA bundle reader that seeds the stand-in's ROOT store: every block
// it hands out decodes as a certificate (through the certificate hook of
// the store layer, linked in).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/crypt32/win_crypt32_system_stores.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& der : win::PemCertificates(text))
    if (der.empty() || der.size() > size || !win::IsCertificate(der.data(), der.size())) std::abort();
  return 0;
}
