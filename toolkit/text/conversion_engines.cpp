// The table-driven engines of CharsetConverter: code page to UTF-16 through
// a SingleByteTable or a to-Unicode CodePageTable, UTF-16 to a code page
// through a from-Unicode CodePageTable, and UTF-16 <-> UTF-8 by code.
//
// Each engine makes one pass over its input and writes its output straight
// into room reserved at the end of the caller's buffer, one chunk at a
// time, so the buffer grows in large steps and nothing is copied twice.
//
// The loops are written once over a lookup: the tables' own hashes, or the
// plain arrays derived from them (table_arrays.h), which the converter's
// fast paths read. Both give the same bytes; the fast paths can be turned
// off (setFastPaths) so that the two are checked against each other.
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/code_page_tables.h"
#include "toolkit/text/conv_log.h"
#include "toolkit/text/table_arrays.h"
#include "toolkit/text/utf_helpers.h"
#include "toolkit/text/utf_transcode.h"
#include "toolkit/text/utf_transcode_steps.h"

namespace {

// Output written straight into room reserved at the end of the caller's
// buffer, a chunk at a time; what was written is committed when the room
// runs short and at the end. A failed reservation stops the output and is
// reported by finish.
class DirectOut {
 public:
  static constexpr std::uint32_t kChunk = 65536;

  explicit DirectOut(ByteBuffer& out) : m_out(out) {}
  DirectOut(const DirectOut&) = delete;
  DirectOut& operator=(const DirectOut&) = delete;
  ~DirectOut() { commit(); }

  // Room for at least n (at most kChunk) bytes at p; false when the buffer
  // cannot grow.
  bool room(std::uint32_t n) {
    if (static_cast<std::uint32_t>(m_end - p) >= n) return true;
    commit();
    if (!m_ok) return false;
    std::uint8_t* q = m_out.getAppendPtr(kChunk);
    if (!q) {
      m_ok = false;
      m_base = p = m_end = nullptr;
      return false;
    }
    m_base = p = q;
    m_end = q + kChunk;
    return true;
  }
  bool finish() {
    commit();
    return m_ok;
  }

  std::uint8_t* p = nullptr;

 private:
  void commit() {
    if (p != m_base) m_out.addToSize(static_cast<std::uint32_t>(p - m_base));
    m_base = p;
  }

  ByteBuffer& m_out;
  std::uint8_t* m_base = nullptr;
  std::uint8_t* m_end = nullptr;
  bool m_ok = true;
};

using utf_transcode::put16;

std::atomic<bool> g_fastPaths{true};

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The loops take their output room once per step of this many input
// bytes (or units), so that no character waits on a room check.
constexpr std::uint32_t kStep = 8192;

// How many of the eight bytes at p, from the first, lie in 1-0x7F (with
// zero: in 0-0x7F). The lowest flagged byte of the zero test is exact,
// which is the only one that counts.
inline unsigned asciiPrefix(const std::uint8_t* p, bool zeroStops) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  std::uint64_t stop = w & kHighBits;
  if (zeroStops) stop |= (w - 0x0101010101010101ull) & ~w & kHighBits;
  return stop == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(stop)) / 8;
}

}  // namespace

void CharsetConverter::setFastPaths(bool on) { g_fastPaths.store(on, std::memory_order_relaxed); }
bool CharsetConverter::fastPaths() { return g_fastPaths.load(std::memory_order_relaxed); }

bool CharsetConverter::isTableDrivenPage(int codePage) {
  // 28600 and 28601 have tables, but are not converted; HZ (52936) reads
  // 936's tables only behind its own coder.
  if (codePage == 28600 || codePage == 28601) return false;
  return isSingleByteTablePage(codePage) || isMultiByteTablePage(codePage);
}

