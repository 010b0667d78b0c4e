// The DER encoder, the node creators and the setters.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "toolkit/core/mp_util.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/text/utf_helpers.h"

namespace {

// Builds nodes and writes them out as DER. The creators go through constructed or primitiveWith,
// which set the header and then the child list or content, and return a node carrying one
// reference that the caller must drop. setContent keeps up to 4 bytes in the node and puts more in
// a secure buffer, the layout that encodeLocked relies on. Encoding walks the tree from parent to
// child, taking each node's lock, and collects the children's bytes first because the length has
// to stand before them.
void appendIdentifier(ByteBuffer& out, std::uint8_t tagClass, bool primitive, std::uint32_t tag) {
  std::uint8_t first = static_cast<std::uint8_t>(tagClass << 6);
  if (!primitive) first |= 0x20;
  if (tag <= 30) {
    out.appendByte(first | static_cast<std::uint8_t>(tag));
    return;
  }
  out.appendByte(first | 0x1F);
  // Five groups of 7 bits cover a 32-bit tag. They are found lowest first and written in reverse:
  // tag 201 gives 81 49 after the identifier byte.
  std::uint8_t digits[5];
  int count = 0;
  for (std::uint32_t t = tag; t; t >>= 7) digits[count++] = t & 0x7F;
  while (count > 1) out.appendByte(digits[--count] | 0x80);
  out.appendByte(digits[0]);
}

// Writes the shortest form, except that longForm keeps a length below 128 in the long form it was
// read with: 5 becomes 81 05 instead of 05. A length of 300 becomes 82 01 2C either way.
void appendLength(ByteBuffer& out, std::uint32_t length, bool longForm) {
  if (length < 128) {
    if (longForm) out.appendByte(0x81);
    out.appendByte(static_cast<std::uint8_t>(length));
    return;
  }
  int octets = 0;
  for (std::uint32_t l = length; l; l >>= 8) ++octets;
  out.appendByte(static_cast<std::uint8_t>(0x80 | octets));
  for (int i = octets - 1; i >= 0; --i) out.appendByte(static_cast<std::uint8_t>(length >> (8 * i)));
}

// Gives a new node the reference its creator hands to the caller; null from a failed creation
// passes through.
Asn1Node* withRef(Asn1Node* node) {
  if (node) node->incRef();
  return node;
}

Asn1Node* constructed(std::uint8_t tagClass, std::uint32_t tag) {
  Asn1Node* node = withRef(Asn1Node::createNode());
  if (!node) return nullptr;
  node->setHeader(tagClass, false, tag);
  // The child list is made at once, so callers can add children without making it themselves.
  if (!node->ensureChildList()) {
    node->decRef();
    return nullptr;
  }
  return node;
}

Asn1Node* primitiveWith(std::uint8_t tagClass, std::uint32_t tag, const std::uint8_t* bytes, std::uint32_t n) {
  Asn1Node* node = withRef(Asn1Node::createNode());
  if (!node) return nullptr;
  node->setHeader(tagClass, true, tag);
  // The bytes go through setContent, so the caller keeps ownership of its own array.
  if (!node->setContent(bytes, n)) {
    node->decRef();
    return nullptr;
  }
  return node;
}

// A universal primitive whose content is one 0x00 byte and then the bytes.
Asn1Node* primitiveWithZeroFirst(std::uint32_t tag, const std::uint8_t* bytes, std::uint32_t n) {
  // One more byte would wrap the 32-bit size to 0.
  if (n == UINT32_MAX) return nullptr;
  ByteBuffer content;
  content.setSecure(true);
  if (!content.appendByte(0) || !content.append(bytes, n)) return nullptr;
  Asn1Node* node = primitiveWith(0, tag, content.getData(), content.getSize());
  content.secureClearAndFree();
  return node;
}

}  // namespace

