/*
 * Holds a growable block of bytes with operations to fill, read, search, convert, pad, load and
 * save it, and a file reader that appends blocks to such an object. The contents live in m_bytes,
 * which bytes() makes when it is missing. Text answers are built in a second buffer, m_result, so
 * a returned text pointer lasts until the next call that returns text from the same object. The
 * secure flag is passed on to both buffers. Failures show as false, null, zero, -1 or empty text,
 * not as exceptions.
 */
#include "toolkit/api/vx_byte_data.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "toolkit/api/vx_string.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/memory_data.h"

namespace {

// Callers rule out negative values first: -1 would turn into 4294967295 and upset the range
// checks.
std::uint32_t toU32(int n) { return static_cast<std::uint32_t>(n); }

// The path of a `const char*` file member, by the object's utf-8 flag.
void setPath(MultiString& path, const char* s, bool utf8) { path.setString(s ? s : "", utf8); }

void setPath(MultiString& path, const char16_t* s) { path.setUtf16(s ? s : u""); }

bool isXmlBlank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The allocation may yield null, which is why the methods test m_bytes before use and the writing
// ones go through bytes(), which tries again.
VxByteData::VxByteData() : m_bytes(new (std::nothrow) ByteBuffer), m_utf8(newObjectUtf8()) {}

VxByteData::VxByteData(const VxByteData& other)
    : PublicObjectBase(), m_bytes(new (std::nothrow) ByteBuffer), m_utf8(other.m_utf8), m_secure(other.m_secure) {
  if (!m_bytes) return;
  // The flag is set before the bytes arrive, so the copy is held under it from the start.
  applySecure(*m_bytes);
  if (other.m_bytes) m_bytes->appendBuffer(*other.m_bytes);
}

VxByteData::~VxByteData() = default;

VxByteData* VxByteData::CreateNew() { return new (std::nothrow) VxByteData(); }

// Copies the bytes alone: the target keeps its own secure and utf-8 flags.
VxByteData& VxByteData::operator=(const VxByteData& other) {
  // Without this test, clearing the target would destroy the source.
  if (&other == this) return *this;
  if (ByteBuffer* b = bytes()) {
    b->clear();
    if (other.m_bytes) b->appendBuffer(*other.m_bytes);
  }
  return *this;
}

void VxByteData::applySecure(ByteBuffer& buffer) const { buffer.setSecure(m_secure); }

// Null means that the allocation failed. A buffer made late gets the current secure flag here,
// since put_Secure could not reach it earlier.
ByteBuffer* VxByteData::bytes() {
  if (!m_bytes) {
    m_bytes.reset(new (std::nothrow) ByteBuffer);
    if (m_bytes) applySecure(*m_bytes);
  }
  return m_bytes.get();
}

ByteBuffer* VxByteData::result() {
  if (!m_result) {
    m_result.reset(new (std::nothrow) ByteBuffer);
    if (m_result) applySecure(*m_result);
  }
  return m_result.get();
}

// Copies n bytes into m_result and ends them with a zero, so "ansi" with n = 4 takes five bytes.
// The source must not lie in m_result, which is cleared first.
const char* VxByteData::textResult(const void* text, std::uint32_t n) {
  ByteBuffer* r = result();
  if (!r) return nullptr;
  r->clear();
  if (!r->append(text, n) || !r->appendByte(0)) return nullptr;
  return reinterpret_cast<const char*>(r->getData());
}

void VxByteData::TakeAll(VxByteData& other) {
  // Taking from itself would free the very bytes to be kept.
  if (&other == this) return;
  // Secrecy travels with the bytes: a secure source makes this object secure before the move,
  // while a plain source does not switch the flag off.
  if (other.m_secure) put_Secure(true);
  ByteBuffer* b = bytes();
  if (!b) return;
  b->secureClearAndFree();
  if (other.m_bytes) {
    b->takeFrom(*other.m_bytes);
    // An empty other may still hold a block; it goes, wiped when secure.
    if (other.m_secure)
      other.m_bytes->secureClearAndFree();
    else
      other.m_bytes->clearAndFree();
  }
  // Set once more, so that the buffer ends with this object's flag whatever the move did to it.
  applySecure(*b);
}

void VxByteData::Clear() {
  if (!m_bytes) return;
  if (m_secure)
    m_bytes->secureClearAndFree();
  else
    m_bytes->clearAndFree();
}

// Makes no copy here: the caller's block must stay valid as long as this object refers to it.
void VxByteData::BorrowData(const void* data, int n) {
  if (n < 0) return;
  if (ByteBuffer* b = bytes()) {
    // The object's own secret bytes are wiped before the buffer turns to the caller's block.
    if (m_secure) b->secureClearAndFree();
    b->borrowConstData(static_cast<const std::uint8_t*>(data), toU32(n));
  }
}

const unsigned char* VxByteData::ReleaseData() {
  // A borrowed block belongs to someone else and cannot be handed over.
  if (!m_bytes || m_bytes->isBorrowed()) return nullptr;
  return m_bytes->releaseData();
}

// Takes ownership: the previous buffer is deleted, and the caller must not delete the one passed
// in.
void VxByteData::takeByteBuffer(ByteBuffer* buffer) {
  if (!buffer) return;
  m_bytes.reset(buffer);
  // Applied just when the flag is on, so a buffer that arrives secure is not made plain by an
  // ordinary object.
  if (m_secure) applySecure(*m_bytes);
}

void VxByteData::put_Secure(bool on) {
  m_secure = on;
  if (m_bytes) applySecure(*m_bytes);
  if (m_result) applySecure(*m_result);
}

int VxByteData::get_Size() const { return m_bytes ? static_cast<int>(m_bytes->getSize()) : 0; }

bool VxByteData::EnsureCapacity(int n) {
  // A negative n gives null here without creating a buffer.
  ByteBuffer* b = n >= 0 ? bytes() : nullptr;
  return b && b->ensureCapacity(toU32(n));
}

// No byte may have its top bit set; an empty or missing buffer passes.
bool VxByteData::Is7bit() const {
  if (!m_bytes) return true;
  const std::uint8_t* p = m_bytes->getData();
  for (std::uint32_t i = 0; i < m_bytes->getSize(); ++i)
    if (p[i] & 0x80) return false;
  return true;
}

// Points into the live buffer, so a later change to the bytes may leave the pointer dangling.
const unsigned char* VxByteData::GetData() {
  if (!m_bytes) return nullptr;
  return m_bytes->getDataNonNull();
}

const unsigned char* VxByteData::GetDataAt(int index) const {
  if (!m_bytes || index < 0 || toU32(index) >= m_bytes->getSize()) return nullptr;
  return m_bytes->getData() + index;
}

// An index out of range reads as 0, the same as a real zero byte; GetDataAt tells them apart by
// returning null.
unsigned char VxByteData::GetByte(int index) const {
  const unsigned char* p = GetDataAt(index);
  return p ? *p : 0;
}

std::uint16_t VxByteData::GetUInt16LE(int index) const {
  // Both bytes must lie inside: with 10 bytes, index 8 works (8 + 2 = 10) and index 9 gives 0.
  if (!m_bytes || index < 0 || std::uint64_t(toU32(index)) + 2 > m_bytes->getSize()) return 0;
  const std::uint8_t* p = m_bytes->getData() + index;
  // The bytes 34 12 (hex) give 0x34 | 0x1200 = 0x1234 on any machine.
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint16_t VxByteData::GetUInt16(int index) const {
  if (!m_bytes || index < 0 || std::uint64_t(toU32(index)) + 2 > m_bytes->getSize()) return 0;
  std::uint16_t v;
  // Reads in the byte order of the host, unlike GetUInt16LE; memcpy is used because the index may
  // be unaligned for a 16-bit load.
  std::memcpy(&v, m_bytes->getData() + index, 2);
  return v;
}

std::uint32_t VxByteData::GetUInt32LE(int index) const {
  if (!m_bytes || index < 0 || std::uint64_t(toU32(index)) + 4 > m_bytes->getSize()) return 0;
  const std::uint8_t* p = m_bytes->getData() + index;
  // The top byte is widened to unsigned before its shift, since a value of 0x80 or more shifted by
  // 24 does not fit a signed int.
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

std::int32_t VxByteData::GetInt32(int index) const {
  if (!m_bytes || index < 0 || std::uint64_t(toU32(index)) + 4 > m_bytes->getSize()) return 0;
  std::int32_t v;
  std::memcpy(&v, m_bytes->getData() + index, 4);
  return v;
}

const char* VxByteData::GetRange(int index, int count) {
  if (!m_bytes) return nullptr;
  const std::uint32_t size = m_bytes->getSize();
  if (index < 0 || count <= 0 || toU32(index) >= size) return textResult("", 0);
  // The count is cut at the end of the data: with 10 bytes, index 7 and count 5, n is min(5, 3) =
  // 3.
  const std::uint32_t n = std::min<std::uint64_t>(toU32(count), size - toU32(index));
  return textResult(m_bytes->getData() + index, n);
}

// Zero bytes inside the data are copied too, so a reader that stops at the first zero sees a
// shorter string; get_Size gives the full length.
const char* VxByteData::GetBytesAsString() {
  if (!m_bytes) return textResult("", 0);
  return textResult(m_bytes->getData(), m_bytes->getSize());
}

const char16_t* VxByteData::GetWideFromCharset(const char* charset) {
  ByteBuffer* r = result();
  if (!r) return nullptr;
  r->clear();
  MultiString text;
  if (m_bytes) text.appendBytesCharsetName(*m_bytes, charset ? charset : "ansi");
  text.getUtf16HostBytes(false, *r);
  // Two zero bytes make the one char16_t that ends the string.
  r->appendFill(0, 2);
  return reinterpret_cast<const char16_t*>(r->getData());
}

// The name after the first "encoding" (any case): past the next '=',
// blanks and line ends, one '"' and then one '\'', up to the next quote.
const char* VxByteData::GetXmlCharset() {
  const std::uint8_t* p = m_bytes ? m_bytes->getData() : nullptr;
  const std::uint32_t n = m_bytes ? m_bytes->getSize() : 0;
  static constexpr char kWord[] = "encoding";
  constexpr std::uint32_t kWordLength = sizeof kWord - 1;
  std::uint32_t at = 0;
  for (; at + kWordLength <= n; ++at) {
    // Setting bit 0x20 folds a capital letter to its small one. The word is letters only, so each
    // position matches exactly its two cases.
    std::uint32_t k = 0;
    while (k < kWordLength && (p[at + k] | 0x20) == kWord[k]) ++k;
    if (k == kWordLength) break;
  }
  std::uint32_t begin = 0, end = 0;
  // Holds only when the loop above stopped on a match; after a full scan at is too near the end.
  // With fewer than 8 bytes the loop does not run at all.
  if (at + kWordLength <= n) {
    at += kWordLength;
    while (at < n && p[at] != '=') ++at;
    if (at < n) ++at;
    while (at < n && isXmlBlank(p[at])) ++at;
    if (at < n && p[at] == '"') ++at;
    if (at < n && p[at] == '\'') ++at;
    // For encoding="UTF-8" begin lands on the U and end on the closing quote, five bytes on, which
    // gives "utf-8".
    begin = end = at;
    while (end < n && p[end] != '"' && p[end] != '\'' && p[end] != 0) ++end;
    if (end >= n || p[end] == 0) end = begin;  // no closing quote
  }
  // No word, no value or no closing quote all leave the range empty and answer "ansi".
  if (end == begin) return textResult("ansi", 4);
  CharBuilder name;
  name.appendN(reinterpret_cast<const char*>(p + begin), end - begin);
  name.toLowerCase();
  return textResult(name.getString(), name.getSize());
}

bool VxByteData::Append(const void* data, int n) {
  // Null is accepted with a count of zero, which appends nothing and succeeds.
  if (n < 0 || (!data && n > 0)) return false;
  ByteBuffer* b = bytes();
  return b && b->append(data, toU32(n));
}

bool VxByteData::Append(const VxByteData& other) {
  ByteBuffer* b = bytes();
  if (!b) return false;
  if (!other.m_bytes) return true;
  if (&other == this) {
    // Appending may move the block being read, so the object's own bytes go through a scratch
    // copy, which carries the secure flag too.
    ByteBuffer copy;
    applySecure(copy);
    return copy.appendBuffer(*b) && b->appendBuffer(copy);
  }
  return b->appendBuffer(*other.m_bytes);
}

bool VxByteData::AppendRange(const VxByteData& other, int index, int count) {
  // An index equal to the size is refused even for a count of zero, whereas a count reaching past
  // the end is shortened below.
  if (!other.m_bytes || index < 0 || count < 0 || toU32(index) >= other.m_bytes->getSize()) return false;
  ByteBuffer* b = bytes();
  if (!b) return false;
  const std::uint32_t n = std::min<std::uint64_t>(toU32(count), other.m_bytes->getSize() - toU32(index));
  if (&other == this) {
    ByteBuffer copy;
    applySecure(copy);
    return copy.append(b->getData() + index, n) && b->appendBuffer(copy);
  }
  return b->append(other.m_bytes->getData() + index, n);
}

void VxByteData::AppendByte(int value) {
  // Keeps the low 8 bits: 256 appends a zero byte.
  if (ByteBuffer* b = bytes()) b->appendByte(static_cast<std::uint8_t>(value));
}

bool VxByteData::AppendFill(int value, int count) {
  if (count < 0) return false;
  ByteBuffer* b = bytes();
  return b && b->appendFill(static_cast<std::uint8_t>(value), toU32(count));
}

bool VxByteData::AppendInt16(short value, bool littleEndian) {
  ByteBuffer* b = bytes();
  // The cast keeps the bit pattern: -2 becomes 0xFFFE, appended as FE FF in little-endian order
  // and FF FE in big-endian.
  const auto v = static_cast<std::uint16_t>(value);
  return b && (littleEndian ? b->appendUInt16LE(v) : b->appendUInt16BE(v));
}

bool VxByteData::AppendInt32(int value, bool littleEndian) {
  ByteBuffer* b = bytes();
  const auto v = static_cast<std::uint32_t>(value);
  return b && (littleEndian ? b->appendUInt32LE(v) : b->appendUInt32BE(v));
}

bool VxByteData::AppendStr(const char* s) {
  ByteBuffer* b = bytes();
  // A null string counts as success with nothing appended; the ending zero of s is not stored.
  return b && (!s || b->append(s, static_cast<std::uint32_t>(std::strlen(s))));
}

void VxByteData::AppendString(const char16_t* text, const char16_t* charset) {
  ByteBuffer* b = bytes();
  if (!b || !text) return;
  MultiString t, name;
  t.setUtf16(text);
  name.setUtf16(charset ? charset : u"ansi");
  const char* cs = name.getUtf8();
  // The two short cuts match the lower-case names exactly; "UTF-8" in capitals goes to the general
  // conversion below.
  if (std::strcmp(cs, "utf-8") == 0) {
    b->append(t.getUtf8(), t.getUtf8Size());
  } else if (std::strcmp(cs, "ansi") == 0) {
    b->append(t.getAnsi(), t.getAnsiSize());
  } else {
    ByteBuffer converted;
    applySecure(converted);
    // Converted in a scratch buffer first, so a reported failure adds nothing to the contents.
    if (t.getBytesInCharset(cs, false, converted)) b->appendBuffer(converted);
  }
}

void VxByteData::AppendEncoded(const char* text, const char* encoding) {
  if (!text || !*text || !encoding) return;
  if (ByteBuffer* b = bytes()) b->appendEncoded(text, encoding);
}

void VxByteData::AppendEncoded(const char16_t* text, const char16_t* encoding) {
  if (!text || !encoding) return;
  MultiString t, e;
  t.setUtf16(text);
  e.setUtf16(encoding);
  AppendEncoded(t.getAnsi(), e.getAnsi());
}

bool VxByteData::AppendRandom(int count) {
  if (count < 0) return false;
  ByteBuffer* b = bytes();
  return b && R250::randomBytes(toU32(count), *b);
}

const char* VxByteData::GetEncodedRange(const char* encoding, int index, int count) {
  CharBuilder text;
  // A bad range or a failed encoding both answer with empty text. The count is passed on as given,
  // whereas GetRange shortens it itself.
  if (m_bytes && index >= 0 && count >= 0 && toU32(index) < m_bytes->getSize())
    if (!m_bytes->encodeRange(encoding ? encoding : "", toU32(index), toU32(count), text)) text.clear();
  return textResult(text.getString(), text.getSize());
}

const char* VxByteData::GetEncoded(const char* encoding) {
  CharBuilder text;
  if (m_bytes && !m_bytes->encode(encoding ? encoding : "", text)) text.clear();
  return textResult(text.getString(), text.getSize());
}

const char16_t* VxByteData::GetEncoded(const char16_t* encoding) {
  MultiString name;
  name.setUtf16(encoding ? encoding : u"");
  const char* text = GetEncoded(name.getAnsi());
  MultiString wide;
  // text points into m_result, so it must be copied to wide before that buffer is cleared and
  // refilled below.
  wide.setUtf8(text ? text : "");
  ByteBuffer* r = result();
  if (!r) return nullptr;
  r->clear();
  wide.getUtf16HostBytes(false, *r);
  r->appendFill(0, 2);
  return reinterpret_cast<const char16_t*>(r->getData());
}

void VxByteData::EncodeTo(const char* encoding, VxString& out) {
  CharBuilder text;
  if (m_bytes) m_bytes->encode(encoding ? encoding : "", text);
  // Appends: whatever out already holds stays in front.
  VxString::getImpl(out)->appendUtf8(text.getString());
}

void VxByteData::EncodeTo(const char16_t* encoding, VxString& out) {
  MultiString name;
  name.setUtf16(encoding ? encoding : u"");
  EncodeTo(name.getAnsi(), out);
}

const char* VxByteData::GetHash(const char* hashName, const char* encoding) {
  int id = Hasher::idFromName(hashName ? hashName : "");
  // A null or unrecognised name falls back to SHA-1, so a misspelt name still yields a digest.
  if (id == HashId::kNone) id = HashId::kSha1;
  ByteBuffer digest;
  CharBuilder text;
  if (m_bytes && Hasher::hashBytes(m_bytes->getData(), m_bytes->getSize(), id, digest))
    digest.encode(encoding ? encoding : "", text);
  return textResult(text.getString(), text.getSize());
}

bool VxByteData::Equals(const void* data, int n) const {
  if (n < 0 || (!data && n > 0)) return false;
  if (!m_bytes) return n == 0;
  // Sizes are compared first, which keeps memcmp inside both blocks; for n = 0 it is skipped
  // because data may be null.
  return m_bytes->getSize() == toU32(n) && (n == 0 || std::memcmp(m_bytes->getData(), data, toU32(n)) == 0);
}

bool VxByteData::Equals(const VxByteData& other) const {
  if (!m_bytes) return false;
  if (!other.m_bytes) return m_bytes->getSize() == 0;
  return Equals(other.m_bytes->getData(), static_cast<int>(other.m_bytes->getSize()));
}

bool VxByteData::BeginsWith(const void* data, int n) const {
  if (!m_bytes || n < 0 || (!data && n > 0)) return false;
  return m_bytes->getSize() >= toU32(n) && (n == 0 || std::memcmp(m_bytes->getData(), data, toU32(n)) == 0);
}

bool VxByteData::BeginsWith(const VxByteData& other) const {
  if (!other.m_bytes) return m_bytes != nullptr;
  return BeginsWith(other.m_bytes->getData(), static_cast<int>(other.m_bytes->getSize()));
}

int VxByteData::FindBytes(const void* data, int n) const {
  if (!m_bytes || n < 0 || (!data && n > 0)) return -1;
  // An empty pattern is found at 0. Returning here also keeps the loop from reading through a null
  // data.
  if (n == 0) return 0;
  const std::uint8_t* p = m_bytes->getData();
  const std::uint32_t size = m_bytes->getSize();
  // With 10 bytes and a pattern of 3, the last start tried is 7. The first byte is compared before
  // memcmp to pass quickly over places that cannot match.
  for (std::uint32_t i = 0; i + toU32(n) <= size; ++i)
    if (p[i] == *static_cast<const std::uint8_t*>(data) && std::memcmp(p + i, data, toU32(n)) == 0)
      return static_cast<int>(i);
  return -1;
}

int VxByteData::FindBytes(const VxByteData& other) const {
  // An object without a buffer acts as an empty pattern, found at 0 unless this object has no
  // buffer either.
  if (!other.m_bytes) return m_bytes ? 0 : -1;
  return FindBytes(other.m_bytes->getData(), static_cast<int>(other.m_bytes->getSize()));
}

void VxByteData::RemoveRange(int index, int count) {
  if (!m_bytes || index < 0 || count <= 0 || toU32(index) >= m_bytes->getSize()) return;
  m_bytes->removeRange(index, count);
}

void VxByteData::Shorten(int count) {
  if (m_bytes && count > 0) m_bytes->shorten(toU32(count));
}

void VxByteData::ReplaceByte(int from, int to) {
  if (m_bytes) m_bytes->replaceByte(static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to));
}

// Reverses each group of four bytes, then a tail of two or three as a group of its own; a single
// left-over byte stays. 01 02 03 04 05 06 07 becomes 04 03 02 01 07 06 05.
void VxByteData::ByteSwap4321() {
  if (!m_bytes || m_bytes->getSize() < 2) return;
  // A borrowed block is copied before it is changed.
  if (m_bytes->isBorrowed()) {
    ByteBuffer own;
    applySecure(own);
    if (!own.appendBuffer(*m_bytes)) return;
    m_bytes->takeFrom(own);
  }
  // Fetched after the step above, which may have put another block in place.
  std::uint8_t* p = m_bytes->getData();
  const std::uint32_t n = m_bytes->getSize();
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::swap(p[i], p[i + 3]);
    std::swap(p[i + 1], p[i + 2]);
  }
  if (n - i >= 2) std::reverse(p + i, p + n);
}

void VxByteData::Pad(int blockSize, int scheme) {
  // Just two block sizes exist here: 8 stays 8 and any other value, such as 32, becomes 16. Unpad
  // maps it the same way, so equal arguments fit together.
  if (ByteBuffer* b = bytes()) b->appendPadding(scheme, blockSize == 8 ? 8 : 16);
}

void VxByteData::Unpad(int blockSize, int scheme) {
  if (m_bytes) m_bytes->removePadding(scheme, blockSize == 8 ? 8 : 16);
}

bool VxByteData::LoadFile(const char* path) {
  MultiString p;
  setPath(p, path, m_utf8);
  ByteBuffer* b = bytes();
  return b && b->loadFileX(p, nullptr);
}

bool VxByteData::LoadFile(const char16_t* path) {
  MultiString p;
  setPath(p, path);
  ByteBuffer* b = bytes();
  return b && b->loadFileX(p, nullptr);
}

bool VxByteData::SaveFile(const char* path) {
  // Without a buffer no file is touched; an existing but empty buffer still goes to the write.
  if (!m_bytes) return false;
  MultiString p;
  setPath(p, path, m_utf8);
  return FileSys::writeFile(p, m_bytes->getData(), m_bytes->getSize(), nullptr);
}

bool VxByteData::SaveFile(const char16_t* path) {
  if (!m_bytes) return false;
  MultiString p;
  setPath(p, path);
  return FileSys::writeFile(p, m_bytes->getData(), m_bytes->getSize(), nullptr);
}

bool VxByteData::AppendToFile(const char* path) {
  if (!m_bytes) return false;
  MultiString p;
  setPath(p, path, m_utf8);
  return FileSys::appendToFile(p, m_bytes->getData(), m_bytes->getSize(), nullptr);
}

bool VxByteData::AppendToFile(const char16_t* path) {
  if (!m_bytes) return false;
  MultiString p;
  setPath(p, path);
  return FileSys::appendToFile(p, m_bytes->getData(), m_bytes->getSize(), nullptr);
}

// ---- VxFileReader ------------------------------------------------------------

VxFileReader::VxFileReader() : m_memData(MemoryData::create()) {}

// Takes nothing from the source: the copy shares neither its file nor its open state.
VxFileReader::VxFileReader(const VxFileReader&) : PublicObjectBase() {}

VxFileReader::~VxFileReader() = default;

bool VxFileReader::Open(const char* utf8Path) {
  if (!m_memData || !utf8Path || !*utf8Path) return false;
  // m_open follows the latest attempt, so a failed Open also ends the use of a file opened before.
  m_open = m_memData->setFromFile(utf8Path, nullptr);
  return m_open;
}

bool VxFileReader::Close() {
  if (!m_memData) return false;
  // Drops the data source itself, so afterwards ReadBlock and Open return false, get_FileSize
  // gives 0 and a second Close returns false.
  m_memData.reset();
  m_open = false;
  return true;
}

bool VxFileReader::ReadBlock(long long offset, int count, VxByteData& out) {
  if (!m_memData || !m_open || offset < 0 || count <= 0) return false;
  const std::uint64_t size = m_memData->size();
  const auto at = static_cast<std::uint64_t>(offset);
  // The whole block must exist, as there are no short reads: size 100, offset 90 and count 20 fail
  // because 10 < 20. Subtracting after the first test avoids a sum that could overflow.
  if (at >= size || size - at < static_cast<std::uint64_t>(count)) return false;
  const std::uint8_t* p = m_memData->getBytesAt(at, static_cast<std::uint32_t>(count), nullptr);
  ByteBuffer* b = out.getByteBuffer();
  // Added after what out already holds, so a loop over the offsets gathers the file in one object.
  return p && b && b->append(p, static_cast<std::uint32_t>(count));
}

long long VxFileReader::get_FileSize() {
  // An unopened reader gives 0, just like an empty file.
  if (!m_memData || !m_open) return 0;
  return static_cast<long long>(m_memData->size());
}
