// Typed reads of node content, and object identifiers as dotted text.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "toolkit/asn1/asn1_base128.h"
#include "toolkit/asn1/asn1_node.h"

namespace {

// Reads and writes the content of a single node as dotted identifiers, raw bytes, integers,
// booleans and base64. The integer readers build on one another: getContentBytes copies the raw
// bytes, getIntegerMagnitude trims them, and getBignum, getInt32 and getIntegerMagnitudeBase64
// convert the result. Content of up to 4 bytes sits inside the node and longer content in
// m_contentBuffer, so m_contentLength decides where to look. The bit string readers first decode
// the wrapped element into a node of its own and drop that reference when done.
constexpr std::uint32_t kMaxOidContent = 511;

const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Reads an optional '+', then decimal digits; false when the value leaves
// 32 bits. `digits` tells whether any digit was seen.
bool readArc(const char*& p, std::uint32_t& value, bool& digits) {
  if (*p == '+') ++p;
  // The sum is 64 bits wide and is tested after each digit, so 4294967296 is seen as too large
  // before anything can wrap.
  std::uint64_t v = 0;
  digits = false;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<std::uint32_t>(*p - '0');
    if (v > UINT32_MAX) return false;
    digits = true;
    ++p;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

// Writes all 64 bits, since an arc read back by getOidString may exceed the 32 bits that readArc
// accepts.
void appendU64(CharBuilder& out, std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
  out.append(text);
}

}  // namespace

bool Asn1Node::setOid(const char* text) {
  if (!text) return false;
  // setContent takes this lock again while it is held here, so the lock has to be re-entrant.
  LockGuard lock(this);
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  const char* end = text + std::strlen(text);
  while (end > text && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  const std::string trimmed(text, end);
  // The old content goes before the text is parsed. When a later check fails, the node is left as
  // an identifier with empty content, not with its former value.
  freeContent();
  m_contentLength = 0;
  m_primitive = 1;
  m_tagNumber = 6;

  const char* p = skipBlanks(trimmed.c_str());
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  bool digits = false;
  // The dot must follow the first arc at once: "1 .2" is refused, while blanks before a later dot,
  // as in "1.2 .840", are skipped in the loop below.
  if (!readArc(p, first, digits) || *p != '.') return false;
  ++p;
  if (!readArc(p, second, digits)) return false;
  // Only 0, 1 and 2 are first arcs; under 0 and 1 the second is below 40,
  // else the encoding would read back as another identifier.
  if (first > 2 || (first < 2 && second >= 40)) return false;
  ByteBuffer content;
  // The first two arcs share one subidentifier: 1.2 gives 42, the byte 2A, and 2.999 gives 1079,
  // the bytes 88 37. The sum is taken in 64 bits because under first arc 2 the second may be as
  // large as 4294967295.
  appendBase128(content, std::uint64_t{first} * 40 + second);
  while (*p) {
    p = skipBlanks(p);
    if (*p != '.') return false;
    ++p;
    std::uint32_t arc = 0;
    // Each dot needs a digit after it, so "1.2." and "1.2..3" fail.
    if (!readArc(p, arc, digits) || !digits) return false;
    appendBase128(content, arc);
  }
  if (content.getSize() > kMaxOidContent) return false;
  return setContent(content.getData(), content.getSize());
}

// Collects 7 bits per byte until a byte without the high bit ends the subidentifier. For 2A 86 48,
// the 2A is 42 and gives "1.2", then 6 * 128 + 72 gives ".840".
bool Asn1Node::getOidString(CharBuilder& out) {
  LockGuard lock(this);
  out.clear();
  if (m_tagNumber != 6) return false;
  const std::uint8_t* p = contentData();
  if (!p) return false;
  std::uint64_t v = 0;
  bool firstDone = false;
  for (std::uint32_t i = 0; i < m_contentLength; ++i) {
    // Seven more bits fit in 64 only while v is below 2^57. A larger value ends the read with out
    // emptied, so no half identifier is returned.
    if (v >> 57) {
      out.clear();
      return false;
    }
    v = (v << 7) | (p[i] & 0x7F);
    if (p[i] & 0x80) continue;
    if (!firstDone) {
      // The first subidentifier joins two arcs; the first arc is at most 2.
      const std::uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
      appendU64(out, a);
      out.appendChar('.');
      appendU64(out, v - 40 * a);
      firstDone = true;
    } else {
      out.appendChar('.');
      appendU64(out, v);
    }
    v = 0;
  }
  return out.getSize() > 0;
}

// Appends to out without clearing it; callers that need only this content must pass an empty
// buffer. Empty content counts as success and adds nothing.
bool Asn1Node::getContentBytes(ByteBuffer& out) {
  LockGuard lock(this);
  if (m_contentLength == 0) return true;
  const std::uint8_t* p = contentData();
  if (!p) return false;
  const std::uint32_t n = m_contentLength > 4 ? m_contentBuffer->getSize() : m_contentLength;
  return out.append(p, n);
}

bool Asn1Node::getBitStringBytes(ByteBuffer& out) {
  LockGuard lock(this);
  out.clear();
  if (m_tagNumber != 3) return false;
  ByteBuffer all;
  // The copy may hold key material, so it is marked secure before it is filled and wiped before
  // returning.
  all.setSecure(true);
  if (!getContentBytes(all)) return false;
  // The first content byte of a BIT STRING counts the unused bits and is not data. Content of just
  // that byte gives an empty result and still true.
  if (all.getSize() > 1) out.append(all.getData() + 1, all.getSize() - 1);
  all.secureClearAndFree();
  return true;
}

bool Asn1Node::getIntegerMagnitude(ByteBuffer& out) {
  LockGuard lock(this);
  out.clear();
  if (!getContentBytes(out)) return false;
  const std::uint8_t* p = out.getData();
  // The leading zero goes only in front of 0xFF and a byte of 0x80 or more: 00 FF 80 becomes FF
  // 80, while 00 80 00 keeps its zero. Code that needs a fixed width can't rely on this step.
  if (out.getSize() >= 3 && p[0] == 0x00 && p[1] == 0xFF && p[2] >= 0x80) out.removeFront(1);
  return true;
}

// The bytes are read as an unsigned big-endian number, so a leading zero left by
// getIntegerMagnitude doesn't change the result. Empty content is a failure.
bool Asn1Node::getBignum(mp_int& number) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  if (!getIntegerMagnitude(bytes) || bytes.isEmpty()) return false;
  const bool ok = mp_from_ubin(&number, bytes.getData(), bytes.getSize()) == MP_OKAY;
  bytes.secureClearAndFree();
  return ok;
}

bool Asn1Node::getInt32(std::int32_t& out) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  if (!getIntegerMagnitude(bytes) || bytes.isEmpty()) return false;
  // The low 32 bits of the unsigned value.
  std::uint32_t v = 0;
  const std::uint8_t* p = bytes.getData();
  // Longer content shifts its high bytes out: 01 00 00 00 05 gives 5. There is no sign extension,
  // so a single FF gives 255.
  for (std::uint32_t i = 0; i < bytes.getSize(); ++i) v = (v << 8) | p[i];
  out = static_cast<std::int32_t>(v);
  bytes.secureClearAndFree();
  return true;
}

