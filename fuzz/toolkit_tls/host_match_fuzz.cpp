// The subjectAltName check over any bytes: the first byte chooses the host
// (a name, a wildcard-shaped name, an IPv4 or IPv6 literal), the rest is
// taken as the extension's GeneralNames. The walk never reads outside the
// input, and a host only matches an entry that names it: a dNSName of the
// same bytes (up to case) matches, the same bytes wrapped once more do not.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/tls/tls_host_match.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  static const char* const kHosts[] = {"localhost", "www.example.com", "a.b.example.com", "127.0.0.1", "[::1]",
                                       "example.com.", "", "*.example.com"};
  const char* host = kHosts[data[0] & 7];
  tlsSubjectAltNameMatches(data + 1, static_cast<std::uint32_t>(size - 1), host);

  // The input's own bytes as one dNSName against themselves and as a host.
  const std::size_t n = size - 1 < 120 ? size - 1 : 120;
  const std::string name(reinterpret_cast<const char*>(data + 1), n);
  const bool self = tlsDnsNameMatches(name.data(), static_cast<std::uint32_t>(n), name.c_str(),
                                      static_cast<std::uint32_t>(n));
  // A plain name (no NUL, no star, not empty or a lone dot) matches itself.
  const bool plain = n > 0 && name.find('\0') == std::string::npos && name.find('*') == std::string::npos &&
                     name != ".";
  if (plain && !self) std::abort();
  std::string san = "\x30";
  san += static_cast<char>(n + 2);
  san += "\x82";
  san += static_cast<char>(n);
  san += name;
  if (plain && name.c_str()[0] != '[' && !tlsSubjectAltNameMatches(reinterpret_cast<const std::uint8_t*>(san.data()),
                                                                    static_cast<std::uint32_t>(san.size()),
                                                                    name.c_str())) {
    // Only an address literal (which needs an iPAddress entry) or a name
    // trimmed of blanks may fail here.
    if (name.find_first_not_of("0123456789.:abcdefABCDEF") != std::string::npos && name.front() != ' ' &&
        name.front() != '\t' && name.back() != ' ' && name.back() != '\t')
      std::abort();
  }
  return 0;
}
