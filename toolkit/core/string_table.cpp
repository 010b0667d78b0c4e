#include "toolkit/core/string_table.h"

#include <cstring>
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

namespace {

bool holds(const std::uint8_t* s, std::uint32_t n, const char* pattern, std::uint32_t m, bool caseSensitive) {
  if (m == 0) return true;
  for (std::uint32_t start = 0; start + m <= n; ++start) {
    std::uint32_t k = 0;
    if (caseSensitive) {
      while (k < m && s[start + k] == std::uint8_t(pattern[k])) ++k;
    } else {
      while (k < m && toUpperLatin1(s[start + k]) == toUpperLatin1(std::uint8_t(pattern[k]))) ++k;
    }
    if (k == m) return true;
  }
  return false;
}

// The charset's code page, or 0 with the log line when it is not accepted.
UINT codePageOf(const char* charsetName, LogSink* log) {
  const UINT cp = resolveCharsetName(charsetName, nullptr);
  if (cp == 0 && log) log->logData("invalidCharsetName", charsetName ? charsetName : "");
  return cp;
}

bool isUtf8Continuation(std::uint8_t c) { return (c & 0xC0) == 0x80; }

}  // namespace

StringTable::~StringTable() {
  LockGuard hold(this);
  m_offsets.clear();
  m_lengths.clear();
  m_text.clearAndFree();
  m_count = 0;
}

StringTable* StringTable::createNew() { return new (std::nothrow) StringTable(); }

void StringTable::clear() {
  LockGuard hold(this);
  m_offsets.clear();
  m_lengths.clear();
  m_text.clearAndFree();
  m_count = 0;
}

bool StringTable::reserve(std::int32_t extraBytes, std::int32_t growthStep) {
  LockGuard hold(this);
  m_offsets.setGrowthStep(growthStep);
  m_lengths.setGrowthStep(growthStep);
  return extraBytes <= 0 || m_text.ensureCapacity(m_text.getSize() + std::uint32_t(extraBytes));
}

bool StringTable::append(bool allowEmpty, const CharBuilder& s) {
  return appendBytes(allowEmpty, s.getString(), s.getSize());
}

bool StringTable::appendBytes(bool allowEmpty, const void* p, std::uint32_t n) {
  LockGuard hold(this);
  return appendLocked(allowEmpty, static_cast<const std::uint8_t*>(p), n);
}

bool StringTable::appendLocked(bool allowEmpty, const std::uint8_t* p, std::uint32_t n) {
  if (n == 0 && !allowEmpty) return false;
  const std::uint32_t offset = m_text.getSize();
  if (offset > 0x7FFFFFFFu - n || m_count == 0x7FFFFFFF) return false;
  if (n && !m_text.append(p, n)) return false;
  if (!m_offsets.push(std::int32_t(offset))) {
    m_text.setSize(offset);
    return false;
  }
  if (!m_lengths.push(std::int32_t(n))) {
    m_offsets.pop();
    m_text.setSize(offset);
    return false;
  }
  ++m_count;
  return true;
}

bool StringTable::get(std::int32_t index, CharBuilder& out) {
  LockGuard hold(this);
  if (index < 0 || index >= m_count) return false;
  const std::uint32_t n = std::uint32_t(m_lengths.at(index));
  return n == 0 || out.appendN(reinterpret_cast<const char*>(m_text.getData()) + m_offsets.at(index), n);
}

std::int32_t StringTable::findSubstring(std::int32_t startIndex, const char* pattern, bool caseSensitive) {
  if (!pattern) return -1;
  LockGuard hold(this);
  const std::uint32_t m = std::uint32_t(std::strlen(pattern));
  for (std::int32_t i = startIndex < 0 ? 0 : startIndex; i < m_count; ++i)
    if (holds(m_text.getData() + m_offsets.at(i), std::uint32_t(m_lengths.at(i)), pattern, m, caseSensitive)) return i;
  return -1;
}

bool StringTable::appendAllLines(CharBuilder& out) {
  LockGuard hold(this);
  for (std::int32_t i = 0; i < m_count; ++i)
    if (!get(i, out) || !out.appendTwoChars('\r', '\n')) return false;
  return true;
}

