#pragma once
// Poly1305 (RFC 8439 section 2.5), the one-time authenticator, with 26-bit
// limbs.
#include <cstddef>
#include <cstdint>

class Poly1305 {
 public:
  Poly1305() = default;
  virtual ~Poly1305();

  // False for a null key.
  bool init(const std::uint8_t key[32]);
  bool update(const void* data, std::size_t n);
  // Writes the tag and wipes the key; init must run before the next use.
  bool final(std::uint8_t out[16]);

 private:
  void blocks(const std::uint8_t* p, std::size_t count, std::uint32_t hibit);

  std::uint8_t m_key[32] = {};
  std::uint32_t m_h[5] = {};
  std::uint32_t m_r[5] = {};
  std::uint32_t m_s5[4] = {};
  std::uint8_t m_buffer[16] = {};
  std::uint32_t m_used = 0;
};

// The tag of a whole message; false for a null key or output.
bool poly1305Mac(const std::uint8_t key[32], const void* data, std::size_t n, std::uint8_t out[16]);
