// pkcs12FromDb on any bytes: the first byte picks the password, the fixed
// "password" or the JSON form (with and without skipping key failures);
// the rest is the file. A load that succeeds holds only private keys, and
// the container always writes or refuses cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/pki/pkcs12.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  static const char* const kPasswords[] = {
      "password",
      R"({"integrity":"password","privKeys":"password"})",
      R"({"privKeys":"password","skipPrivateKeys":"true"})",
      "",
  };
  ByteBuffer der;
  der.append(data + 1, static_cast<std::uint32_t>(size - 1));
  NullLog log;
  Pkcs12 p12;
  bool systemCrypto = false;
  const bool ok = p12.pkcs12FromDb(der, kPasswords[data[0] % 4], systemCrypto, log);
  if (ok)
    for (std::int32_t i = 0; i < p12.numPrivateKeys(); ++i)
      if (!p12.keyBagAt(i)->privateKey.isPrivateKey()) std::abort();
  for (std::int32_t i = 0; i < p12.numCerts(); ++i) {
    CharBuilder text;
    p12.exportItemBagAttributes(false, i, text, log);
  }
  return 0;
}
