#pragma once
// Shared pieces of the NTLM tests: hex and base64 in one line, an object
// held for a test, the text of its log, and a clock that stands still.
#include <cstdint>
#include <string>

#include "platform/kernel32/win_time.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/auth/ntlm_impl.h"

namespace ntlm_test {

inline ByteBuffer unhex(const std::string& hex) {
  ByteBuffer b;
  b.appendEncoded(hex.c_str(), "hex");
  return b;
}

inline std::string hexOf(const ByteBuffer& b) {
  CharBuilder s;
  b.toHex(s);
  std::string out = s.getString();
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline std::string b64(const ByteBuffer& b) {
  CharBuilder s;
  b.encode("base64", s);
  return s.getString();
}

inline ByteBuffer unb64(MultiString& text) {
  ByteBuffer b;
  b.appendEncoded(text.getUtf8(), "base64");
  return b;
}

inline std::uint32_t u16At(const ByteBuffer& b, std::uint32_t at) { return b.byteAt(at) | (b.byteAt(at + 1) << 8); }
inline std::uint32_t u32At(const ByteBuffer& b, std::uint32_t at) { return u16At(b, at) | (u16At(b, at + 2) << 16); }

// The bytes a security buffer at `at` points to.
inline ByteBuffer field(const ByteBuffer& msg, std::uint32_t at) {
  ByteBuffer out;
  out.append(msg.getData() + u32At(msg, at + 4), u16At(msg, at));
  return out;
}

// The object with its first reference, released at the end of the test.
class Ntlm {
 public:
  Ntlm() : m_impl(NtlmImpl::create()) {}
  Ntlm(const Ntlm&) = delete;
  Ntlm& operator=(const Ntlm&) = delete;
  ~Ntlm() { ImplBase::releaseChecked(m_impl); }
  NtlmImpl* operator->() const { return m_impl; }
  NtlmImpl& operator*() const { return *m_impl; }

 private:
  NtlmImpl* m_impl;
};

inline void set(NtlmImpl& o, void (NtlmImpl::*setter)(MultiString&), const char* utf8) {
  MultiString s(utf8);
  (o.*setter)(s);
}

inline std::string logText(NtlmImpl& o) {
  CharBuilder s;
  o.getLog().getText(s);
  return s.getString();
}

// The system time stands still at the given file time.
class FrozenClock {
 public:
  explicit FrozenClock(std::uint64_t fileTime) { win::SetTestClock(win::MakeFileTime(fileTime), 0); }
  FrozenClock(const FrozenClock&) = delete;
  FrozenClock& operator=(const FrozenClock&) = delete;
  ~FrozenClock() { win::ClearTestClock(); }
};

}  // namespace ntlm_test