// Appends the shortest two's complement form: 127 gives 7F, 128 gives 00 80, -128 gives 80 and
// -129 gives FF 7F. At least one byte stays, so 0 gives 00.
void int32ToDerBytes(std::int32_t value, ByteBuffer& out) {
  std::uint8_t bytes[4];
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(u >> (24 - 8 * i));
  int start = 0;
  // Drop a leading byte while the next one carries the same sign.
  while (start < 3 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                       (bytes[start] == 0xFF && (bytes[start + 1] & 0x80))))
    ++start;
  out.append(bytes + start, static_cast<std::uint32_t>(4 - start));
}

bool Asn1Node::setContent(const std::uint8_t* bytes, std::uint32_t n) {
  LockGuard lock(this);
  // The old content is released before the new bytes are copied, so bytes must not point into this
  // node's own content.
  freeContent();
  m_contentLength = n;
  if (n <= 4) {
    if (bytes && n) std::copy(bytes, bytes + n, m_inlineContent);
    return true;
  }
  auto* buffer = new (std::nothrow) ByteBuffer();
  if (!buffer) {
    // The length goes back to 0 so that it doesn't promise content that was never stored.
    m_contentLength = 0;
    return false;
  }
  buffer->setSecure(true);
  if (bytes && !buffer->append(bytes, n)) {
    delete buffer;
    m_contentLength = 0;
    return false;
  }
  m_contentBuffer = buffer;
  return true;
}

void Asn1Node::setBoolean(bool value) {
  LockGuard lock(this);
  m_primitive = 1;
  m_tagNumber = 1;
  // DER allows only 0xFF for true, though BER readers accept other values that aren't zero.
  const std::uint8_t b = value ? 0xFF : 0x00;
  setContent(&b, 1);
}

void Asn1Node::setInteger(std::int32_t value) {
  LockGuard lock(this);
  m_primitive = 1;
  m_tagNumber = 2;
  ByteBuffer bytes;
  int32ToDerBytes(value, bytes);
  // setContent replaces the old content and sets the length, so the tag and flag above are the
  // only header fields to set here.
  setContent(bytes.getData(), bytes.getSize());
}

// Appends to out without clearing it. After a false return, out may already hold an identifier or
// part of the element, so it must be discarded.
bool Asn1Node::encodeDer(ByteBuffer& out, bool keepIndefinite, LogSink& log) {
  LockGuard lock(this);
  return encodeLocked(out, keepIndefinite, log);
}

bool Asn1Node::encodeLocked(ByteBuffer& out, bool keepIndefinite, LogSink& log) {
  appendIdentifier(out, m_tagClass, m_primitive != 0, m_tagNumber);
  if (m_primitive) {
    if (m_contentLength > 4) {
      if (!m_contentBuffer) {
        log.logError("No content for primitive!");
        return false;
      }
      // The header is written from m_contentLength and the data from the buffer; if the two
      // differed, everything after this element would be misread.
      if (m_contentBuffer->getSize() != m_contentLength) {
        log.logError("Length disagreement");
        return false;
      }
    }
    appendLength(out, m_contentLength, m_longFormLength != 0);
    return out.append(contentData(), m_contentLength);
  }
  // Both are needed: the element was marked indefinite and the caller wants that kept. Otherwise a
  // definite length is written.
  const bool writeIndefinite = m_indefinite && keepIndefinite;
  if (m_keptContent) {
    if (writeIndefinite) {
      out.appendByte(0x80);
      return out.appendBuffer(*m_keptContent) && out.appendTwoBytes(0, 0);
    }
    appendLength(out, m_keptContent->getSize(), m_longFormLength != 0);
    // Content that was never parsed is copied as it was read, so a lazily decoded tree can be
    // written without building its children.
    return out.appendBuffer(*m_keptContent);
  }
  if (!ensureChildList()) return false;
  ByteBuffer content;
  // The children may include private key parts, so their joined bytes are held in secure memory
  // and wiped on the paths below.
  content.setSecure(true);
  bool ok = true;
  for (std::int32_t i = 0; i < m_children->size(); ++i) {
    auto* ref = static_cast<SharedObjectRef*>(m_children->at(i));
    auto* child = ref ? static_cast<Asn1Node*>(ref->object) : nullptr;
    if (!child) {
      ok = false;
      // The loop goes on after a failure, so errors in later children are logged as well.
      continue;
    }
    // The parent's lock is still held here. Code that locks several nodes must also go from parent
    // to child, or two threads can block each other.
    LockGuard childLock(child);
    if (!child->encodeLocked(content, keepIndefinite, log)) ok = false;
  }
  if (!ok) {
    content.secureClearAndFree();
    return false;
  }
  if (writeIndefinite) {
    out.appendByte(0x80);
    // The two zero bytes are the end-of-contents marker that closes an indefinite length.
    ok = out.appendBuffer(content) && out.appendTwoBytes(0, 0);
  } else {
    appendLength(out, content.getSize(), m_longFormLength != 0);
    ok = out.appendBuffer(content);
  }
  content.secureClearAndFree();
  return ok;
}

