// JKS and JCEKS images: the first byte chooses whether the harness puts a
// valid keyed digest at the end (so the entries are kept and written), and
// whether the digest is required. A loaded store is written, read back, and
// its secret keys with small iteration counts are unsealed.
#include <cstddef>
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/pki/java_key_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const std::uint8_t mode = data[0];
  ByteBuffer image;
  image.append(data + 1, static_cast<std::uint32_t>(size - 1));
  const char* password = (mode & 4) ? "" : "changeit";
  if ((mode & 1) && image.getSize() >= Sha1::kDigestSize) {
    const std::uint32_t body = image.getSize() - Sha1::kDigestSize;
    Sha1 sha1;
    sha1.init();
    JavaKeyStoreImpl::hashKeyedDigestPrefix(password, sha1);
    sha1.update(image.getData(), body);
    sha1.final(image.getDataAt(body));
  }
  JavaKeyStoreImpl* store = JavaKeyStoreImpl::create();
  NullLog log;
  log.setVerbose((mode & 8) != 0);
  store->keyedDigestRequired = (mode & 2) == 0;
  if (store->loadJksBinary(password, image, log)) {
    ByteBuffer out;
    if (store->jksToDb(password, out, log)) {
      JavaKeyStoreImpl* back = JavaKeyStoreImpl::create();
      back->loadJksBinary(password, out, log);
      ImplBase::releaseChecked(back);
    }
    for (std::int32_t i = 0; i < store->secretKeys.size(); ++i) {
      const JksSecretKeyEntry* e = store->secretKeyAt(i);
      const ByteBuffer& p = e->encodedParams;
      // Only counts of one byte: a fuzzed count of millions is slow, not wrong.
      if (p.getSize() < 3 || p.byteAt(p.getSize() - 3) != 0x02 || p.byteAt(p.getSize() - 2) != 0x01) continue;
      ByteBuffer key;
      CharBuilder alg;
      e->unsealKey(password, key, alg, log);
    }
  }
  ImplBase::releaseChecked(store);
  return 0;
}
