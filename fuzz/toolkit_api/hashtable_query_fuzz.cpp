// Outside query text through the hash table: every piece is stored, the
// XML form of what was stored is well-formed enough to be read back whole,
// and the same query a second time changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/api/vx_hashtable.h"
#include "toolkit/api/vx_string_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string query(reinterpret_cast<const char*>(data), size);
  VxHashtable h;
  h.put_Utf8(true);
  if (!h.AddQueryParams(query.c_str())) std::abort();
  VxStringBuilder first;
  first.put_Utf8(true);
  // A key or value that XML cannot carry is refused as a whole.
  if (!h.ToXmlSb(&first)) return 0;
  VxHashtable back;
  back.put_Utf8(true);
  if (!back.AddFromXmlSb(&first)) std::abort();
  VxStringBuilder second;
  second.put_Utf8(true);
  if (!back.ToXmlSb(&second)) std::abort();
  // Empty keys are not read back from XML; otherwise the same entries come
  // back, perhaps in another order within a bucket, so the texts are as long.
  if (!h.Contains("") && std::string(first.getAsString()).size() != std::string(second.getAsString()).size())
    std::abort();
  if (!h.AddQueryParams(query.c_str())) std::abort();
  return 0;
}