namespace {

// How a to-Unicode loop writes one unit: as UTF-16 (the pivot), or straight
// as the UTF-8 the second stage would make of it, which spares the pivot on
// the way from a table page to UTF-8. Table units are never surrogates.
// ascii8 writes the first count of eight bytes (writing all eight).
struct Utf16Writer {
  static constexpr std::uint32_t kMax = 2;
  static void zero(std::uint8_t*& p) { put16(p, 0); }
  static void unit(std::uint8_t*& p, std::uint32_t u) { put16(p, u); }
  static void ascii8(std::uint8_t*& p, const std::uint8_t* b, unsigned count) {
    for (int k = 0; k < 8; ++k) {
      p[2 * k] = b[k];
      p[2 * k + 1] = 0;
    }
    p += 2 * count;
  }
};

struct Utf8Writer {
  static constexpr std::uint32_t kMax = 3;
  static void zero(std::uint8_t*& p) { *p++ = 0; }
  static void unit(std::uint8_t*& p, std::uint32_t u) { utf_transcode::putUtf8Unit(p, u); }
  static void ascii8(std::uint8_t*& p, const std::uint8_t* b, unsigned count) {
    std::memcpy(p, b, 8);
    p += count;
  }
};

// The end of the next step from i, and room for its output: at most
// perByte bytes for each input byte, and a character may run 8 bytes past
// the step's end.
inline bool stepRoom(DirectOut& o, std::uint32_t i, std::uint32_t n, std::uint32_t perByte, std::uint32_t* stop) {
  *stop = n - i > kStep ? i + kStep : n;
  return o.room((kStep + 8) * perByte);
}

// Single-byte page: the byte 0 gives unit 0; other unmapped bytes are
// dropped.
template <class W>
bool lookupLoop(const SingleByteTable& table, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out) {
  DirectOut o(out);
  std::uint32_t i = 0, stop = 0;
  while (i < n && stepRoom(o, i, n, W::kMax, &stop)) {
    std::uint8_t* p = o.p;
    for (; i < stop; ++i) {
      const std::uint8_t b = bytes[i];
      const std::uint16_t u = table.units[b];
      if (u != 0) {
        W::unit(p, u);
      } else if (b == 0) {
        W::zero(p);
      }
    }
    o.p = p;
  }
  return o.finish();
}

// The same to UTF-8 with each byte's UTF-8 form worked out once: a byte's
// bytes are four stored and its length added. Where the page keeps ASCII,
// runs of it go eight bytes at a time.
bool lookupLoopUtf8(const SingleByteTable& table, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out) {
  std::uint8_t forms[256][4];
  std::uint8_t lengths[256];
  bool ascii = true;
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint8_t* p = forms[b];
    utf_transcode::putUtf8Unit(p, table.units[b]);
    // The byte 0 is U+0000; an unmapped byte (unit 0 too) is dropped.
    lengths[b] = static_cast<std::uint8_t>(b != 0 && table.units[b] == 0 ? 0 : p - forms[b]);
    if (b > 0 && b < 0x80) ascii = ascii && table.units[b] == b;
  }
  DirectOut o(out);
  std::uint32_t i = 0, stop = 0;
  while (i < n && stepRoom(o, i, n, 4, &stop)) {
    std::uint8_t* p = o.p;
    while (i < stop) {
      // The ASCII bytes at the front of the next eight, copied at once.
      if (ascii && bytes[i] < 0x80 && bytes[i] != 0 && n - i >= 8) {
        const unsigned k = asciiPrefix(bytes + i, true);
        std::memcpy(p, bytes + i, 8);
        p += k;
        i += k;
        continue;
      }
      const std::uint8_t b = bytes[i++];
      std::memcpy(p, forms[b], 4);
      p += lengths[b];
    }
    o.p = p;
  }
  return o.finish();
}

bool isEucRowByte(std::uint8_t b) { return b >= 0xA1 && b <= 0xFE; }

// The pairs of a multi-byte page as its to-Unicode table holds them, or
// as the forward array derived from it holds them.
// Both are passed by value and hold pointers only, so that the loops keep
// them in registers across their byte stores.
struct HashPairs {
  const CodePageTable* t;
  bool ascii() const { return t->isAsciiIdentity(); }
  bool jis0212() const { return t->codePage == 51932; }
  bool pair(const std::uint8_t* p, std::uint32_t* unit) const {
    std::uint8_t v[2];
    std::uint32_t vl = 0;
    t->lookup(p, v, &vl);
    *unit = v[0] | (vl == 2 ? v[1] << 8 : 0);
    return vl != 0;
  }
  std::uint16_t single(std::uint8_t b) const { return t->directUnit(b); }
};