// Failure and a stored zero both give 0; use getInt32 where the two must be told apart.
std::int32_t Asn1Node::getIntValue() {
  std::int32_t v = 0;
  return getInt32(v) ? v : 0;
}

bool Asn1Node::getBoolean() {
  LockGuard lock(this);
  const std::uint8_t* p = contentData();
  // A first byte other than zero counts as true, not just the 0xFF that setBoolean writes. The tag
  // isn't checked.
  return m_contentLength > 0 && p && p[0] != 0;
}

// Takes the whole content as an unsigned number, without looking at the tag or trimming a leading
// byte.
bool Asn1Node::octetsToBignum(mp_int& number, LogSink& log) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  if (!getContentBytes(bytes)) {
    log.logError("Failed to get octet string from ASN.1");
    return false;
  }
  if (bytes.isEmpty()) {
    log.logError("ASN.1 is empty.");
    return false;
  }
  const bool ok = mp_from_ubin(&number, bytes.getData(), bytes.getSize()) == MP_OKAY;
  bytes.secureClearAndFree();
  return ok;
}

bool Asn1Node::bitStringIntegerToBignum(mp_int& number, LogSink& log) {
  Asn1Node* inner = decodeBitStringContent(log);
  if (!inner) return false;
  const bool ok = inner->getBignum(number);
  // decodeBitStringContent hands over a reference, so it is dropped whether or not the conversion
  // worked.
  inner->decRef();
  return ok;
}

