#include "platform/secur32/win_spnego.h"

namespace spnego {

namespace {

// 1.3.6.1.5.5.2, the SPNEGO mechanism itself.
const std::string kSpnegoMech("\x2b\x06\x01\x05\x05\x02", 6);

std::string der(std::uint8_t tag, const std::string& contents) {
  std::string out(1, static_cast<char>(tag));
  const std::size_t n = contents.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    for (std::size_t v = n; v > 0; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xFF));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  return out + contents;
}

// One element read from [at, end): its tag and contents.
struct Reader {
  const std::uint8_t* at;
  const std::uint8_t* end;

  bool next(std::uint8_t& tag, Reader& contents) {
    if (end - at < 2) return false;
    tag = *at++;
    std::size_t n = *at++;
    if (n & 0x80) {
      const std::size_t count = n & 0x7F;
      // No indefinite form; four length bytes are far beyond any token.
      if (count == 0 || count > 4 || static_cast<std::size_t>(end - at) < count) return false;
      n = 0;
      for (std::size_t i = 0; i < count; ++i) n = (n << 8) | *at++;
    }
    if (static_cast<std::size_t>(end - at) < n) return false;
    contents = Reader{at, at + n};
    at += n;
    return true;
  }
  bool empty() const { return at == end; }
  std::string text() const { return std::string(reinterpret_cast<const char*>(at), static_cast<std::size_t>(end - at)); }
};

bool readTyped(Reader& outer, std::uint8_t wanted, std::string& out) {
  std::uint8_t tag = 0;
  Reader inner{};
  if (!outer.next(tag, inner) || tag != wanted || !outer.empty()) return false;
  out = inner.text();
  return true;
}

}  // namespace

std::string initToken(const std::string& mechToken) {
  const std::string mechTypes = der(0xA0, der(0x30, der(0x06, kNtlmMech)));
  const std::string init = der(0x30, mechTypes + der(0xA2, der(0x04, mechToken)));
  return der(0x60, der(0x06, kSpnegoMech) + der(0xA0, init));
}

std::string responseToken(const std::string& mechToken) { return der(0xA1, der(0x30, der(0xA2, der(0x04, mechToken)))); }

bool readResponse(const std::uint8_t* bytes, std::size_t n, Response& out) {
  out = Response{};
  if (!bytes) return false;
  Reader all{bytes, bytes + n};
  std::uint8_t tag = 0;
  Reader choice{}, seq{};
  if (!all.next(tag, choice) || tag != 0xA1 || !all.empty()) return false;
  if (!choice.next(tag, seq) || tag != 0x30 || !choice.empty()) return false;
  int lastField = -1;
  while (!seq.empty()) {
    Reader field{};
    if (!seq.next(tag, field)) return false;
    const int number = tag - 0xA0;
    // Context tags [0] to [3], each once, in order.
    if (number < 0 || number > 3 || number <= lastField) return false;
    lastField = number;
    std::string value;
    switch (number) {
      case 0:
        if (!readTyped(field, 0x0A, value) || value.size() != 1) return false;
        out.negState = static_cast<std::uint8_t>(value[0]);
        if (out.negState > kRequestMic) return false;
        break;
      case 1:
        if (!readTyped(field, 0x06, out.supportedMech) || out.supportedMech.empty()) return false;
        break;
      case 2:
        if (!readTyped(field, 0x04, out.token)) return false;
        out.hasToken = true;
        break;
      default:
        if (!readTyped(field, 0x04, out.mic)) return false;
        out.hasMic = true;
        break;
    }
  }
  return true;
}

}  // namespace spnego