bool StringTable::appendSplit(const char* text, char delimiter, bool quotes, bool escapes) {
  if (!text) return true;
  LockGuard hold(this);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text);
  std::uint32_t start = 0, i = 0;
  bool inQuotes = false, escaped = false;
  for (; s[i]; ++i) {
    const char c = char(s[i]);
    if (escapes && escaped) {
      escaped = false;
    } else if (escapes && c == '\\') {
      escaped = true;
    } else if (quotes && c == '"') {
      inQuotes = !inQuotes;
    } else if (!(quotes && inQuotes) && c == delimiter) {
      if (!appendLocked(true, s + start, i - start)) return false;
      start = i + 1;
    }
  }
  return appendLocked(true, s + start, i - start);
}

bool StringTable::appendLines(const char* text) {
  if (!text) return true;
  LockGuard hold(this);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text);
  const std::uint32_t n = std::uint32_t(std::strlen(text));
  return appendLinePieces(s, n, 0xFFFFFFFFu);
}

// Lines of p[0..n) at LF, trailing CR and LF removed, each cut into pieces
// of at most maxPiece bytes that do not split a utf-8 character (unless one
// character alone is longer than maxPiece).
bool StringTable::appendLinePieces(const std::uint8_t* p, std::uint32_t n, std::uint32_t maxPiece) {
  std::uint32_t at = 0;
  while (at < n) {
    const void* lf = std::memchr(p + at, '\n', n - at);
    const std::uint32_t end = lf ? std::uint32_t(static_cast<const std::uint8_t*>(lf) - p) : n;
    std::uint32_t len = end - at;
    while (len && (p[at + len - 1] == '\r' || p[at + len - 1] == '\n')) --len;
    std::uint32_t done = 0;
    do {
      std::uint32_t piece = len - done;
      if (piece > maxPiece) {
        piece = maxPiece;
        while (piece && isUtf8Continuation(p[at + done + piece])) --piece;
        if (piece == 0) piece = maxPiece;
      }
      if (!appendLocked(true, p + at + done, piece)) return false;
      done += piece;
    } while (done < len);
    at = end + 1;
  }
  return true;
}

bool StringTable::appendLinesFromFile(std::int32_t maxLineLen, const char* charsetName, MultiString& path,
                                      LogSink* log) {
  LogContextGuard context(log, "appendLinesFromFile");
  const UINT cp = codePageOf(charsetName, log);
  if (cp == 0) return false;
  if (maxLineLen < 2) {
    if (log) {
      log->logError("maxLineLen is too small.");
      log->logDataInt("maxLineLen", maxLineLen);
    }
    return false;
  }
  ByteBuffer file;
  if (!file.loadFile(path.getUtf8(), log)) return false;
  ByteBuffer utf8;
  const ByteBuffer* text = &file;
  if (cp != 65001) {
    // Characters the page does not define are dropped; the rest is kept.
    convertCodePage(cp, 65001, file.getData(), file.getSize(), utf8, log);
    text = &utf8;
  }
  const std::uint8_t* p = text->getData();
  std::uint32_t n = text->getSize();
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3, n -= 3;
  LockGuard hold(this);
  return appendLinePieces(p, n, std::uint32_t(maxLineLen - 1));
}

bool StringTable::saveToFile(const char* charsetName, MultiString& path, LogSink* log) {
  LogContextGuard context(log, "saveToFile");
  const UINT cp = codePageOf(charsetName, log);
  if (cp == 0) return false;
  ByteBuffer out, lineEnd;
  NullLog quiet;
  if (!convertCodePage(65001, cp, "\r\n", 2, lineEnd, &quiet)) return false;
  {
    LockGuard hold(this);
    for (std::int32_t i = 0; i < m_count; ++i) {
      const std::uint8_t* s = m_text.getData() + m_offsets.at(i);
      const std::uint32_t len = std::uint32_t(m_lengths.at(i));
      // A character the page cannot hold is dropped; the line stays.
      const bool copied = cp == 65001 ? out.append(s, len) : (convertCodePage(65001, cp, s, len, out, &quiet), true);
      if (!copied || !out.appendBuffer(lineEnd)) return false;
    }
  }
  if (out.saveToFile(path.getUtf8(), log)) return true;
  if (log) log->logError("Failed to write the file.");
  return false;
}