struct ArrayPairs {
  const std::uint16_t* const* pairs;
  const std::uint16_t* singles;
  bool asciiFlag, jisFlag;
  explicit ArrayPairs(const ForwardArray& f)
      : pairs(f.pairs), singles(f.single), asciiFlag(f.ascii), jisFlag(f.jis0212) {}
  bool ascii() const { return asciiFlag; }
  bool jis0212() const { return jisFlag; }
  bool pair(const std::uint8_t* p, std::uint32_t* unit) const {
    const std::uint16_t* row = pairs[p[0]];
    *unit = row ? row[p[1]] : 0;
    return *unit != 0;
  }
  std::uint16_t single(std::uint8_t b) const { return singles[b]; }
};

// Multi-byte page. A pair is tried before the single byte at every
// position, so a byte that is both a character and the lead of a mapped
// pair is read as part of the pair. In 51932, 8F and two row bytes are one
// JIS X 0212 character (dropped when the table has none). perfect is
// cleared when a byte was dropped.
template <class W, class Pairs>
bool pairLoop(const Pairs table, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, bool* perfect) {
  const bool ascii = table.ascii();
  // Eight ASCII bytes at a time only where a zero byte and a run may be
  // told apart: with the arrays (the plain engines read byte by byte).
  const bool fast = ascii && std::is_same_v<Pairs, ArrayPairs>;
  const CodePageTable* jis0212 = table.jis0212() ? jis0212ToUnicodeTable() : nullptr;
  DirectOut o(out);
  std::uint32_t i = 0, stop = 0;
  while (i < n && stepRoom(o, i, n, W::kMax, &stop)) {
    std::uint8_t* p = o.p;
    while (i < stop) {
      const std::uint8_t b = bytes[i];
      if (ascii && b < 0x80) {
        if (fast && b != 0 && n - i >= 8) {
          const unsigned k = asciiPrefix(bytes + i, true);
          W::ascii8(p, bytes + i, k);
          i += k;
          continue;
        }
        if (b) {
          W::unit(p, b);
        } else {
          W::zero(p);
        }
        ++i;
        continue;
      }
      if (b == 0x8F && jis0212 && n - i >= 3 && isEucRowByte(bytes[i + 1]) && isEucRowByte(bytes[i + 2])) {
        std::uint8_t v[2];
        std::uint32_t vl = 0;
        jis0212->lookup(bytes + i + 1, v, &vl);
        if (vl == 2) {
          W::unit(p, v[0] | (v[1] << 8));
        } else {
          *perfect = false;
        }
        i += 3;
        continue;
      }
      if (i + 1 < n) {
        std::uint32_t u;
        if (table.pair(bytes + i, &u)) {
          // To-Unicode tables hold two-byte values (one UTF-16 unit) only.
          W::unit(p, u);
          i += 2;
          continue;
        }
      } else if (b == 0) {
        W::zero(p);
        ++i;
        continue;
      }
      const std::uint16_t u = table.single(b);
      if (u != 0) {
        W::unit(p, u);
      } else {
        *perfect = false;  // dropped
      }
      ++i;
    }
    o.p = p;
  }
  return o.finish();
}

template <class W>
bool multiByteToUnicode(int codePage, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  bool perfect = true;
  bool ok;
  const ForwardArray* forward = g_fastPaths.load(std::memory_order_relaxed) ? forwardArray(codePage, log) : nullptr;
  if (forward) {
    ok = pairLoop<W>(ArrayPairs(*forward), bytes, n, out, &perfect);
  } else {
    const CodePageTable* table = multiByteToUnicodeTable(codePage);
    if (!table) {
      conv_log::error(log, "convertToUnicodeHCVar: missing hc");
      return false;
    }
    ok = pairLoop<W>(HashPairs{table}, bytes, n, out, &perfect);
  }
  if (!perfect && conv_log::verbose(log)) conv_log::error(log, "imperfect conversion in convertToUnicodeHCVar");
  return ok;
}

}  // namespace

bool CharsetConverter::convertToUnicodeHC(int codePage, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
                                          LogSink* log) {
  if (!bytes || n == 0) return true;
  conv_log::ContextGuard ctx(log, "convertToUnicodeHC", conv_log::verbose(log));
  if (conv_log::verbose(log)) {
    conv_log::dataInt(log, "fromCodePage", codePage);
    conv_log::dataInt(log, "inDataLen", n);
  }
  if (!isTableDrivenPage(codePage)) return false;
  if (!loadToUnicodeTable(codePage, log)) {
    if (conv_log::verbose(log)) conv_log::error(log, "ensureHashToUnicode failed.");
    return false;
  }
  if (isSingleByteTablePage(codePage)) {
    const SingleByteTable* table = singleByteToUnicodeTable(codePage);
    if (!table) return false;
    return convertToUnicodeByLookup(*table, bytes, n, out, log);
  }
  return multiByteToUnicode<Utf16Writer>(codePage, bytes, n, out, log);
}

