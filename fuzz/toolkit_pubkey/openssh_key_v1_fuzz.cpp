// The openssh-key-v1 loader on arbitrary bytes, with and without a
// password: whatever loads is a private key whose public half writes and
// reads back; a failure leaves the container empty. The bcrypt round
// count is capped here (the loader allows 10,000, seconds per input),
// so the fuzzer spends its time on the parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/ssh_wire.h"

namespace {

// The bcrypt rounds of the header, or 0 when it does not parse that far.
std::uint32_t bcryptRounds(const ByteBuffer& in) {
  NullLog log;
  std::uint32_t pos = 15, rounds = 0, optPos = 0;
  CharBuilder cipher, kdf;
  ByteBuffer options, salt;
  if (!SshWire::readString(in, pos, cipher, log) || !SshWire::readString(in, pos, kdf, log) ||
      !SshWire::readBinaryString(in, pos, options, log) || !SshWire::readBinaryString(options, optPos, salt, log) ||
      !SshWire::readUint32(options, optPos, rounds))
    return 0;
  return rounds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  NullLog log;
  ByteBuffer in;
  // The key files' own start, so the fuzzer need not find it.
  in.append("openssh-key-v1", 15);
  in.append(data + 1, std::uint32_t(size - 1));
  const char* password = (data[0] & 1) && bcryptRounds(in) <= 4 ? "pw" : nullptr;
  AsymKey key;
  if (!key.loadOpenSshKeyV1(in, password, log)) {
    if (!key.isEmpty()) std::abort();
    return 0;
  }
  if (!key.isPrivateKey()) std::abort();
  ByteBuffer der;
  AsymKey again;
  if (!key.toPubKeyDer(false, der, log) || !again.loadAnyDer(der, log)) std::abort();
  return 0;
}
