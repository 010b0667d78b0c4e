// The SSH wire readers on arbitrary bytes, driven by the first byte as a
// program of reads: a reader must stay inside the input, leave the position
// unmoved when it fails, and an mpint it reads must write back to the same
// number. The Ed25519 verifier and X25519 get the same bytes as key,
// signed message and peer value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pubkey/ed25519.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/pubkey/word_bignum.h"
#include "toolkit/pubkey/x25519.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  NullLog log;
  ByteBuffer in;
  in.append(data + 1, std::uint32_t(size - 1));
  std::uint32_t pos = 0;
  std::uint8_t program = data[0];
  for (int step = 0; step < 64 && pos < in.getSize(); ++step) {
    const std::uint32_t before = pos;
    bool ok = false;
    switch ((program >> ((step % 4) * 2)) & 3) {
      case 0: {
        CharBuilder s;
        ok = SshWire::readString(in, pos, s, log);
        if (ok && s.getSize() > SshWire::kMaxStringLength) std::abort();
        break;
      }
      case 1: {
        ByteBuffer b;
        ok = SshWire::readBinaryString(in, pos, b, log);
        if (ok && b.getSize() != pos - before - 4) std::abort();
        break;
      }
      case 2: {
        WordBignum n, back;
        ok = SshWire::readMpint(in, pos, n, log);
        if (ok) {
          ByteBuffer wire;
          std::uint32_t p = 0;
          if (!SshWire::appendMpint(n, wire) || !SshWire::readMpint(wire, p, back, log) ||
              mp_cmp(&n.value(), &back.value()) != MP_EQ)
            std::abort();
        }
        break;
      }
      default: {
        MultiString ms;
        ok = SshWire::readStringMs(in, pos, ms, log);
        break;
      }
    }
    if (pos > in.getSize() || (!ok && pos != before)) std::abort();
    if (!ok) ++pos;
    if (step % 4 == 3) program = std::uint8_t(program * 37 + 11);
  }

  if (size >= 33 + 64) {
    std::vector<std::uint8_t> out(size);
    std::size_t n = 0;
    const bool valid = ed25519Verify(out.data(), &n, data + 33, size - 33, data + 1);
    if (n != (valid ? size - 33 - 64 : 0)) std::abort();
  }
  if (size >= 65) {
    std::uint8_t shared[32];
    if (!x25519SharedSecret(data + 1, data + 33, shared))
      for (std::uint8_t c : shared)
        if (c) std::abort();
  }
  return 0;
}
