// The PEM object's reader on any text, under a password taken from the
// input: the first byte gives the password's length. Whatever loads must
// write back and read again without a failure of our own making (an
// empty text is no PEM: it reads as base64 of no key).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/pki/pem_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::size_t pwLen = data[0] % 16 < size - 1 ? data[0] % 16 : size - 1;
  CharBuilder password;
  password.appendN(reinterpret_cast<const char*>(data + 1), std::uint32_t(pwLen));
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data + 1 + pwLen), std::uint32_t(size - 1 - pwLen));
  PemImpl* pem = PemImpl::create();
  NullLog log;
  pem->loadPem(text, password.getString() ? password.getString() : "", nullptr, log);
  const std::int32_t keys = pem->numPrivateKeys();
  CharBuilder out;
  if (pem->toPem(true, false, false, false, "", "", out, log) && out.getSize() != 0) {
    PemImpl* again = PemImpl::create();
    if (!again->loadPem(out, "", nullptr, log)) std::abort();
    if (again->numPrivateKeys() != keys) std::abort();
    ImplBase::releaseChecked(again);
  }
  for (std::int32_t i = 0; i < pem->numCerts(); ++i) {
    MultiString encoded;
    pem->getEncodedItem("cert", "", "base64", i, encoded, log);
  }
  ImplBase::releaseChecked(pem);
  return 0;
}
