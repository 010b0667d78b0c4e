/*
 * Decodes base64 text into bytes and encodes bytes again, and turns big-endian numbers into the
 * DER of a private key. Output of decodeBase64 can feed privateIntegersDer, while numberBytes
 * yields bytes that appendBase64 can write. The RSA consistency check stands apart and works on a
 * key already loaded. No state is shared, and failure is reported as false.
 */
#include "toolkit/pubkey/key_text_numbers.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/key_der.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/word_bignum.h"

namespace KeyText {

namespace {

int valueOf(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Counts the leading INTEGER 0, so privateIntegersDer takes at most eight numbers from its caller.
constexpr int kMaxNumbers = 9;

}  // namespace

bool decodeBase64(const char* text, std::uint32_t n, bool url, bool allowSpace, ByteBuffer& out) {
  out.clear();
  std::uint32_t bits = 0;
  int held = 0;
  int groups = 0;
  std::uint32_t i = 0;
  for (; i < n && text[i] != '='; ++i) {
    if (allowSpace && isSpace(text[i])) continue;
    const int v = valueOf(text[i], url);
    if (v < 0) return false;
    // Only the low held bits matter, at most 12, so older ones may fall off the top. "TW" gives 19
    // and 22, making 1238; 1238 >> 4 is 77, 'M', and 4 bits stay held.
    bits = (bits << 6) | std::uint32_t(v);
    held += 6;
    groups = (groups + 1) % 4;
    if (held >= 8) {
      held -= 8;
      if (!out.appendByte(std::uint8_t(bits >> held))) return false;
    }
  }
  // Only padding (and blanks) may follow; one character alone holds no byte.
  for (; i < n; ++i)
    if (text[i] != '=' && !(allowSpace && isSpace(text[i]))) return false;
  return groups != 1;
}

bool appendBase64(const std::uint8_t* bytes, std::uint32_t n, bool url, CharBuilder& out) {
  if (!url) return out.appendBase64(bytes, n);
  // The swaps act on a whole builder; done in out, they would also change text the caller had put
  // there before.
  CharBuilder text;
  text.setSecure(true);
  if (!text.appendBase64(bytes, n)) return false;
  text.replaceChar('+', '-');
  text.replaceChar('/', '_');
  text.removeChar('=');
  return out.appendSb(text);
}

bool numberBytes(const WordBignum& number, std::uint32_t minLength, ByteBuffer& out) {
  out.clear();
  if (mp_ubin_size(&number.value()) <= minLength) return number.toFixedBigEndianBytes(minLength, out);
  return number.toBigEndianBytes(out);
}

bool privateIntegersDer(const ByteBuffer* const* numbers, int count, ByteBuffer& out, LogSink& log) {
  out.setSecure(true);
  out.clear();
  if (count < 1 || count + 1 > kMaxNumbers) return false;
  WordBignum values[kMaxNumbers];
  const WordBignum* fields[kMaxNumbers];
  // values[0] is never assigned; its default value is written as the leading INTEGER 0.
  fields[0] = &values[0];
  for (int i = 0; i < count; ++i) {
    if (numbers[i]->getSize() > kMaxNumberBytes ||
        !values[i + 1].fromBigEndianBytes(numbers[i]->getData(), numbers[i]->getSize()))
      return false;
    fields[i + 1] = &values[i + 1];
  }
  return KeyDer::writeIntegers(fields, count + 1, true, out, log);
}

bool rsaPrivateAgrees(const RsaKey& key, LogSink& log) {
  if (!key.isPrivate() || key.p.isZero()) return true;
  // e * d = 1 and d = dp (mod p - 1), the same for q; q * qi = 1 (mod p).
  WordBignum p1, q1, t, u;
  mp_int& pm = p1.value();
  mp_int& qm = q1.value();
  bool ok = mp_sub_d(&key.p.value(), 1, &pm) == MP_OKAY && mp_sub_d(&key.q.value(), 1, &qm) == MP_OKAY;
  for (mp_int* m : {&pm, &qm}) {
    const WordBignum& dx = m == &pm ? key.dp : key.dq;
    // With p = 11, q = 3, e = 3, d = 7: 21 mod 10 and 21 mod 2 are both 1, so dp must be 7 and dq
    // 1. Below, qi = 4 passes since 3 * 4 = 12 is 1 mod 11.
    ok = ok && mp_mulmod(&key.publicExponent.value(), &key.d.value(), m, &t.value()) == MP_OKAY &&
         mp_cmp_d(&t.value(), 1) == MP_EQ && mp_mod(&key.d.value(), m, &u.value()) == MP_OKAY &&
         mp_cmp(&u.value(), &dx.value()) == MP_EQ;
  }
  ok = ok && mp_mulmod(&key.q.value(), &key.inverseQ.value(), &key.p.value(), &t.value()) == MP_OKAY &&
       mp_cmp_d(&t.value(), 1) == MP_EQ;
  if (!ok) log.logError("RSA private exponent does not agree with the key.");
  return ok;
}

}  // namespace KeyText
