/*
 * Decides whether two key containers hold the same public key, comparing public numbers only, so a
 * private key matches its own public half. Empty containers and differing kinds are refused first;
 * the pointer that is set on both sides then picks the comparison.
 */
#include <cstring>

#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/ed25519_key.h"
#include "toolkit/pubkey/rsa_key.h"

namespace {

bool same(const WordBignum& a, const WordBignum& b) { return mp_cmp(&a.value(), &b.value()) == MP_EQ; }

}  // namespace

bool AsymKey::samePublicKey(const AsymKey& other) const {
  if (isEmpty() || other.m_kind != m_kind) return false;
  if (m_rsa && other.m_rsa)
    return same(m_rsa->modulus, other.m_rsa->modulus) && same(m_rsa->publicExponent, other.m_rsa->publicExponent);
  if (m_dsa && other.m_dsa)
    return same(m_dsa->p, other.m_dsa->p) && same(m_dsa->q, other.m_dsa->q) && same(m_dsa->g, other.m_dsa->g) &&
           same(m_dsa->y, other.m_dsa->y);
  if (m_ecc && other.m_ecc) {
    // The length comes from this key's curve alone, so sameAs has to stay ahead of the memcmp
    // calls: only equal curves make it right for both points.
    const EccCurve& curve = m_ecc->curve();
    const std::size_t len = std::size_t(curve.byteLen());
    return curve.sameAs(other.m_ecc->curve()) && !std::memcmp(m_ecc->point().x, other.m_ecc->point().x, len) &&
           !std::memcmp(m_ecc->point().y, other.m_ecc->point().y, len);
  }
  if (m_ed25519 && other.m_ed25519)
    return m_ed25519->hasPublic() && other.m_ed25519->hasPublic() &&
           !std::memcmp(m_ed25519->publicKey(), other.m_ed25519->publicKey(), 32);
  return false;
}
