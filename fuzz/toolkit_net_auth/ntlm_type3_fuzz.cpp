// parseType3 on arbitrary bytes, through ParseType3, LoadType3 and
// CompareType3; names read in the OEM code page or as UTF-16LE.
#include "fuzz/toolkit_net_auth/ntlm_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  ntlm_fuzz::Holder o;
  MultiString in, xml;
  ntlm_fuzz::messageText(data, size, in);
  const bool parsed = o.impl->ParseType3(in, xml);
  ntlm_fuzz::checkXml(parsed, xml, "<ntmlType3>");
  if (o.impl->CompareType3(in, in) != parsed) __builtin_trap();
  o.impl->LoadType3(in);
  return 0;
}
