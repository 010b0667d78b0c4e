// The PEM reader on arbitrary text: block scanning, DEK-Info decryption
// (a password is given when the text names DEK-Info), the private- and
// public-key blocks and the bare base64 fallback. Whatever loads writes
// back as PEM and reads back to the same public key; a failure leaves the
// container empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  NullLog log;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), std::uint32_t(size));
  // Encrypted openssh keys are left to their own target: their bcrypt
  // rounds would cost seconds per input.
  const bool dek = memmem(data, size, "DEK-Info", 8) != nullptr;
  AsymKey key;
  if (!key.loadPem(1, text, dek ? "pw" : nullptr, log)) {
    if (!key.isEmpty()) std::abort();
    return 0;
  }
  ByteBuffer spki, spkiAgain;
  CharBuilder pem;
  AsymKey again;
  if (!key.toPubKeyDer(false, spki, log) || !key.toKeyPem(true, pem, log) || !again.loadPem(0, pem, log) ||
      !again.toPubKeyDer(false, spkiAgain, log) || !spki.equals(spkiAgain) ||
      again.isPrivateKey() != key.isPrivateKey())
    std::abort();
  return 0;
}