bool CharsetConverter::convertToUnicodeByLookup(const SingleByteTable& table, const std::uint8_t* bytes,
                                                std::uint32_t n, ByteBuffer& out, LogSink* log) {
  if (!bytes || n == 0) return true;
  conv_log::ContextGuard ctx(log, "convertToUnicodeByLookup", conv_log::verbose(log));
  return lookupLoop<Utf16Writer>(table, bytes, n, out);
}

bool CharsetConverter::convertToUnicodeHCVar(const CodePageTable* table, const std::uint8_t* bytes, std::uint32_t n,
                                             ByteBuffer& out, LogSink* log) {
  if (!table) {
    conv_log::error(log, "convertToUnicodeHCVar: missing hc");
    return false;
  }
  if (!bytes || n == 0) return true;
  bool perfect = true;
  const bool ok = pairLoop<Utf16Writer>(HashPairs{table}, bytes, n, out, &perfect);
  if (!perfect && conv_log::verbose(log)) conv_log::error(log, "imperfect conversion in convertToUnicodeHCVar");
  return ok;
}

bool CharsetConverter::convertTableToUtf8(int codePage, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
                                          LogSink* log) {
  if (!bytes || n == 0) return true;
  if (!isTableDrivenPage(codePage) || !loadToUnicodeTable(codePage, log)) return false;
  if (const SingleByteTable* single = singleByteToUnicodeTable(codePage)) {
    // Working out the 256 forms pays from a few thousand bytes on.
    if (fastPaths() && n >= 4096) return lookupLoopUtf8(*single, bytes, n, out);
    return lookupLoop<Utf8Writer>(*single, bytes, n, out);
  }
  return multiByteToUnicode<Utf8Writer>(codePage, bytes, n, out, log);
}

