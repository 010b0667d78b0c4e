#pragma once
// chacha20-poly1305@openssh.com, the packet protection of one direction.
//
// Two ChaCha20 contexts of the variant with a 64-bit nonce and a 64-bit
// block counter (words 12-13 the counter, low word first; words 14-15 the
// nonce), 20 rounds. The header context, keyed with bytes 32..63 of the
// 64-byte key, encrypts the 4-byte packet_length; the main context, keyed
// with bytes 0..31, gives the Poly1305 key (block 0) and encrypts the rest
// of the packet (blocks 1 onward). The nonce of packet n is n as a 64-bit
// big-endian number. The tag covers the encrypted length and the
// encrypted rest.
#include <cstdint>

#include "toolkit/crypto/poly1305.h"

struct SshChaChaContext {
  // Words 0-3 "expand 32-byte k", 4-11 the key, 12-13 the counter, 14-15
  // the nonce.
  std::uint32_t state[16] = {};
  // Keystream bytes of block used; 64: used up.
  std::uint32_t position = 64;
  std::uint8_t block[64] = {};
};

class SshChaChaPoly {
 public:
  SshChaChaPoly() = default;
  SshChaChaPoly(const SshChaChaPoly&) = delete;
  SshChaChaPoly& operator=(const SshChaChaPoly&) = delete;
  ~SshChaChaPoly();

  // Keys and keystream overwritten (the authenticator holds no key between
  // packets: every tag ends with its final).
  void wipe();

  SshChaChaContext header;
  SshChaChaContext main;
  // Sequence-number bytes taken into the nonce staging (0 to 4; 5 once the
  // Poly1305 key is set).
  std::uint32_t absorbed = 0;
  std::uint8_t nonceStaging[8] = {};
  Poly1305 poly;
};

// Words 0-3 the constant, 4-11 the key; counter and nonce left alone.
void chachaSetKey(SshChaChaContext& ctx, const std::uint8_t key[32]);
// Words 14-15 from the 8 bytes (little-endian words), counter 0, keystream
// used up.
void chachaSetNonce(SshChaChaContext& ctx, const std::uint8_t nonce[8]);
// The next keystream block into ctx.block, the counter advanced.
void chachaBlock(SshChaChaContext& ctx);
// XORs the bytes in place with the keystream from the position on.
void chachaXor(SshChaChaContext& ctx, std::uint8_t* bytes, std::uint32_t n);

// Keys both contexts from the 64-byte key (main 0..31, header 32..63).
void chachaPolySetKey(SshChaChaPoly& state, const std::uint8_t key[64]);
// Both contexts set to the packet's nonce, the main one to block 1, and the
// 4 length bytes XORed with the header context's block 0.
void chachaCryptLength(SshChaChaPoly& state, std::uint8_t length[4], std::uint32_t sequenceNumber);
// The tag over the n bytes (encrypted length and encrypted rest), written
// to bytes + n. Leaves the main context at block 1.
void polyTag(SshChaChaPoly& state, std::uint8_t* bytes, std::uint32_t n, std::uint32_t sequenceNumber);
// Whether the 16 bytes after the ciphertext are the tag over the encrypted
// length and the n bytes of ciphertext; compared in constant time. Leaves
// the main context at block 1.
bool polyVerify(SshChaChaPoly& state, const std::uint8_t encryptedLength[4], const std::uint8_t* ciphertext,
                std::uint32_t n, std::uint32_t sequenceNumber);

// Whether the n bytes are equal, in time that depends on n only.
bool sshEqualConstantTime(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n);
