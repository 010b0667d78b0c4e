/*
 * Puts the object's lock, and log contexts for the public calls, around one core string table.
 * Text comes in as single strings, lines, split pieces or map keys, and m_table does the storing
 * and searching. Single strings are read into a local CharBuilder first and then appended or
 * converted. getString calls stringAt with the lock already held, so the lock has to be
 * re-entrant.
 */
#include "toolkit/api/string_table_impl.h"

#include <new>

#include "toolkit/api/string_builder_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

StringTableImpl* StringTableImpl::create() { return new (std::nothrow) StringTableImpl(); }

bool StringTableImpl::toText(MultiString& out) {
  LockGuard lock(this);
  // Cleared first, so out is empty if the lines can't be gathered.
  out.clear();
  CharBuilder lines;
  return m_table.appendAllLines(lines) && out.setUtf8Sb(lines);
}

void StringTableImpl::clear() {
  LockGuard lock(this);
  m_table.clear();
}

bool StringTableImpl::append(MultiString& text) {
  LockGuard lock(this);
  return m_table.append(true, text.getUtf8Sb());
}

bool StringTableImpl::stringAt(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  if (index < 0 || index >= m_table.size()) return false;
  CharBuilder s;
  if (!m_table.get(index, s)) return false;
  return out.appendSbUtf8(s);
}

bool StringTableImpl::getString(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  // stringAt appends, so clearing here makes it a replacement and leaves out empty for a bad
  // index.
  out.clear();
  return stringAt(index, out);
}

std::int32_t StringTableImpl::intAt(std::int32_t index) {
  LockGuard lock(this);
  if (index < 0 || index >= m_table.size()) return -1;
  CharBuilder s;
  if (!m_table.get(index, s)) return -1;
  return s.toInt();
}

std::int32_t StringTableImpl::findSubstring(std::int32_t first, const char* text, bool exact) {
  LockGuard lock(this);
  return text ? m_table.findSubstring(first, text, exact) : -1;
}

bool StringTableImpl::appendHashMapKeys(const HashMap& map, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "appendHashMapKeys");
  return map.appendKeys(m_table);
}

bool StringTableImpl::AppendFromFile(std::int32_t maxLineLen, MultiString& charset, MultiString& path) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendFromFile");
  return m_table.appendLinesFromFile(maxLineLen, charset.getUtf8(), path, &getLog());
}

bool StringTableImpl::AppendFromSb(StringBuilderImpl& builder) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendFromSb");
  CharBuilder text;
  // The builder's own lock is taken inside this one and held only for the copy; the lines are then
  // cut from the copy.
  if (!builder.copyUtf8(text)) return false;
  // An empty builder adds no string and counts as success.
  return text.getSize() == 0 || m_table.appendLines(text.getString());
}

bool StringTableImpl::SaveToFile(MultiString& charset, MultiString& path) {
  LockGuard lock(this);
  LogContextGuard context(*this, "SaveToFile");
  return m_table.saveToFile(charset.getUtf8(), path, &getLog());
}

bool StringTableImpl::SplitAndAppend(MultiString& text, MultiString& delimiter, bool quotes, bool escapes) {
  LockGuard lock(this);
  LogContextGuard context(*this, "SplitAndAppend");
  const char* d = delimiter.getAnsi();
  // An empty delimiter never cuts: the whole text is one string.
  if (!*d) return m_table.append(true, text.getUtf8Sb());
  // Only the first byte of the delimiter cuts: ", " splits at the comma alone, and the blank stays
  // with the text.
  return m_table.appendSplit(text.getUtf8(), *d, quotes, escapes);
}
