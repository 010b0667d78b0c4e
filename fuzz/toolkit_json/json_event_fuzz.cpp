// The event mirror on events as a peer sends them: the first line is the
// event name, the rest its data. The mirrored document stays valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "fuzz/toolkit_json/json_fuzz_support.h"
#include "toolkit/json/json_object_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  const std::size_t eol = input.find('\n');
  const std::string name = eol == std::string::npos ? input : input.substr(0, eol);
  const std::string body = eol == std::string::npos ? "" : input.substr(eol + 1);
  JsonObjectImpl* o = JsonObjectImpl::create();
  MultiString start(R"({"users":{"u1":{"n":"a"}},"list":[1,2]})");
  if (!o->Load(start)) std::abort();
  MultiString n(name.c_str()), d(body.c_str());
  o->FirebaseApplyEvent(n, d);
  MultiString path("/users/u1"), raw(body.c_str());
  o->FirebasePut(path, raw);
  o->FirebasePatch(path, raw);
  expectEmitReloads(*o);
  ImplBase::releaseChecked(o);
  return 0;
}
