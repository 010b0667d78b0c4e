// The SHA-256 digest and the HMAC-SHA256 of a file.
//
//   hash_file FILE KEY
//
// FILE is a Windows path of the machine below $KEYSTONE_ROOT; KEY is the
// MAC key as text. Prints "sha256 <hex>" and "hmac-sha256 <hex>".
#include <cstdio>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/io/file_sys.h"

static void printHex(const char* label, const ByteBuffer& bytes) {
  CharBuilder hex;
  bytes.toHex(hex);
  std::printf("%s %s\n", label, hex.getString());
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: hash_file FILE KEY\n", stderr);
    return 2;
  }
  VexmoorLog log;
  // The digest reads the file in pieces, so its size does not matter.
  ByteBuffer digest;
  if (!FileSys::hashFile(HashId::kSha256, argv[1], digest, nullptr, &log)) {
    CharBuilder text;
    log.getText(text);
    std::fprintf(stderr, "%s\n", text.getString());
    return 1;
  }
  printHex("sha256", digest);

  // The MAC over the file's bytes in memory.
  ByteBuffer data, mac;
  if (!data.loadFile(argv[1], &log) ||
      !Hmac::computeToBuffer(data.getData(), data.getSize(), argv[2], std::strlen(argv[2]), HashId::kSha256, mac)) {
    std::fputs("the MAC could not be computed\n", stderr);
    return 1;
  }
  printHex("hmac-sha256", mac);
  return 0;
}
