// The table-driven engines of CharsetConverter: code page to UTF-16 through
// a SingleByteTable or a to-Unicode CodePageTable, UTF-16 to a code page
// through a from-Unicode CodePageTable, and UTF-16 <-> UTF-8 by code.
//
// Each engine makes one pass over its input and gathers its output in a
// small fixed block that is appended to the caller's buffer when it fills
// and at the end, so the buffer grows in large steps.
#include <cstring>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/code_page_tables.h"
#include "toolkit/text/conv_log.h"
#include "toolkit/text/utf_helpers.h"

namespace {

template <std::uint32_t N>
class OutBlock {
 public:
  explicit OutBlock(ByteBuffer& out) : m_out(out) {}
  OutBlock(const OutBlock&) = delete;
  OutBlock& operator=(const OutBlock&) = delete;

  void put(std::uint8_t a) {
    if (m_used == N) flush();
    m_buf[m_used++] = a;
  }
  void put2(std::uint8_t a, std::uint8_t b) {
    if (m_used + 2 > N) flush();
    m_buf[m_used] = a;
    m_buf[m_used + 1] = b;
    m_used += 2;
  }
  void put3(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    if (m_used + 3 > N) flush();
    m_buf[m_used] = a;
    m_buf[m_used + 1] = b;
    m_buf[m_used + 2] = c;
    m_used += 3;
  }
  void putN(const std::uint8_t* p, std::uint32_t n) {
    if (m_used + n > N) flush();
    std::memcpy(m_buf + m_used, p, n);
    m_used += n;
  }
  // False when an append failed at any point.
  bool flush() {
    if (m_used) {
      if (!m_out.append(m_buf, m_used)) m_ok = false;
      m_used = 0;
    }
    return m_ok;
  }

 private:
  ByteBuffer& m_out;
  std::uint32_t m_used = 0;
  bool m_ok = true;
  std::uint8_t m_buf[N];
};

constexpr std::uint32_t kBlock = 512;
constexpr std::uint32_t kVarBlock = 200;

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

bool CharsetConverter::convertToUnicodeByLookup(const SingleByteTable& table, const std::uint8_t* bytes,
                                                std::uint32_t n, ByteBuffer& out, LogSink* log) {
  if (!bytes || n == 0) return true;
  conv_log::ContextGuard ctx(log, "convertToUnicodeByLookup", conv_log::verbose(log));
  OutBlock<kBlock> block(out);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    if (b == 0) {
      block.put2(0, 0);
      continue;
    }
    const std::uint16_t u = table.units[b];
    if (u == 0) continue;  // not mapped: dropped
    block.put2(static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8));
  }
  return block.flush();
}

bool CharsetConverter::convertToUnicodeHCVar(const CodePageTable* table, const std::uint8_t* bytes, std::uint32_t n,
                                             ByteBuffer& out, LogSink* log) {
  if (!table) {
    conv_log::error(log, "convertToUnicodeHCVar: missing hc");
    return false;
  }
  if (!bytes || n == 0) return true;
  const bool ascii = table->isAsciiIdentity();
  bool perfect = true;
  OutBlock<kVarBlock> block(out);
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (ascii && b < 0x80) {
      block.put2(b, 0);
      ++i;
      continue;
    }
    if (i + 1 < n) {
      // A pair is tried before the single byte at every position.
      std::uint8_t v[2];
      std::uint32_t vl = 0;
      table->lookup(bytes + i, v, &vl);
      if (vl != 0) {
        block.putN(v, vl);
        i += 2;
        continue;
      }
    } else if (b == 0) {
      block.put2(0, 0);
      ++i;
      continue;
    }
    const std::uint16_t u = table->directUnit(b);
    if (u != 0) {
      block.put2(static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8));
    } else {
      perfect = false;  // dropped
    }
    ++i;
  }
  if (!perfect && conv_log::verbose(log)) conv_log::error(log, "imperfect conversion in convertToUnicodeHCVar");
  return block.flush();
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
  OutBlock<kBlock> block(out);
  for (std::uint32_t i = 0; i < n; i += 2) {
    const std::uint8_t lo = bytes[i], hi = bytes[i + 1];
    if (ascii && hi == 0 && lo < 0x80) {
      block.put(lo);
      continue;
    }
    std::uint8_t v[2];
    std::uint32_t vl = 0;
    table->lookup(bytes + i, v, &vl);
    if (vl != 0) {
      block.putN(v, vl);
    } else if (lo == 0 && hi == 0) {
      block.put(0);
    } else {
      perfect = false;  // not mapped: dropped
    }
  }
  return block.flush() && perfect;
}

bool CharsetConverter::convertFromUnicode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
                                          LogSink* log) {
  if (!bytes || n == 0) return true;
  conv_log::ContextGuard ctx(log, "convertFromUnicode", conv_log::verbose(log));
  bool result = (n & 1) == 0;
  n &= ~1u;
  if (n == 0) return false;
  const bool combine = m_combineSurrogates && fourByteUtf8.load(std::memory_order_relaxed) != 0;
  OutBlock<kBlock> block(out);
  const std::uint32_t units = n / 2;
  for (std::uint32_t k = 0; k < units; ++k) {
    const std::uint32_t u = bytes[2 * k] | (bytes[2 * k + 1] << 8);
    if (u < 0x80) {
      if (u != 0) block.put(static_cast<std::uint8_t>(u));  // U+0000 is skipped
      continue;
    }
    if (u <= 0x7FF) {
      block.put2(static_cast<std::uint8_t>(0xC0 | (u >> 6)), static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF && combine && k + 1 < units) {
      const std::uint32_t v = bytes[2 * k + 2] | (bytes[2 * k + 3] << 8);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        const std::uint32_t cp = (((u & 0x3FF) << 10) | (v & 0x3FF)) + 0x10000;
        const std::uint8_t four[4] = {static_cast<std::uint8_t>(0xF0 | (cp >> 18)),
                                      static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)),
                                      static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)),
                                      static_cast<std::uint8_t>(0x80 | (cp & 0x3F))};
        block.putN(four, 4);
        ++k;
        continue;
      }
    }
    // Other units, lone surrogates included, take three bytes.
    block.put3(static_cast<std::uint8_t>(0xE0 | (u >> 12)), static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F)),
               static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
  }
  return block.flush() && result;
}

bool CharsetConverter::cv_utf8_to_utf16(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  if (!bytes || n == 0) return true;
  conv_log::ContextGuard ctx(log, "cv_utf8_to_utf16", conv_log::verbose(log));
  OutBlock<kBlock> block(out);
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      block.put2(b, 0);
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
      block.put2(static_cast<std::uint8_t>(cp), static_cast<std::uint8_t>(cp >> 8));
    } else {
      const std::uint32_t c = cp - 0x10000;
      const std::uint32_t hi = 0xD800 | (c >> 10), lo = 0xDC00 | (c & 0x3FF);
      const std::uint8_t four[4] = {static_cast<std::uint8_t>(hi), static_cast<std::uint8_t>(hi >> 8),
                                    static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(lo >> 8)};
      block.putN(four, 4);
    }
  }
  return block.flush();
}
