// The table-driven engines of CharsetConverter: code page to UTF-16 through
// a SingleByteTable or a to-Unicode CodePageTable, UTF-16 to a code page
// through a from-Unicode CodePageTable, and UTF-16 <-> UTF-8 by code.
//
// Each engine makes one pass over its input and writes its output straight
// into room reserved at the end of the caller's buffer, one chunk at a
// time, so the buffer grows in large steps and nothing is copied twice.
#include <cstring>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/code_page_tables.h"
#include "toolkit/text/conv_log.h"
#include "toolkit/text/utf_helpers.h"

namespace {

// Output written straight into room reserved at the end of the caller's
// buffer, a chunk at a time; what was written is committed when the room
// runs short and at the end. A failed reservation stops the output and is
// reported by finish.
class DirectOut {
 public:
  static constexpr std::uint32_t kChunk = 16384;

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

inline void put2(std::uint8_t*& p, std::uint32_t u) {
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p += 2;
}

}  // namespace

bool CharsetConverter::isTableDrivenPage(int codePage) {
  // 28600 and 28601 have tables, but are not converted.
  if (codePage == 28600 || codePage == 28601) return false;
  return codePage == 52936 || isSingleByteTablePage(codePage) || isMultiByteTablePage(codePage);
}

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
  return convertToUnicodeHCVar(multiByteToUnicodeTable(codePage), bytes, n, out, log);
}

namespace {

// How a to-Unicode loop writes one unit: as UTF-16 (the pivot), or straight
// as the UTF-8 the second stage would make of it, which spares the pivot on
// the way from a table page to UTF-8. Unit 0 is written only by the UTF-16
// writer; the UTF-8 stage skips it. Table units are never surrogates.
struct Utf16Writer {
  static constexpr std::uint32_t kMax = 2;
  static void zero(std::uint8_t*& p) { put2(p, 0); }
  static void unit(std::uint8_t*& p, std::uint32_t u) { put2(p, u); }
};

struct Utf8Writer {
  static constexpr std::uint32_t kMax = 3;
  static void zero(std::uint8_t*&) {}
  // One to three bytes without a data-dependent branch; nothing for 0.
  static void unit(std::uint8_t*& p, std::uint32_t u) {
    const bool two = u >= 0x80, three = u >= 0x800;
    const std::uint8_t low = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
    const std::uint8_t mid = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F));
    p[0] = static_cast<std::uint8_t>(three ? (0xE0 | (u >> 12)) : two ? (0xC0 | (u >> 6)) : u);
    p[1] = three ? mid : low;
    p[2] = low;
    p += (u != 0) + two + three;
  }
};

// Single-byte page: the byte 0 gives unit 0; other unmapped bytes are
// dropped.
template <class W>
bool lookupLoop(const SingleByteTable& table, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out) {
  DirectOut o(out);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!o.room(W::kMax)) break;
    const std::uint8_t b = bytes[i];
    const std::uint16_t u = table.units[b];
    if (u != 0) {
      W::unit(o.p, u);
    } else if (b == 0) {
      W::zero(o.p);
    }
  }
  return o.finish();
}

bool isEucRowByte(std::uint8_t b) { return b >= 0xA1 && b <= 0xFE; }

// Multi-byte page. A pair is tried before the single byte at every
// position, so a byte that is both a character and the lead of a mapped
// pair is read as part of the pair. In 51932, 8F and two row bytes are one
// JIS X 0212 character (dropped when the table has none). perfect is
// cleared when a byte was dropped.
template <class W>
bool pairLoop(const CodePageTable& table, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
              bool* perfect) {
  const bool ascii = table.isAsciiIdentity();
  const CodePageTable* jis0212 = table.codePage == 51932 ? jis0212ToUnicodeTable() : nullptr;
  DirectOut o(out);
  std::uint32_t i = 0;
  while (i < n) {
    if (!o.room(W::kMax)) break;
    const std::uint8_t b = bytes[i];
    if (ascii && b < 0x80) {
      if (b) {
        W::unit(o.p, b);
      } else {
        W::zero(o.p);
      }
      ++i;
      continue;
    }
    if (b == 0x8F && jis0212 && n - i >= 3 && isEucRowByte(bytes[i + 1]) && isEucRowByte(bytes[i + 2])) {
      std::uint8_t v[2];
      std::uint32_t vl = 0;
      jis0212->lookup(bytes + i + 1, v, &vl);
      if (vl == 2) {
        W::unit(o.p, v[0] | (v[1] << 8));
      } else {
        *perfect = false;
      }
      i += 3;
      continue;
    }
    if (i + 1 < n) {
      std::uint8_t v[2];
      std::uint32_t vl = 0;
      table.lookup(bytes + i, v, &vl);
      if (vl != 0) {
        // To-Unicode tables hold two-byte values (one UTF-16 unit) only.
        W::unit(o.p, v[0] | (vl == 2 ? v[1] << 8 : 0));
        i += 2;
        continue;
      }
    } else if (b == 0) {
      W::zero(o.p);
      ++i;
      continue;
    }
    const std::uint16_t u = table.directUnit(b);
    if (u != 0) {
      W::unit(o.p, u);
    } else {
      *perfect = false;  // dropped
    }
    ++i;
  }
  return o.finish();
}

}  // namespace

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
  const bool ok = pairLoop<Utf16Writer>(*table, bytes, n, out, &perfect);
  if (!perfect && conv_log::verbose(log)) conv_log::error(log, "imperfect conversion in convertToUnicodeHCVar");
  return ok;
}

