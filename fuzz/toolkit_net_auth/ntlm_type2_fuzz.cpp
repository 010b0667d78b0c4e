// parseType2 on arbitrary bytes, through ParseType2 and the authenticate
// message GenType3 builds in answer (both versions); a built answer parses
// back and compares equal to itself.
#include "fuzz/toolkit_net_auth/ntlm_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  ntlm_fuzz::Holder o;
  MultiString in, xml, type3;
  ntlm_fuzz::messageText(data, size, in);
  ntlm_fuzz::checkXml(o.impl->ParseType2(in, xml), xml, "<ntmlType2>");
  MultiString user("user"), password("pw");
  o.impl->setUserName(user);
  o.impl->setPassword(password);
  o.impl->setNtlmVersion(size & 1 ? 2 : 1);
  if (o.impl->GenType3(in, type3)) {
    if (!o.impl->ParseType3(type3, xml) || !o.impl->CompareType3(type3, type3)) __builtin_trap();
  }
  return 0;
}
