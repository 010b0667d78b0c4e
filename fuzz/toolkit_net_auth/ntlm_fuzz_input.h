#pragma once
// The fuzz input as the message text a peer would send: base64 of the bytes.
#include <cstddef>
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/auth/ntlm_impl.h"

namespace ntlm_fuzz {

inline void messageText(const std::uint8_t* data, std::size_t size, MultiString& out) {
  CharBuilder text;
  ByteBuffer::encodeBytes("base64", data, static_cast<std::uint32_t>(size), text);
  out.setUtf8Sb(text);
}

// A parse that fails leaves the XML empty; one that succeeds writes the
// rendering's root.
inline void checkXml(bool ok, MultiString& xml, const char* root) {
  if (!ok && !xml.isEmpty()) __builtin_trap();
  if (ok && !xml.contains(root)) __builtin_trap();
}

class Holder {
 public:
  Holder() : impl(NtlmImpl::create()) {}
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() { ImplBase::releaseChecked(impl); }
  NtlmImpl* impl;
};

}  // namespace ntlm_fuzz
