// The path evaluator on arbitrary paths over a fixed document: reads, then
// updates with auto-creation; whatever the path, the document stays one
// the parser takes again.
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
  if (size == 0 || size > 4096) return 0;
  const char delimiter = data[0] % 2 ? '/' : '.';
  const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
  if (path.find('\0') != std::string::npos) return 0;
  JsonObjectImpl* o = JsonObjectImpl::create();
  MultiString doc(R"({"a":{"b":[1,{"c":"d"},[2,3]]},"x.y":"q","n":null,"e":{},"l":[]})");
  if (!o->Load(doc)) std::abort();
  const char d[2] = {delimiter, 0};
  MultiString delim(d), p(path.c_str()), value("v\"\\"), out;
  o->setDelimiterChar(delim);
  o->setI(int(data[0]) - 128);
  o->StringOf(p, out);
  o->JsonTypeOf(p);
  o->SizeOfArray(p);
  if (JsonObjectImpl* inner = o->ObjectOf(p)) ImplBase::releaseChecked(inner);
  o->UpdateString(p, value);
  o->UpdateNewArray(p);
  o->UpdateNewObject(p);
  o->UpdateInt(p, 7);
  expectEmitReloads(*o);
  ImplBase::releaseChecked(o);
  return 0;
}
