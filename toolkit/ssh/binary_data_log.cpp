/*
 * Collects named pieces of bytes in memory and renders them as text. Adding a piece trades its
 * name for a small number, pushes the number to one list and a copy of the bytes to another;
 * dumping walks the lists by index and turns the number back into the name. Adding, clearing and
 * dumping hold the object's lock. The encoders gather characters in a block on the stack that
 * empties into the MultiString past a threshold, and the reader fills a ByteBuffer in the same
 * way.
 */
#include "toolkit/ssh/binary_data_log.h"

#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_base.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Output gathered in a small block and handed to the text in pieces, each
// time the block holds more than the caller's threshold.
class TextPieces {
 public:
  explicit TextPieces(MultiString& out) : m_out(out) {}
  TextPieces(const TextPieces&) = delete;
  TextPieces& operator=(const TextPieces&) = delete;
  // The destructor hands over what is left, so the encoders have no final flush of their own; the
  // text is complete only once this object has left its scope.
  ~TextPieces() { flush(); }

  // Room in m_block is kept by the callers' flushIfOver calls: with a threshold of 390 at most 397
  // characters gather, and with 489, two hex digits and a wrap, at most 494 of the 512.
  void put(char c) { m_block[m_used++] = c; }
  void putHex(std::uint8_t b) {
    put(kHexDigits[b >> 4]);
    put(kHexDigits[b & 15]);
  }
  void putEscapedHex(std::uint8_t b) {
    put('\\');
    put('x');
    putHex(b);
  }
  void putWrap() {
    put('\r');
    put('\n');
    put('\t');
  }
  // The largest step between two checks is an escape and a wrap: 7.
  void flushIfOver(std::uint32_t threshold) {
    if (m_used > threshold) flush();
  }
  void flush() {
    if (m_used) m_out.appendUtf8N(m_block, m_used);
    m_used = 0;
  }

 private:
  MultiString& m_out;
  char m_block[512];
  std::uint32_t m_used = 0;
};

// The letter after the backslash for the control bytes that C names.
char namedEscape(std::uint8_t b) {
  switch (b) {
    // The character '0' is not zero, so callers can use the result as a truth value even for byte
    // 0. Tab, LF and CR are left out because each encoder treats them in its own way.
    case 0: return '0';
    case 7: return 'a';
    case 8: return 'b';
    case 11: return 'v';
    case 12: return 'f';
    default: return 0;
  }
}

// A hex digit read as upper case: below 'A' a decimal digit, anything else
// a letter counted from 'A'.
int upperHexValue(unsigned char c) { return c < 'A' ? c - '0' : c - 'A' + 10; }

std::uint8_t escapedByte(char c, bool& known) {
  known = true;
  switch (c) {
    case '0': return 0;
    case 'n': return 10;
    case 't': return 9;
    case 'v': return 11;
    case 'b': return 8;
    case 'r': return 13;
    case 'f': return 12;
    case 'a': return 7;
    case '\\': return 92;
    case '?': return 63;
    case '\'': return 39;
    case '"': return 34;
    default: known = false; return 0;
  }
}

}  // namespace

// ---- BinaryDataLog

BinaryDataLog::BinaryDataLog() { m_entryData.ownsElements = 1; }

BinaryDataLog::~BinaryDataLog() {
  enter();
  clearEntries();
  leave();
}

void BinaryDataLog::addBytes(const char* name, const std::uint8_t* data, std::uint32_t size, std::uint32_t start) {
  if (size == 0 || start >= size || !data) return;
  LockGuard lock(this);
  if (!name) name = "unnamed";
  std::int32_t id;
  // A known name keeps its id and a new one takes the next number, from 0 up: pieces named "in",
  // "out", "in" get the ids 0, 1, 0.
  if (const auto* known = dynamic_cast<const IntBox*>(m_idsByName.getStr(name))) {
    id = known->value;
  } else {
    id = static_cast<std::int32_t>(m_nextId++);
    IntBox* box = IntBox::create(id);
    // The map owns the box once put succeeds; after a failed put it is still ours to delete, and
    // the piece is not recorded.
    if (!box || !m_idsByName.put(name, box)) {
      delete box;
      return;
    }
    CharBuilder key;
    // The reverse map is keyed by the id's decimal text; dumpTo has to build its key in the same
    // way to find the name.
    key.appendInt(id);
    m_namesById.putString(key.getString(), name);
  }
  m_entryIds.push(id);
  ByteBuffer* piece = ByteBuffer::createNew();
  if (!piece) return;
  if (!piece->append(data + start, size - start) || !m_entryData.append(piece)) delete piece;
}

void BinaryDataLog::addBufferFrom(const char* name, const ByteBuffer& buffer, std::uint32_t start) {
  addBytes(name, buffer.getData(), buffer.getSize(), start);
}

void BinaryDataLog::addBuffer(const char* name, const ByteBuffer& buffer) { addBufferFrom(name, buffer, 0); }

void BinaryDataLog::clearEntries() {
  LockGuard lock(this);
  m_entryIds.clear();
  m_entryData.deleteAll();
}

