// JWK sets on arbitrary JSON text: loading ends with a clear result, and a
// store that loaded writes a set that parses and loads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/pki/java_key_store.h"

namespace {

JsonObjectImpl* parse(const void* data, std::size_t size) {
  JsonObjectImpl* json = JsonObjectImpl::create();
  ByteBuffer bytes;
  bytes.append(data, static_cast<std::uint32_t>(size));
  NullLog quiet;
  if (!json->loadFromBytes(bytes, quiet)) {
    ImplBase::releaseChecked(json);
    return nullptr;
  }
  return json;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  JsonObjectImpl* json = parse(data, size);
  if (!json) return 0;
  JavaKeyStoreImpl* store = JavaKeyStoreImpl::create();
  if (store->LoadJwkSet("pw", *json)) {
    CharBuilder out;
    if (!store->ToJwkSet("pw", out)) std::abort();
    JsonObjectImpl* again = parse(out.getString(), out.getSize());
    if (!again) std::abort();
    JavaKeyStoreImpl* back = JavaKeyStoreImpl::create();
    if (!back->LoadJwkSet("pw", *again)) std::abort();
    ImplBase::releaseChecked(back);
    ImplBase::releaseChecked(again);
  }
  ImplBase::releaseChecked(store);
  ImplBase::releaseChecked(json);
  return 0;
}
