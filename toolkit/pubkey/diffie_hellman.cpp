// The secret exponentiations run through the fixed-window Montgomery
// exponentiation of the RSA code, whose work depends only on the size of p.
#include "toolkit/pubkey/diffie_hellman.h"

#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/pubkey/rsa_math.h"

namespace {

// Made by toolkit/pubkey/tools/gen_modp_primes.py.
const char* const kGroup2 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
// Eight rows of 64 hex digits make 2048 bits.
const char* const kGroup14 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF05"
    "98DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB"
    "9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF695581718"
    "3995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF";

}  // namespace

DiffieHellman::DiffieHellman() = default;
DiffieHellman::~DiffieHellman() = default;

// Any secret and values of the former group are dropped first, even when the number is unknown; p
// and g stay as they were in that case. mp_set returns nothing, so the comma expression supplies
// the true.
bool DiffieHellman::setGroup(int group) {
  const char* hex = group == 2 ? kGroup2 : group == 14 ? kGroup14 : nullptr;
  m_haveX = false;
  m_x.clear();
  m_e.clear();
  m_K.clear();
  if (!hex) return false;
  return mp_read_radix(&m_p.value(), hex, 16) == MP_OKAY && (mp_set(&m_g.value(), 2), true);
}

// The size limit is tested first, before any other arithmetic on a number that a peer may have
// chosen.
bool DiffieHellman::checkGroup(LogSink& log) const {
  const int bits = m_p.bitCount();
  if (bits > kMaxPrimeBits) {
    log.logError("Diffie-Hellman prime is too large.");
    log.logDataInt("pBits", bits);
    return false;
  }
  // The fixed-window exponentiation is a Montgomery one and needs an odd modulus. At p = 5 the
  // range 1 < v < 4 still holds 2 and 3, while p = 3 would leave it empty.
  if (mp_cmp_d(&m_p.value(), 5) == MP_LT || !mp_isodd(&m_p.value())) {
    log.logError("Diffie-Hellman prime is even or too small.");
    log.logDataInt("pBits", bits);
    return false;
  }
  if (!inRange(m_g.value())) {
    log.logError("Diffie-Hellman generator is out of range.");
    return false;
  }
  return true;
}

// Shared by the generator, our secret and the peer's value. As bases, 0 and 1 give only themselves
// and p - 1 gives only 1 or p - 1, so such a shared value would be known without x. A failed
// allocation reads as out of range.
bool DiffieHellman::inRange(const mp_int& v) const {
  mp_int pMinus1;
  if (mp_init(&pMinus1) != MP_OKAY) return false;
  const bool ok = mp_sub_d(&m_p.value(), 1, &pMinus1) == MP_OKAY && mp_cmp_d(&v, 1) == MP_GT &&
                  mp_cmp(&v, &pMinus1) == MP_LT;
  mp_clear(&pMinus1);
  return ok;
}

bool DiffieHellman::setPG(const WordBignum& p, const WordBignum& g, LogSink& log) {
  LogContextGuard context(&log, "setPG");
  m_haveX = false;
  m_x.clear();
  m_e.clear();
  m_K.clear();
  if (!p.ok() || !g.ok() || !m_p.copyFrom(p) || !m_g.copyFrom(g)) return false;
  if (checkGroup(log)) return true;
  // With p cleared, a later create_E stops at its test for a missing group.
  m_p.clear();
  m_g.clear();
  return false;
}

bool DiffieHellman::setPGBytes(const ByteBuffer& p, const ByteBuffer& g, LogSink& log) {
  WordBignum pn, gn;
  // A failed conversion returns before setPG, so the group and secret in place are untouched.
  if (!pn.fromBigEndianBytes(p.getData(), p.getSize()) || !gn.fromBigEndianBytes(g.getData(), g.getSize())) return false;
  return setPG(pn, gn, log);
}

bool DiffieHellman::create_E(int bits, LogSink& log) {
  LogContextGuard context(&log, "create_E");
  // computeK trusts this flag alone, so it drops before anything can fail and rises only once both
  // x and e are in place.
  m_haveX = false;
  m_e.clear();
  m_K.clear();
  if (m_p.isZero()) {
    log.logError("No Diffie-Hellman group.");
    return false;
  }
  if (bits > m_p.bitCount()) bits = m_p.bitCount();
  // One bit could only give 0 or 1, which are never in range, and each attempt would be wasted.
  // Two bits can give 2 or 3, both valid from p = 5 on.
  if (bits < 2) bits = 2;
  const std::uint32_t n = std::uint32_t(bits + 7) / 8;
  ByteBuffer draw;
  draw.setSecure(true);
  if (!draw.ensureCapacity(n)) return false;
  for (int attempt = 0; attempt < 1001; ++attempt) {
    draw.secureClear();
    if (!R250::randomBytes(n, draw) || draw.getSize() != n) {
      log.logError("Failed to generate random bytes.");
      return false;
    }
    // Masking the top byte to `bits` bits keeps every value equally likely;
    // values outside the range are drawn again, never folded in.
    draw.getData()[0] &= std::uint8_t(0xff >> (8 * n - std::uint32_t(bits)));
    if (!m_x.fromBigEndianBytes(draw.getData(), n)) return false;
    // When bits equals the size of p, a draw can be p or more. For p = 5 and three bits, only 2
    // and 3 of the values 0 to 7 pass.
    if (!inRange(m_x.value())) continue;
    if (!RsaMath::fixedWindowExptmod(m_g.value(), m_x.value(), m_p.value(), m_e.value())) break;
    m_haveX = true;
    return true;
  }
  m_x.clear();
  m_e.clear();
  log.logError("Failed to find a Diffie-Hellman secret.");
  return false;
}

bool DiffieHellman::computeK(const WordBignum& f, LogSink& log) {
  LogContextGuard context(&log, "computeK");
  // The former result goes first, so a refused f cannot leave an older K to be taken for the new
  // one. x is kept, and further calls with other f values work.
  m_K.clear();
  if (!m_haveX) {
    log.logError("No Diffie-Hellman secret.");
    return false;
  }
  if (!f.ok() || !inRange(f.value())) {
    log.logError("Peer's Diffie-Hellman value is out of range.");
    return false;
  }
  if (RsaMath::fixedWindowExptmod(f.value(), m_x.value(), m_p.value(), m_K.value())) return true;
  m_K.clear();
  return false;
}

// Stops at the first failure, so p or g may already have been appended when it returns false.
bool DiffieHellman::getPGEBytes(ByteBuffer& p, ByteBuffer& g, ByteBuffer& e) const {
  return m_p.toBigEndianBytes(p) && m_g.toBigEndianBytes(g) && m_e.toBigEndianBytes(e);
}
