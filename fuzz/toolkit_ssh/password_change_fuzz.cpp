// The "|old|new|" form over random text: a split gives two non-empty
// halves no longer than the text, and a text not framed by bars never
// splits.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/char_builder.h"
#include "toolkit/ssh/ssh_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  CharBuilder password, oldPart, newPart;
  password.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));
  const bool split = SshTransport::splitPasswordChange(password, oldPart, newPart);
  if (!split) {
    if (oldPart.getSize() || newPart.getSize()) std::abort();
    return 0;
  }
  // The text as kept (the builder may hold fewer bytes than were given).
  const char* text = password.getString();
  const std::uint32_t n = password.getSize();
  if (n <= 4 || text[0] != '|' || text[n - 1] != '|') std::abort();
  if (!oldPart.getSize() || !newPart.getSize() || oldPart.getSize() + newPart.getSize() + 3 > n) std::abort();
  return 0;
}
