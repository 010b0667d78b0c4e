// The texts the TLS settings take from their callers: the cipher list, the
// protocol policy and the client address. The kept RSA size is one of the
// sizes a list can name and never below the floor, the policy text reads
// back as its own code, and a cleaned address holds no "/".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/multi_string.h"
#include "toolkit/net/socket_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  MultiString in;
  in.setUtf8(text.c_str());
  TlsSettings s;
  s.put_AllowedCiphers(in);
  if (s.minRsaKeySize != 1024 && s.minRsaKeySize != 2048) std::abort();
  s.put_SslProtocol(in);
  MultiString name;
  s.get_SslProtocol(name);
  const std::int32_t code = s.sslProtocol;
  s.put_SslProtocol(name);
  if (s.sslProtocol != code) std::abort();
  s.put_ClientIpAddress(in);
  if (s.bindIpAddress.containsChar('/')) std::abort();
  return 0;
}
