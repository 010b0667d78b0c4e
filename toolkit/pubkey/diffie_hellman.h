#pragma once
// Finite-field Diffie-Hellman: a group (p, g), our secret x and public value
// e = g^x mod p, and the shared value K = f^x mod p of a peer's f.
#include <cstdint>

#include "toolkit/pubkey/word_bignum.h"

class ByteBuffer;
class LogSink;

class DiffieHellman {
 public:
  // The largest prime accepted from a peer, in bits.
  static constexpr int kMaxPrimeBits = 8192;

  DiffieHellman();
  ~DiffieHellman();
  DiffieHellman(const DiffieHellman&) = delete;
  DiffieHellman& operator=(const DiffieHellman&) = delete;

  // 2: the 1024-bit Oakley group 2; 14: the 2048-bit MODP group 14; both
  // with generator 2. Any other number fails.
  bool setGroup(int group);
  // A group given by a peer. Refused before any exponentiation: an even p,
  // a p over kMaxPrimeBits bits or below 5, and a g outside 1 < g < p - 1.
  bool setPG(const WordBignum& p, const WordBignum& g, LogSink& log);
  bool setPGBytes(const ByteBuffer& p, const ByteBuffer& g, LogSink& log);
  // Draws x of at most `bits` bits (no more than p has) uniformly by
  // rejection until 1 < x < p - 1, at most 1001 draws, and computes e.
  bool create_E(int bits, LogSink& log);
  // K = f^x mod p; refuses f outside 1 < f < p - 1.
  bool computeK(const WordBignum& f, LogSink& log);
  // p, g and e as minimal big-endian bytes, appended.
  bool getPGEBytes(ByteBuffer& p, ByteBuffer& g, ByteBuffer& e) const;

  const WordBignum& p() const { return m_p; }
  const WordBignum& g() const { return m_g; }
  const WordBignum& e() const { return m_e; }
  const WordBignum& K() const { return m_K; }

 private:
  bool checkGroup(LogSink& log) const;
  // 1 < v < p - 1.
  bool inRange(const mp_int& v) const;

  WordBignum m_p, m_g, m_x, m_e, m_K;
  bool m_haveX = false;
};
