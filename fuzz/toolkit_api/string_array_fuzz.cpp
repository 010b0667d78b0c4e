// Outside text through the string array: the serialized form read back and
// written again, line loading, and splitting at a boundary taken from the
// input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/api/string_array_impl.h"
#include "toolkit/core/multi_string.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));

  StringArrayImpl* a = StringArrayImpl::create();
  if (!a) return 0;
  a->setUnique(flags & 1);
  a->setTrim(flags & 2);
  a->setCrlf(flags & 4);
  MultiString in;
  in.setUtf8(text.c_str());
  a->AppendSerialized(in);
  // What was read serializes and reads back to the same strings.
  MultiString serialized;
  a->Serialize(serialized);
  StringArrayImpl* b = StringArrayImpl::create();
  if (b) {
    b->setCrlf(flags & 4);
    b->setTrim(flags & 2);
    b->AppendSerialized(serialized);
    MultiString again;
    b->Serialize(again);
    if (std::string(again.getUtf8()) != serialized.getUtf8()) std::abort();
    b->decRef();
  }
  a->LoadFromText(in);
  MultiString boundary;
  boundary.setUtf8(text.substr(0, flags >> 5).c_str());
  a->SplitAndAppend(in, boundary);
  MultiString out;
  a->SaveToText(out);
  a->Contains(in);
  a->Remove(in);
  a->Sort(flags & 8);
  a->decRef();
  return 0;
}
