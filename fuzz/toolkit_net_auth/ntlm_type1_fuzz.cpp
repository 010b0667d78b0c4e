// parseType1 on arbitrary bytes, through ParseType1 and the challenge that
// GenType2 builds in answer; a built challenge parses back.
#include "fuzz/toolkit_net_auth/ntlm_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  ntlm_fuzz::Holder o;
  MultiString in, xml, type2;
  ntlm_fuzz::messageText(data, size, in);
  ntlm_fuzz::checkXml(o.impl->ParseType1(in, xml), xml, "<ntmlType1>");
  MultiString target("T"), name("N");
  o.impl->setTargetName(target);
  o.impl->setNetBiosComputerName(name);
  o.impl->setNetBiosDomainName(name);
  if (o.impl->GenType2(in, type2) && !o.impl->ParseType2(type2, xml)) __builtin_trap();
  return 0;
}
