// Both address parsers against inet_pton, but for their known differences;
// an address that parses is written back and must read the same.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/toolkit/net/address_text_differences.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/net/address_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The parsers take C strings and would stop at an inner NUL, while the std::string passed to
  // knownInetPtonDifference keeps the whole text.
  if (text.find('\0') != std::string::npos) return 0;
  std::uint8_t a4[4], a6[16], peer[16];
  const bool ok4 = parseIpv4Text(text.c_str(), a4);
  const bool ok6 = parseIpv6Text(text.c_str(), a6);
  if (!net_test::knownInetPtonDifference(text)) {
    if (ok4 != (inet_pton(AF_INET, text.c_str(), peer) == 1)) std::abort();
    if (ok4 && std::memcmp(a4, peer, 4) != 0) std::abort();
    // This call reuses peer, so the IPv4 bytes must be compared before it. inet_pton gives 1 only
    // for a valid address.
    if (ok6 != (inet_pton(AF_INET6, text.c_str(), peer) == 1)) std::abort();
    if (ok6 && std::memcmp(a6, peer, 16) != 0) std::abort();
  }
  std::uint8_t back[16];
  // The round trip also runs for texts exempt from the inet_pton comparison; IPv4 uses just the
  // first 4 bytes of back.
  if (ok4) {
    CharBuilder out;
    ipv4ToText(a4, out);
    if (!parseIpv4Text(out.getString(), back) || std::memcmp(back, a4, 4) != 0) std::abort();
  }
  if (ok6) {
    CharBuilder out;
    ipv6ToText(a6, out);
    if (!parseIpv6Text(out.getString(), back) || std::memcmp(back, a6, 16) != 0) std::abort();
  }
  return 0;
}