namespace {

// The bytes of a unit as the from-Unicode engine writes them, in the
// ReverseArray encoding: 0 none, 0x100 | b one byte, else two bytes.
struct HashUnits {
  const CodePageTable* t;
  std::uint32_t get(std::uint32_t u) const {
    if (t->isAsciiIdentity() && u < 0x80) return 0x100 | u;
    const std::uint8_t key[2] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
    std::uint8_t v[2];
    std::uint32_t vl = 0;
    t->lookup(key, v, &vl);
    if (vl == 1) return 0x100 | v[0];
    if (vl == 2) return (v[0] << 8) | v[1];
    return u == 0 ? 0x100 : 0;
  }
};

struct ArrayUnits {
  const std::uint16_t* index;
  const std::uint16_t* blocks;
  explicit ArrayUnits(const ReverseArray& r) : index(r.index()), blocks(r.blocks()) {}
  std::uint32_t get(std::uint32_t u) const { return ReverseArray::lookup(index, blocks, u); }
};

// Writes the bytes of one unit; false when it has none (it is dropped).
// 51932 looks for a three-byte JIS X 0212 code in the second table.
template <class Units>
inline bool putUnitBytes(const Units units, const CodePageTable* jis0212, std::uint32_t u, std::uint8_t*& o) {
  const std::uint32_t e = units.get(u);
  if (e != 0) {
    // One or two bytes written alike: the second is stored either way.
    const bool two = e >= 0x200;
    o[0] = static_cast<std::uint8_t>(two ? e >> 8 : e);
    o[1] = static_cast<std::uint8_t>(e);
    o += 1 + two;
    return true;
  }
  if (!jis0212) return false;
  const std::uint8_t key[2] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
  std::uint8_t v[2];
  std::uint32_t vl = 0;
  jis0212->lookup(key, v, &vl);
  if (vl != 2) return false;
  o[0] = 0x8F;
  o[1] = v[0];
  o[2] = v[1];
  o += 3;
  return true;
}

template <class Units>
bool fromUnicodeLoop(const Units units, bool jis, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out) {
  // A trailing odd byte is half a unit: it cannot be converted.
  bool perfect = (n & 1) == 0;
  n &= ~1u;
  if (n == 0) return false;
  const CodePageTable* jis0212 = jis ? jis0212FromUnicodeTable() : nullptr;
  DirectOut o(out);
  std::uint32_t i = 0, stop = 0;
  while (i < n && stepRoom(o, i, n, 2, &stop)) {
    std::uint8_t* p = o.p;
    for (; i < stop; i += 2)
      if (!putUnitBytes(units, jis0212, bytes[i] | (bytes[i + 1] << 8), p)) perfect = false;  // dropped
    o.p = p;
  }
  return o.finish() && perfect;
}

// UTF-8 straight to a table page, as the UTF-16 pivot would take it: an
// ill-formed sequence gives no unit, a character above U+FFFF its two
// surrogate halves (which no table maps).
bool utf8ToTablePage(const ReverseArray& reverse, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out) {
  const CodePageTable* jis0212 = reverse.jis0212 ? jis0212FromUnicodeTable() : nullptr;
  const ArrayUnits units(reverse);
  bool ascii = true;
  for (std::uint32_t b = 0; ascii && b < 0x80; ++b) ascii = reverse.get(b) == (0x100 | b);
  bool perfect = true;
  DirectOut o(out);
  std::size_t i = 0;
  std::uint32_t stop = 0;
  while (i < n && stepRoom(o, static_cast<std::uint32_t>(i), n, 2, &stop)) {
    std::uint8_t* p = o.p;
    while (i < stop) {
      std::uint32_t cp = bytes[i];
      if (cp < 0x80) {
        if (ascii && n - i >= 8) {
          // The ASCII bytes at the front of the next eight, copied at once.
          const unsigned k = asciiPrefix(bytes + i, false);
          std::memcpy(p, bytes + i, 8);
          p += k;
          i += k;
          continue;
        }
        ++i;
      } else {
        cp = utf_transcode::utf8Next(bytes, n, i);
        if (cp == utf8_detail::kIllFormed) continue;
        if (cp >= 0x10000) {
          const std::uint32_t c = cp - 0x10000;
          if (!putUnitBytes(units, jis0212, 0xD800 | (c >> 10), p)) perfect = false;
          cp = 0xDC00 | (c & 0x3FF);
        }
      }
      if (!putUnitBytes(units, jis0212, cp, p)) perfect = false;
    }
    o.p = p;
  }
  return o.finish() && perfect;
}

}  // namespace

bool CharsetConverter::convertFromUnicodeHC(int codePage, const std::uint8_t* bytes, std::uint32_t n,
                                            ByteBuffer& out, LogSink* log) {
  if (!bytes || n == 0) return true;
  conv_log::ContextGuard ctx(log, "convertFromUnicodeHC", conv_log::verbose(log));
  if (conv_log::verbose(log)) {
    conv_log::dataInt(log, "toCodePage", codePage);
    conv_log::dataInt(log, "inDataLen", n);
    conv_log::dataInt(log, "isLittleEndian", 1);
  }
  if (!isTableDrivenPage(codePage)) return false;
  if (fastPaths()) {
    if (const ReverseArray* reverse = reverseArray(codePage, log))
      return fromUnicodeLoop(ArrayUnits(*reverse), reverse->jis0212, bytes, n, out);
  }
  loadFromUnicodeTable(codePage, log);  // a table that failed shows up as missing below
  const CodePageTable* table = fromUnicodeTable(codePage);
  if (codePage != 28596) return convertFromUnicodeByHash(table, bytes, n, out, log);

  // ISO-8859-6 has only the European digits: Arabic-Indic and extended
  // Arabic-Indic digits are written as those.
  auto* copy = static_cast<std::uint8_t*>(heapBlockAlloc(n));
  if (!copy) return false;
  std::memcpy(copy, bytes, n);
  for (std::uint32_t i = 0; i + 1 < n; i += 2) {
    const std::uint16_t u = static_cast<std::uint16_t>(copy[i] | (copy[i + 1] << 8));
    if ((u >= 0x0660 && u <= 0x0669) || (u >= 0x06F0 && u <= 0x06F9)) {
      copy[i] = static_cast<std::uint8_t>('0' + (u & 0x0F));
      copy[i + 1] = 0;
    }
  }
  const bool ok = convertFromUnicodeByHash(table, copy, n, out, log);
  heapBlockFree(copy);
  return ok;
}

