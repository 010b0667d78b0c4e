// The vault's document load and indexing on any text: it never indexes
// more subjects than the text names, and every indexed certificate and
// key lookup answers without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/certstore/cert_mgr.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 200000) return 0;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));
  // A short text ending in ".xml" names a file: not this target's business.
  if (text.getSize() < 100 && text.endsWithNoCase(".xml")) return 0;
  CertMgr* vault = CertMgr::create();
  if (!vault) return 0;
  NullLog log;
  vault->loadXml(text.getString(), log);
  std::int32_t names = 0;
  for (const char* p = text.getString(); (p = std::strstr(p, "subjectDN")) != nullptr; ++p) ++names;
  if (vault->numCerts() > names) std::abort();
  for (std::int32_t i = 0; i < vault->numCerts() && i < 50; ++i) {
    CertHolder* holder = vault->certAt(i, log);
    ByteBuffer der, key;
    vault->certAndKeyAt(i, der, key, log);
    if (holder) {
      Certificate* cert = holder->getCertificate(log);
      if (!cert) std::abort();
      vault->findPrivateKeyX509(*cert, key, log);
      delete vault->findIssuer(*cert, log);
    }
    delete holder;
  }
  vault->certsWithPrivateKeys(log);
  vault->decRef();
  return 0;
}