Asn1Node* Asn1Node::newBoolean(bool value) {
  const std::uint8_t b = value ? 0xFF : 0x00;
  return primitiveWith(0, 1, &b, 1);
}

Asn1Node* Asn1Node::newInteger(std::int32_t value) {
  ByteBuffer bytes;
  int32ToDerBytes(value, bytes);
  return primitiveWith(0, 2, bytes.getData(), bytes.getSize());
}

Asn1Node* Asn1Node::newUnsignedInteger(const std::uint8_t* bytes, std::uint32_t n) {
  if (!bytes || n == 0) return nullptr;
  if (!(bytes[0] & 0x80)) return primitiveWith(0, 2, bytes, n);
  // With the high bit set the number would read as negative, so 80 becomes 00 80, while 7F is
  // stored as it is. Leading zeros in the input are kept.
  return primitiveWithZeroFirst(2, bytes, n);
}

Asn1Node* Asn1Node::newIntegerFromBignum(const mp_int& number, LogSink&) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  // The bignum is written as unsigned bytes and newUnsignedInteger then adds the sign byte if
  // needed. An empty result gives null there.
  if (!MpUtil::toUnsignedBytes(number, bytes)) return nullptr;
  Asn1Node* node = newUnsignedInteger(bytes.getData(), bytes.getSize());
  bytes.secureClearAndFree();
  return node;
}

Asn1Node* Asn1Node::newOctetString(const std::uint8_t* bytes, std::uint32_t n) { return primitiveWith(0, 4, bytes, n); }

Asn1Node* Asn1Node::newBitString(const std::uint8_t* bytes, std::uint32_t n) {
  if (n == 0 || !bytes) return primitiveWith(0, 3, nullptr, 0);
  // The zero in front says that no bits of the last byte are unused, so only whole bytes can be
  // stored.
  return primitiveWithZeroFirst(3, bytes, n);
}

Asn1Node* Asn1Node::newNull() { return primitiveWith(0, 5, nullptr, 0); }

Asn1Node* Asn1Node::newOid(const char* text) {
  Asn1Node* node = withRef(createNode());
  // setOid does the parsing and also refuses null text; the half-made node is dropped then.
  if (node && !node->setOid(text)) {
    node->decRef();
    return nullptr;
  }
  return node;
}

Asn1Node* Asn1Node::newSequence() { return constructed(0, 16); }
Asn1Node* Asn1Node::newSet() { return constructed(0, 17); }
Asn1Node* Asn1Node::newContextConstructed(std::uint32_t n) { return constructed(2, n); }

