/*
 * Implements the chacha20-poly1305 packet cipher of SSH with two ChaCha20 contexts, one for the
 * packet length and one for the payload. To send, chachaCryptLength sets both nonces, chachaXor
 * encrypts the payload with the main context, and polyTag appends the tag. To receive, the length
 * is decrypted first, then polyVerify checks the still encrypted bytes, and only then is the
 * payload to be decrypted. Both tag functions reset the main context and leave it at block 1,
 * where the payload keystream starts.
 */
#include "toolkit/ssh/ssh_chachapoly.h"

#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/byte_order.h"
#include "toolkit/crypto/chacha20.h"

using crypto_bytes::load32le;

namespace {

void advanceCounter(SshChaChaContext& ctx) {
  // Words 12 and 13 form one 64-bit block counter, low word first; a wrap of the low word carries.
  if (++ctx.state[12] == 0) ++ctx.state[13];
}

// The nonce of a packet: the sequence number as a 64-bit big-endian value.
void packetNonce(std::uint32_t sequenceNumber, std::uint8_t nonce[8]) {
  crypto_bytes::store32be(nonce, 0);
  crypto_bytes::store32be(nonce + 4, sequenceNumber);
}

// Poly1305 input: the first four bytes are the sequence number (staged
// into the nonce, which then sets the main context and gives the key from
// its block 0); the rest goes to the authenticator.
void polyAbsorb(SshChaChaPoly& s, const std::uint8_t* p, std::uint32_t n) {
  while (n && s.absorbed < 4) {
    s.nonceStaging[4 + s.absorbed++] = *p++;
    --n;
  }
  // Runs once per packet, as absorbed goes on to 5. Block 0 of the main keystream supplies the
  // one-time Poly1305 key, and the counter then stands at 1 for the payload.
  if (s.absorbed == 4) {
    chachaSetNonce(s.main, s.nonceStaging);
    chachaBlock(s.main);
    s.poly.init(s.main.block);
    secureZero(s.main.block, sizeof s.main.block);
    // Drops the rest of block 0. With the position left at 0, chachaXor would use the zeroed block
    // as keystream and leave up to 64 bytes unchanged.
    s.main.position = 64;
    s.absorbed = 5;
  }
  if (n) s.poly.update(p, n);
}

void polyStart(SshChaChaPoly& s, std::uint32_t sequenceNumber) {
  s.absorbed = 0;
  std::uint8_t seq[4];
  crypto_bytes::store32be(seq, sequenceNumber);
  crypto_bytes::store32be(s.nonceStaging, 0);
  polyAbsorb(s, seq, 4);
}

}  // namespace

SshChaChaPoly::~SshChaChaPoly() { wipe(); }

void SshChaChaPoly::wipe() {
  secureZero(&header, sizeof header);
  secureZero(&main, sizeof main);
  // Zeroing set the positions to 0, which would mean 64 unused keystream bytes; 64 means none.
  header.position = main.position = 64;
  absorbed = 0;
  secureZero(nonceStaging, sizeof nonceStaging);
}

void chachaSetKey(SshChaChaContext& ctx, const std::uint8_t key[32]) {
  static const std::uint8_t kSigma[] = "expand 32-byte k";
  for (int i = 0; i < 4; ++i) ctx.state[i] = load32le(kSigma + 4 * i);
  for (int i = 0; i < 8; ++i) ctx.state[4 + i] = load32le(key + 4 * i);
  // Counter and nonce words are not touched, so chachaSetNonce must follow before any keystream is
  // drawn.
  ctx.position = 64;
}

void chachaSetNonce(SshChaChaContext& ctx, const std::uint8_t nonce[8]) {
  ctx.state[12] = 0;
  ctx.state[13] = 0;
  ctx.state[14] = load32le(nonce);
  ctx.state[15] = load32le(nonce + 4);
  ctx.position = 64;
}

void chachaBlock(SshChaChaContext& ctx) {
  chacha20Block(ctx.state, ctx.block);
  advanceCounter(ctx);
  ctx.position = 0;
}

void chachaXor(SshChaChaContext& ctx, std::uint8_t* bytes, std::uint32_t n) {
  while (n && ctx.position < 64) {
    *bytes++ ^= ctx.block[ctx.position++];
    --n;
  }
  // Whole blocks straight from the state (the vector code where there is
  // one); a last partial block keeps its keystream for the next call.
  const std::uint32_t whole = n / 64 * 64;
  // For 150 bytes with no keystream left over, 128 go through here and 22 below. The tail
  // continues from ctx.state, so this call has to leave the counter past the whole blocks.
  if (whole) {
    chacha20XorKeystream(ctx.state, bytes, bytes, whole);
    bytes += whole;
    n -= whole;
  }
  if (n) {
    chachaBlock(ctx);
    for (; ctx.position < n; ++ctx.position) bytes[ctx.position] ^= ctx.block[ctx.position];
  }
}

void chachaPolySetKey(SshChaChaPoly& state, const std::uint8_t key[64]) {
  state.wipe();
  chachaSetKey(state.main, key);
  chachaSetKey(state.header, key + 32);
}

void chachaCryptLength(SshChaChaPoly& state, std::uint8_t length[4], std::uint32_t sequenceNumber) {
  std::uint8_t nonce[8];
  packetNonce(sequenceNumber, nonce);
  chachaSetNonce(state.header, nonce);
  chachaSetNonce(state.main, nonce);
  // Skips block 0, which is kept for the Poly1305 key.
  state.main.state[12] = 1;
  chachaXor(state.header, length, 4);
  secureZero(state.header.block, sizeof state.header.block);
  state.header.position = 64;
}

void polyTag(SshChaChaPoly& state, std::uint8_t* bytes, std::uint32_t n, std::uint32_t sequenceNumber) {
  polyStart(state, sequenceNumber);
  polyAbsorb(state, bytes, n);
  // The 16-byte tag goes right behind the data, so the buffer needs n + 16 bytes.
  state.poly.final(bytes + n);
}

bool polyVerify(SshChaChaPoly& state, const std::uint8_t encryptedLength[4], const std::uint8_t* ciphertext,
                std::uint32_t n, std::uint32_t sequenceNumber) {
  polyStart(state, sequenceNumber);
  polyAbsorb(state, encryptedLength, 4);
  polyAbsorb(state, ciphertext, n);
  std::uint8_t tag[16];
  state.poly.final(tag);
  // The received tag is read from the 16 bytes after the ciphertext; n does not count them.
  const bool ok = sshEqualConstantTime(tag, ciphertext + n, 16);
  secureZero(tag, sizeof tag);
  return ok;
}

bool sshEqualConstantTime(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
  std::uint8_t diff = 0;
  // Differences are gathered without an early exit, so the time does not tell where the first
  // unequal byte is. With n = 0 the result is true.
  for (std::uint32_t i = 0; i < n; ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}