void BinaryDataLog::dumpTo(const char* format, MultiString& out) {
  LockGuard lock(this);
  const bool hex = format && CharBuilder(format).equalsNoCase("hex");
  for (std::int32_t i = 0; i < m_entryData.size(); ++i) {
    const auto* data = dynamic_cast<const ByteBuffer*>(m_entryData.at(i));
    if (!data || data->getSize() == 0) continue;
    CharBuilder key;
    key.appendInt(m_entryIds.at(i));
    CharBuilder name;
    m_namesById.getString(key.getString(), name);
    out.appendUtf8("\r\n");
    out.appendSbUtf8(name);
    out.appendUtf8(": ");
    if (hex)
      hexBytesWrapped(*data, out, 80);
    else
      escapeBytesWrapped(*data, out, 80);
  }
  out.appendUtf8("\r\n");
}

// ---- encoders

void escapeBytesWrapped(const ByteBuffer& buffer, MultiString& out, std::uint32_t width) {
  TextPieces text(out);
  std::uint32_t column = 0;
  const std::uint8_t* p = buffer.getData();
  for (std::uint32_t i = 0; i < buffer.getSize(); ++i) {
    const std::uint8_t b = p[i];
    // Tab and blank end up here as \x09 and \x20, because the reader skips bare ones as layout.
    // LF, CR and the named control bytes are held back for the two-character escapes below.
    if (b >= 127 || (b <= 32 && b != 10 && b != 13 && !namedEscape(b))) {
      text.putEscapedHex(b);
      column += 4;
    } else if (b == '\\' || b == '?' || b == '\'' || b == '"') {
      text.put('\\');
      text.put(static_cast<char>(b));
      column += 2;
    } else if (b == 10 || b == 13 || namedEscape(b)) {
      text.put('\\');
      text.put(b == 10 ? 'n' : b == 13 ? 'r' : namedEscape(b));
      column += 2;
    } else {
      text.put(static_cast<char>(b));
      column += 1;
    }
    // Tested after a whole escape, so a line may overrun: at width 80, a four-character escape
    // begun at column 79 ends at 83. A break inside an escape would make the reader take the CR
    // for the escaped character.
    if (b == 10 || column >= width) {
      text.putWrap();
      column = 0;
    }
    text.flushIfOver(390);
  }
}

void escapeBytes(const ByteBuffer& buffer, MultiString& out) {
  TextPieces text(out);
  const std::uint8_t* p = buffer.getData();
  for (std::uint32_t i = 0; i < buffer.getSize(); ++i) {
    const std::uint8_t b = p[i];
    // Backslashes and quotes pass unescaped in this form, so a backslash in the output may be data
    // or the start of an escape.
    if (const char named = namedEscape(b)) {
      text.put('\\');
      text.put(named);
    } else if (b >= 127 || (b < 32 && b != 10 && b != 13 && b != 9)) {
      text.putEscapedHex(b);
    } else {
      text.put(static_cast<char>(b));
    }
    text.flushIfOver(390);
  }
}

void hexBytesWrapped(const ByteBuffer& buffer, MultiString& out, std::uint32_t width) {
  TextPieces text(out);
  std::uint32_t column = 0;
  const std::uint8_t* p = buffer.getData();
  for (std::uint32_t i = 0; i < buffer.getSize(); ++i) {
    text.putHex(p[i]);
    column += 2;
    if (column >= width) {
      text.putWrap();
      column = 0;
    }
    text.flushIfOver(489);
  }
}

void unescapeBytes(MultiString& text, ByteBuffer& out) {
  const CharBuilder& ansi = text.getAnsiSb();
  unescapeBytesN(ansi.getString(), ansi.getSize(), out);
}

void unescapeBytesN(const char* text, std::uint32_t length, ByteBuffer& out) {
  if (!text) return;
  std::uint8_t block[400];
  std::uint32_t used = 0;
  auto flush = [&] {
    out.append(block, used);
    used = 0;
  };
  for (std::uint32_t i = 0; i < length; ++i) {
    const char c = text[i];
    // The wrapped form breaks its lines with CR LF and a tab, and writes
    // data blanks and tabs as escapes: bare ones are layout.
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c != '\\') {
      block[used++] = static_cast<std::uint8_t>(c);
    } else {
      // Leaves the loop, not the function: the bytes decoded before a cut-off escape still reach
      // the final flush.
      if (i + 1 >= length) break;
      const char e = text[++i];
      if (e == 'x') {
        if (i + 2 >= length) break;
        const int value = upperHexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                          upperHexValue(static_cast<unsigned char>(text[i + 2]));
        i += 2;
        // "4A" gives 4 * 16 + 10 = 74. Characters that are no hex digits can leave the byte range:
        // "GG" gives 272 and is held at 255, "!!" gives -255 and becomes 0.
        block[used++] = static_cast<std::uint8_t>(value > 255 ? 255 : value < 0 ? 0 : value);
      } else {
        bool known = false;
        const std::uint8_t b = escapedByte(e, known);
        if (known) block[used++] = b;
      }
    }
    // A pass stores at most one byte, so used is at most 391 here and stays within the 400.
    if (used > 390) flush();
  }
  flush();
}