// Takes ownership of content on every path, failures included: it is either kept as the node's
// buffer or deleted. The caller must not use it afterwards. n is the tag number, not a size.
Asn1Node* Asn1Node::newContextPrimitive(std::uint32_t n, ByteBuffer* content) {
  Asn1Node* node = withRef(createNode());
  if (!node) {
    delete content;
    return nullptr;
  }
  node->setHeader(2, true, n);
  if (!content) return node;
  // A buffer of more than 4 bytes that owns its memory is taken over without a copy. Shorter
  // content has to move into the node, where readers expect it, and borrowed memory must be copied
  // because it belongs to someone else.
  if (content->getSize() > 4 && !content->isBorrowed()) {
    content->setSecure(true);
    node->m_contentLength = content->getSize();
    node->m_contentBuffer = content;
    return node;
  }
  const bool ok = node->setContent(content->getData(), content->getSize());
  delete content;
  if (!ok) {
    node->decRef();
    return nullptr;
  }
  return node;
}

Asn1Node* Asn1Node::newPrimitive(std::uint32_t tag, bool primitive, const std::uint8_t* bytes, std::uint32_t n) {
  Asn1Node* node = primitiveWith(0, tag, bytes, n);
  if (node) node->m_primitive = primitive ? 1 : 0;
  return node;
}

Asn1Node* Asn1Node::newString(std::uint32_t tag, const char* text) {
  // The length stops at the first zero byte, and null text gives an empty string. The characters
  // aren't checked against what the tag permits.
  const std::uint32_t n = text ? static_cast<std::uint32_t>(std::strlen(text)) : 0;
  return primitiveWith(0, tag, reinterpret_cast<const std::uint8_t*>(text), n);
}

Asn1Node* Asn1Node::newUniversalString(const char* utf8) {
  ByteBuffer units;
  const std::uint32_t n = utf8 ? static_cast<std::uint32_t>(std::strlen(utf8)) : 0;
  // Each character takes 4 bytes. Text that can't be converted gives null, while empty text skips
  // the conversion and gives an empty string.
  if (n && !utf8ToUtf32(true, utf8, n, units)) return nullptr;
  return primitiveWith(0, 28, units.getData(), units.getSize());
}

Asn1Node* Asn1Node::newBmpString(const char* utf8) {
  ByteBuffer points;
  ByteBuffer units;
  const std::uint32_t n = utf8 ? static_cast<std::uint32_t>(std::strlen(utf8)) : 0;
  if (n && !utf8ToUtf32(true, utf8, n, points)) return nullptr;
  const std::uint8_t* p = points.getData();
  // The points arrive as 4 big-endian bytes each and leave as 16-bit units, also big-endian.
  for (std::uint32_t i = 0; i + 4 <= points.getSize(); i += 4) {
    std::uint32_t cp = (std::uint32_t{p[i]} << 24) | (std::uint32_t{p[i + 1]} << 16) | (std::uint32_t{p[i + 2]} << 8) |
                       p[i + 3];
    if (cp >= 0x10000) {
      // Code points past 16 bits become a surrogate pair: U+1F600 leaves F600 after the
      // subtraction, which gives D83D and DE00.
      cp -= 0x10000;
      units.appendUInt16BE(static_cast<std::uint16_t>(0xD800 | (cp >> 10)));
      units.appendUInt16BE(static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      units.appendUInt16BE(static_cast<std::uint16_t>(cp));
    }
  }
  return primitiveWith(0, 30, units.getData(), units.getSize());
}

Asn1Node* Asn1Node::newUtcTimeNow() {
  const std::time_t now = static_cast<std::time_t>(currentTime());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the remainder and the added 1. The trailing
  // Z marks UTC, so the fields must come from gmtime_r and not from local time.
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return newString(23, text);
}

Asn1Node* Asn1Node::newUtcTime(const char* text) {
  // Null or text of up to 4 characters means the current time; longer text is stored as given,
  // with no check of its format.
  if (text && std::strlen(text) > 4) return newString(23, text);
  return newUtcTimeNow();
}