Asn1Node* Asn1Node::decodeBitStringContent(LogSink& log) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  if (!getBitStringBytes(bytes)) {
    log.logError("Failed to get bit string from ASN.1");
    return nullptr;
  }
  if (bytes.isEmpty()) {
    log.logError("ASN.1 is empty.");
    return nullptr;
  }
  std::uint32_t consumed = 0;
  // Only the first element in the bit string is decoded; consumed isn't compared with the size, so
  // bytes after it go unnoticed.
  Asn1Node* inner = DecodeToAsn(bytes.getData(), bytes.getSize(), consumed, log);
  bytes.secureClearAndFree();
  return inner;
}

namespace {

// Single-line base64 of the bytes; base64url without padding when asked.
bool appendBase64Line(const ByteBuffer& bytes, bool url, CharBuilder& out) {
  CharBuilder text;
  if (!text.appendBase64(bytes.getData(), bytes.getSize())) return false;
  std::string s;
  for (const char* p = text.getString(); p && *p; ++p) {
    if (*p == '\r' || *p == '\n') continue;
    if (url && *p == '=') continue;
    // Bytes FB FF encode as "+/8=", which becomes "-_8" in the url form.
    s += url && *p == '+' ? '-' : url && *p == '/' ? '_' : *p;
  }
  return out.append(s.c_str());
}

}  // namespace

bool Asn1Node::getIntegerMagnitudeBase64(CharBuilder& out, LogSink&) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  if (!getIntegerMagnitude(bytes) || bytes.isEmpty()) return false;
  const bool ok = appendBase64Line(bytes, false, out);
  bytes.secureClearAndFree();
  return ok;
}

bool Asn1Node::getIntegerBase64Padded(CharBuilder& out, bool url, std::uint32_t length, LogSink&) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  if (!getContentBytes(bytes) || bytes.isEmpty()) return false;
  const std::uint32_t n = bytes.getSize();
  // An odd count above 2 with a zero in front is taken as a sign byte before an even-sized number:
  // 33 bytes starting with 00 become 32. This comes before the padding, which would otherwise
  // count that zero.
  if (n > 2 && (n & 1) && bytes.getData()[0] == 0) bytes.removeFront(1);
  if (bytes.getSize() < length) {
    const std::uint8_t zero = 0;
    // Zeros go in front, so the big-endian value stays the same: 31 bytes with length 32 gain one.
    // A number already longer than length is not cut.
    while (bytes.getSize() < length)
      if (!bytes.prepend(&zero, 1)) return false;
  }
  const bool ok = appendBase64Line(bytes, url, out);
  bytes.secureClearAndFree();
  return ok;
}

bool Asn1Node::getIntegerBase64(CharBuilder& out, bool url, LogSink& log) {
  // Length 0 turns the padding off; the odd-count zero is still removed.
  return getIntegerBase64Padded(out, url, 0, log);
}

bool Asn1Node::bitStringIntegerToBase64(CharBuilder& out, LogSink& log) {
  Asn1Node* inner = decodeBitStringContent(log);
  if (!inner) return false;
  const bool ok = inner->getIntegerMagnitudeBase64(out, log);
  inner->decRef();
  return ok;
}

void Asn1Node::logIntegerContent(const char* logTag, CharBuilder& out, LogSink& log) {
  LockGuard lock(this);
  const std::uint8_t* p = contentData();
  if (!p) return;
  static const char digits[] = "0123456789ABCDEF";
  // Two hex digits per byte are added to out for the caller, while the log gets the length.
  for (std::uint32_t i = 0; i < m_contentLength; ++i) out.appendTwoChars(digits[p[i] >> 4], digits[p[i] & 15]);
  log.logDataUint(logTag ? logTag : "length", m_contentLength);
  if (m_contentLength >= 3 && p[0] == 0x00 && p[1] == 0xFF && p[2] >= 0x80)
    log.logInfo(m_contentLength <= 4 ? "Removing leading zero byte! (short)" : "Removing leading zero byte!");
}