bool CharsetConverter::convertTableToUtf8(int codePage, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
                                          LogSink* log) {
  if (!bytes || n == 0) return true;
  if (!isTableDrivenPage(codePage) || !loadToUnicodeTable(codePage, log)) return false;
  if (const SingleByteTable* single = singleByteToUnicodeTable(codePage))
    return lookupLoop<Utf8Writer>(*single, bytes, n, out);
  const CodePageTable* table = multiByteToUnicodeTable(codePage);
  if (!table) {
    conv_log::error(log, "convertToUnicodeHCVar: missing hc");
    return false;
  }
  bool perfect = true;
  const bool ok = pairLoop<Utf8Writer>(*table, bytes, n, out, &perfect);
  if (!perfect && conv_log::verbose(log)) conv_log::error(log, "imperfect conversion in convertToUnicodeHCVar");
  return ok;
}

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
  // A trailing odd byte is half a unit: it cannot be converted.
  bool perfect = (n & 1) == 0;
  n &= ~1u;
  if (n == 0) return false;
  const bool ascii = table->isAsciiIdentity();
  const CodePageTable* jis0212 = table->codePage == 51932 ? jis0212FromUnicodeTable() : nullptr;
  DirectOut o(out);
  for (std::uint32_t i = 0; i < n; i += 2) {
    if (!o.room(3)) break;
    const std::uint8_t lo = bytes[i], hi = bytes[i + 1];
    if (ascii && hi == 0 && lo < 0x80) {
      *o.p++ = lo;
      continue;
    }
    std::uint8_t v[2];
    std::uint32_t vl = 0;
    table->lookup(bytes + i, v, &vl);
    if (vl == 0 && jis0212) {
      jis0212->lookup(bytes + i, v, &vl);
      if (vl != 0) *o.p++ = 0x8F;  // a JIS X 0212 character
    }
    if (vl != 0) {
      std::memcpy(o.p, v, vl);
      o.p += vl;
    } else if (lo == 0 && hi == 0) {
      *o.p++ = 0;
    } else {
      perfect = false;  // not mapped: dropped
    }
  }
  return o.finish() && perfect;
}

bool CharsetConverter::convertFromUnicode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
                                          LogSink* log) {
  if (!bytes || n == 0) return true;
  conv_log::ContextGuard ctx(log, "convertFromUnicode", conv_log::verbose(log));
  bool result = (n & 1) == 0;
  n &= ~1u;
  if (n == 0) return false;
  const bool combine = m_combineSurrogates && fourByteUtf8.load(std::memory_order_relaxed) != 0;
  DirectOut o(out);
  const std::uint32_t units = n / 2;
  for (std::uint32_t k = 0; k < units; ++k) {
    if (!o.room(4)) break;
    const std::uint32_t u = bytes[2 * k] | (bytes[2 * k + 1] << 8);
    std::uint8_t* p = o.p;
    if (u >= 0xD800 && u <= 0xDBFF && combine && k + 1 < units) {
      const std::uint32_t v = bytes[2 * k + 2] | (bytes[2 * k + 3] << 8);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        const std::uint32_t cp = (((u & 0x3FF) << 10) | (v & 0x3FF)) + 0x10000;
        p[0] = static_cast<std::uint8_t>(0xF0 | (cp >> 18));
        p[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        p[2] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        p[3] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        o.p += 4;
        ++k;
        continue;
      }
    }
    // Lone surrogates included; U+0000 is skipped.
    Utf8Writer::unit(o.p, u);
  }
  return o.finish() && result;
}

bool CharsetConverter::cv_utf8_to_utf16(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  if (!bytes || n == 0) return true;
  conv_log::ContextGuard ctx(log, "cv_utf8_to_utf16", conv_log::verbose(log));
  DirectOut o(out);
  std::uint32_t i = 0;
  while (i < n) {
    if (!o.room(4)) break;
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      put2(o.p, b);
      ++i;
      continue;
    }
    // Only bytes inside the input are read: a sequence cut by the end is
    // ill-formed, and only its ill-formed prefix is dropped.
    std::uint32_t cp = 0;
    const std::uint32_t used = utf8_detail::decodeOne(bytes + i, n - i, &cp);
    i += used;
    if (cp == utf8_detail::kIllFormed) {
      if (conv_log::verbose(log)) {
        conv_log::error(log, "Found invalid utf-8 when trying to convert to utf-16.");
        conv_log::dataInt(log, "m_errorAction", m_errorAction);
      }
      continue;
    }
    if (cp < 0x10000) {
      put2(o.p, cp);
    } else {
      const std::uint32_t c = cp - 0x10000;
      put2(o.p, 0xD800 | (c >> 10));
      put2(o.p, 0xDC00 | (c & 0x3FF));
    }
  }
  return o.finish();
}
