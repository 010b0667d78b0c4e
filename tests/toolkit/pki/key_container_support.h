#pragma once
// Private keys in the stand-in providers' key containers for the
// certificate layer's tests: a key (DER of any form) exportable or not,
// with an optional PIN and the certificate stored beside it as a provider
// keeps it. An RSA key goes in as a PRIVATEKEYBLOB, an EC or DSA key as
// its PKCS#8 (a key only the key storage provider sees).
#include <string>

#include "platform/ncrypt/win_advapi32_crypt.h"
#include "toolkit/wincrypt/ms_key_blob.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"

namespace pkitest {

inline bool putKeyContainer(const char* name, bool machine, const ByteBuffer& keyDer, bool exportable, const char* pin,
                            const ByteBuffer* certDer, DWORD keySpec = AT_KEYEXCHANGE) {
  NullLog log;
  AsymKey key;
  ByteBuffer blob;
  if (!key.loadAnyDer(keyDer, log)) return false;
  if (key.isRsa() ? !rsaKeyToBlob(*key.getRsaKey(), true, keySpec == AT_KEYEXCHANGE, blob, nullptr, log)
                  : !key.toPrivKeyDer(false, blob, log))
    return false;
  win::KeyContainerKey k;
  k.keySpec = keySpec;
  k.privateBlob.assign(blob.getData(), blob.getData() + blob.getSize());
  k.exportable = exportable;
  if (certDer) k.certificate.assign(certDer->getData(), certDer->getData() + certDer->getSize());
  blob.secureClear();
  return win::PutKeyContainer(name, machine, {k}, pin ? pin : "");
}

inline void removeKeyContainer(const char* name, bool machine) {
  HCRYPTPROV prov = 0;
  CryptAcquireContextA(&prov, name, nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET | (machine ? CRYPT_MACHINE_KEYSET : 0));
}

}  // namespace pkitest