bool CharsetConverter::convertFromUnicodeByHash(const CodePageTable* table, const std::uint8_t* bytes,
                                                std::uint32_t n, ByteBuffer& out, LogSink*) {
  if (!table) return false;
  if (!bytes || n == 0) return true;
  return fromUnicodeLoop(HashUnits{table}, table->codePage == 51932, bytes, n, out);
}

bool CharsetConverter::convertUtf8ToTablePage(int codePage, const std::uint8_t* bytes, std::uint32_t n,
                                              ByteBuffer& out, LogSink* log) {
  const ReverseArray* reverse = reverseArray(codePage, log);
  if (!reverse) return false;
  return utf8ToTablePage(*reverse, bytes, n, out);
}

namespace {

constexpr std::uint32_t kUtfBlock = 1u << 16;

// The converter's UTF loops over blocks of the input, each written into
// room reserved for its worst case. A block ends where no character is
// cut: before a byte that does not continue a UTF-8 sequence, after a unit
// that is not a high surrogate.
template <class Step>
bool inBlocks(std::uint32_t n, std::uint32_t unit, std::uint32_t outPerUnit, ByteBuffer& out, Step step) {
  std::uint32_t i = 0;
  while (i < n) {
    std::uint32_t end = n - i > kUtfBlock ? i + kUtfBlock : n;
    end = step.cut(i, end);
    std::uint8_t* o = out.getAppendPtr((end - i) / unit * outPerUnit);
    if (!o) return false;
    out.addToSize(static_cast<std::uint32_t>(step.run(i, end, o)));
    i = end;
  }
  return true;
}

}  // namespace

bool CharsetConverter::convertFromUnicode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
                                          LogSink* log) {
  if (!bytes || n == 0) return true;
  conv_log::ContextGuard ctx(log, "convertFromUnicode", conv_log::verbose(log));
  bool result = (n & 1) == 0;
  n &= ~1u;
  if (n == 0) return false;
  const bool combine = m_combineSurrogates && fourByteUtf8.load(std::memory_order_relaxed) != 0;
  const bool fast = fastPaths();
  struct {
    const std::uint8_t* p;
    std::uint32_t n;
    bool combine, fast;
    std::uint32_t cut(std::uint32_t from, std::uint32_t end) const {
      if (end < n && end - from >= 4) {
        const std::uint32_t last = p[end - 2] | (p[end - 1] << 8);
        if (last >= 0xD800 && last <= 0xDBFF) end -= 2;
      }
      return end;
    }
    std::size_t run(std::uint32_t from, std::uint32_t end, std::uint8_t* o) const {
      return fast ? utf_transcode::utf16ToUtf8(p + from, (end - from) / 2, o, combine)
                  : utf_transcode::utf16ToUtf8Portable(p + from, (end - from) / 2, o, combine);
    }
  } step{bytes, n, combine, fast};
  return inBlocks(n, 2, 3, out, step) && result;
}

bool CharsetConverter::cv_utf8_to_utf16(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  if (!bytes || n == 0) return true;
  conv_log::ContextGuard ctx(log, "cv_utf8_to_utf16", conv_log::verbose(log));
  const bool fast = fastPaths();
  struct {
    const std::uint8_t* p;
    std::uint32_t n;
    bool fast;
    std::uint32_t cut(std::uint32_t from, std::uint32_t end) const {
      for (int k = 0; k < 3 && end < n && end > from + 4 && (p[end] & 0xC0) == 0x80; ++k) --end;
      return end;
    }
    std::size_t run(std::uint32_t from, std::uint32_t end, std::uint8_t* o) const {
      return fast ? utf_transcode::utf8ToUtf16(p + from, end - from, o)
                  : utf_transcode::utf8ToUtf16Portable(p + from, end - from, o);
    }
  } step{bytes, n, fast};
  const bool ok = inBlocks(n, 1, 2, out, step);
  if (conv_log::verbose(log)) {
    // One error line for each ill-formed sequence that was dropped.
    for (std::uint32_t i = 0; i < n;) {
      std::uint32_t cp = bytes[i];
      i += cp < 0x80 ? 1 : utf8_detail::decodeOne(bytes + i, n - i, &cp);
      if (cp == utf8_detail::kIllFormed) {
        conv_log::error(log, "Found invalid utf-8 when trying to convert to utf-16.");
        conv_log::dataInt(log, "m_errorAction", m_errorAction);
      }
    }
  }
  return ok;
}
