// qvvcapi.dll stand-in: the host product's digest library.
#include <cstring>

#include "companions/companion_api.h"
#include "companions/md5.h"

// `digest` needs room for 33 bytes, as the copy includes the NUL. Null data or a negative length
// gives an empty string.
extern "C" __attribute__((visibility("default"))) void GetBufferMD5(const char* data, char* digest, int length) {
  if (!digest) return;
  if (!data || length < 0) {
    digest[0] = '\0';
    return;
  }
  const std::string hex = companions::Md5Hex(data, static_cast<std::size_t>(length));
  std::memcpy(digest, hex.c_str(), hex.size() + 1);
}
