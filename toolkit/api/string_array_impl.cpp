/*
 * Keeps an ordered array of heap-allocated strings in step with a count per distinct text.
 * Additions run through addBytes and addString, which normalises the text, consults the
 * fingerprint set and the counts, and only then stores it; removals go through takeOut or
 * removeAll, which undo the count. Public methods that reach the strings take the object's lock,
 * and the private helpers rely on it being held, except renormalizeAll, which locks for itself. A
 * stored text must be uncounted before it changes and counted again afterwards, or the whole set
 * rebuilt, because its count is found by its bytes.
 */
#include "toolkit/api/string_array_impl.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/text/charset_names.h"

namespace {

// The view borrows the builder's buffer, so it must not be used after the builder is changed or
// deleted.
std::string_view viewOf(const CharBuilder& sb) { return {sb.getString(), sb.getSize()}; }

bool sameBytes(const CharBuilder& sb, std::string_view text) { return viewOf(sb) == text; }

// Standard base64 as the serialized form reads it: every character outside
// the alphabet is skipped and the first '=' ends the field.
void decodeBase64Field(std::string_view field, std::string& out) {
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : field) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=')
      break;
    else
      continue;
    // Each symbol adds six bits, so four of them fill 24 bits and give three bytes, highest first.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two symbols left over hold 12 bits, of which the top eight are a byte: "Yw" is 24 and 48, so
  // bits is 1584 and 1584 >> 4 is 99, 'c'. A single symbol left over is too short for a byte and
  // gives nothing.
  if (count == 2) out.push_back(static_cast<char>(bits >> 4));
  if (count == 3) {
    // Three symbols hold 18 bits, two bytes and two spare bits: "YWI" makes 99720, which gives 97
    // and 98, "ab".
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
}

// UTF-16 code units of utf-8 text: one per sequence, two for a 4-byte one.
std::int32_t utf16Length(const CharBuilder& sb) {
  std::int32_t n = 0;
  for (unsigned char b : viewOf(sb)) {
    // Continuation bytes have the form 10xxxxxx and are not counted, so each sequence counts once,
    // at its lead byte. A lead byte of 0xF0 or more starts a four-byte sequence and counts once
    // more for the surrogate pair.
    if ((b & 0xC0) != 0x80) ++n;
    if (b >= 0xF0) ++n;
  }
  return n;
}

}  // namespace

StringArrayImpl::StringArrayImpl() { setClassId(kClassId); }

StringArrayImpl::~StringArrayImpl() {
  if (hasValidTag()) Clear();
}

StringArrayImpl* StringArrayImpl::create() { return new (std::nothrow) StringArrayImpl(); }

bool StringArrayImpl::toText(MultiString& out) {
  LockGuard lock(this);
  CharBuilder text;
  saveText(text);
  return out.setUtf8Sb(text);
}

// Switching trim off does not bring back what was cut earlier, since only the trimmed text is
// stored.
void StringArrayImpl::setTrim(bool on) {
  if (m_trim == on) return;
  m_trim = on;
  renormalizeAll();
}

void StringArrayImpl::setCrlf(bool on) {
  if (m_crlf == on) return;
  m_crlf = on;
  renormalizeAll();
}

// Rewrites the strings in place without touching their counts, then counts everything afresh. With
// trim turned on, "a" and " a" both become "a"; both stay in the array, and the rebuilt count for
// "a" is 2.
void StringArrayImpl::renormalizeAll() {
  LockGuard lock(this);
  for (std::int32_t i = 0; i < m_strings.size(); ++i)
    if (CharBuilder* sb = m_strings.sbAt(i)) normalize(*sb);
  // Two strings may have become one text, or one text another.
  if (m_seen) rebuildSeen();
}

// Changes the bytes that the counts are keyed by, so it runs on a text that is not counted yet, or
// is followed by a rebuild as in renormalizeAll.
void StringArrayImpl::normalize(CharBuilder& sb) const {
  if (m_trim) sb.trim();
  if (m_crlf)
    sb.toCrlf();
  else
    sb.crlfToLf();
  sb.minimizeMemory();
}

// ---- the seen set -----------------------------------------------------------

bool StringArrayImpl::seenContains(const CharBuilder& sb) const {
  // A miss here is final, because seenAddNew gives every counted text a fingerprint. A hit may
  // come from a stale or shared fingerprint, so the counts decide.
  if (!m_seen || !m_seen->contains(sb)) return false;
  return m_counts.find(viewOf(sb)) != m_counts.end();
}

// Looks up by view first, which the transparent hash allows, so a text already counted needs no
// std::string. False means that memory ran out and the text is not counted.
bool StringArrayImpl::seenAdd(const CharBuilder& sb) {
  auto it = m_counts.find(viewOf(sb));
  if (it == m_counts.end()) return seenAddNew(sb);
  ++it->second;
  return true;
}

bool StringArrayImpl::seenAddNew(const CharBuilder& sb) {
  try {
    // The step that can throw comes first, so a failure leaves neither a count nor a new
    // fingerprint behind.
    m_counts.emplace(std::string(viewOf(sb)), 1u);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_seen->add(sb);
  return true;
}

// A fingerprint stays in the set when its last text goes: another text may
// share it, and a stale one only costs the exact look-up.
void StringArrayImpl::seenRemove(const CharBuilder& sb) {
  auto it = m_counts.find(viewOf(sb));
  if (it == m_counts.end()) return;
  // An entry is erased when its count reaches zero, so being in the map means that at least one
  // stored string has this text. seenContains and the duplicate check test only for presence and
  // depend on that.
  if (--it->second == 0) m_counts.erase(it);
}

// Builds a set of the given size and counts every stored string into it. The new set is made
// before the old one is dropped, so if it can't be created the old set and counts stay as they
// were.
bool StringArrayImpl::resetSeen(std::uint32_t buckets) {
  StringHashSet* fresh = StringHashSet::createNew(buckets);
  if (!fresh) return false;
  m_seen.reset(fresh);
  m_counts.clear();
  for (std::int32_t i = 0; i < m_strings.size(); ++i)
    if (CharBuilder* sb = m_strings.sbAt(i))
      if (!seenAdd(*sb)) return false;
  return true;
}

void StringArrayImpl::rebuildSeen() {
  const auto n = static_cast<std::uint32_t>(m_strings.size());
  // Leaves room for 100 more strings but never goes below the default size: 500 strings give 600
  // buckets, 400 give 521.
  resetSeen(n + 100 > kSeenBuckets ? n + 100 : kSeenBuckets);
}

// ---- insertion and removal -----------------------------------------------

bool StringArrayImpl::addString(std::int32_t index, std::unique_ptr<CharBuilder> sb) {
  // A null text is how a failed allocation in addBytes arrives here.
  if (!sb) return false;
  // The set is made at the first insertion and dropped by Clear. A stored string therefore implies
  // that m_seen exists, which ReplaceAt needs when it counts its new text.
  if (!m_seen && !resetSeen(kSeenBuckets)) return false;
  // Must come before the look-up, so that duplicates are judged by the form that is stored: with
  // trim on, " a" is refused when "a" is present.
  normalize(*sb);
  // One fingerprint look-up decides most insertions: every counted text has
  // its fingerprint in the set, so a miss means a new text.
  if (m_seen->contains(*sb)) {
    auto it = m_counts.find(viewOf(*sb));
    // A refused duplicate still reports success, so loadLines carries on past repeated lines.
    // Nothing is stored, and sb frees the text on return.
    if (it != m_counts.end() && m_unique) return true;
    if (it != m_counts.end())
      ++it->second;
    else if (!seenAddNew(*sb))
      return false;
  } else if (!seenAddNew(*sb)) {
    return false;
  }
  CharBuilder* raw = sb.release();
  // An index outside the array, such as the -1 used by the appending callers, puts the string at
  // the end.
  const bool ok = index >= 0 && index < m_strings.size() ? m_strings.insertAt(index, raw) : m_strings.appendSb(raw);
  if (!ok) {
    // The text was counted before it was stored, so a failed insertion takes the count back. The
    // count is found by the text, so this must happen before the text is deleted.
    seenRemove(*raw);
    CharBuilder::deleteObject(raw);
  }
  return ok;
}

bool StringArrayImpl::addBytes(std::int32_t index, const char* bytes, std::uint32_t n) {
  return addString(index, std::unique_ptr<CharBuilder>(CharBuilder::createNewN(bytes, n)));
}

// Removes the slot and its count but not the text, which the caller then owns and must delete. Pop
// uses this to copy the text out first.
CharBuilder* StringArrayImpl::takeOut(std::int32_t index) {
  CharBuilder* sb = m_strings.sbAt(index);
  if (!sb) return nullptr;
  m_strings.removeAt(index);
  seenRemove(*sb);
  return sb;
}

// Closes the gaps in one pass and keeps the order. Removing "a" from [a, b, a, c] moves b and c to
// slots 0 and 1, then drops the two slots left at the end. Null slots are kept.
void StringArrayImpl::removeAll(std::string_view text) {
  std::int32_t kept = 0;
  std::vector<CharBuilder*> gone;
  for (std::int32_t i = 0; i < m_strings.size(); ++i) {
    CharBuilder* sb = m_strings.sbAt(i);
    if (sb && sameBytes(*sb, text))
      gone.push_back(sb);
    else
      m_strings.setAt(kept++, sb);
  }
  // With no match, each slot was just written back onto itself and there is nothing to drop.
  if (gone.empty()) return;
  while (m_strings.size() > kept) m_strings.removeAt(m_strings.size() - 1);
  // The texts are deleted only after their slots are gone, and each is uncounted first because the
  // count is found by its bytes.
  for (CharBuilder* sb : gone) {
    seenRemove(*sb);
    CharBuilder::deleteObject(sb);
  }
}

// ---- public operations --------------------------------------------------

std::int32_t StringArrayImpl::count() {
  LockGuard lock(this);
  return m_strings.size();
}

bool StringArrayImpl::Append(MultiString& text) {
  LockGuard lock(this);
  LogContextGuard context(*this, "Append");
  const CharBuilder& sb = text.getUtf8Sb();
  return addBytes(-1, sb.getString(), sb.getSize());
}

bool StringArrayImpl::AppendSerialized(MultiString& text) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendSerialized");
  std::string_view rest = viewOf(text.getUtf8Sb());
  // An empty text adds nothing, whereas a single comma stands for two empty strings.
  if (rest.empty()) return true;
  std::string bytes;
  for (;;) {
    // Fields may be empty: "YWI=,,Yw==" appends "ab", "" and "c".
    const std::size_t comma = rest.find(',');
    bytes.clear();
    decodeBase64Field(rest.substr(0, comma), bytes);
    // A decoded string ends at its first zero byte, and the rest of that field is dropped.
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string::npos) bytes.resize(nul);
    addBytes(-1, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return true;
}

void StringArrayImpl::Clear() {
  LockGuard lock(this);
  LogContextGuard context(*this, "Clear");
  for (std::int32_t i = 0; i < m_strings.size(); ++i) CharBuilder::deleteObject(m_strings.sbAt(i));
  // The slots still point at the texts deleted above, so they must be forgotten before anything
  // reads the array again. The set and the counts go too, and the next insertion makes a new set.
  m_strings.forgetAll();
  m_seen.reset();
  m_counts.clear();
}

bool StringArrayImpl::Contains(MultiString& text) {
  LockGuard lock(this);
  LogContextGuard context(*this, "Contains");
  const CharBuilder& sb = text.getUtf8Sb();
  // The text is looked up as given; trim and line-end conversion are applied to stored strings,
  // not to this one.
  if (m_seen) return seenContains(sb);
  for (std::int32_t i = 0; i < m_strings.size(); ++i)
    if (const CharBuilder* s = m_strings.sbAt(i); s && s->equalsSb(sb)) return true;
  return false;
}

std::int32_t StringArrayImpl::FindStr(MultiString& text, std::int32_t first) {
  LockGuard lock(this);
  LogContextGuard context(*this, "FindStr");
  const std::string_view wanted = viewOf(text.getUtf8Sb());
  for (std::int32_t i = first < 0 ? 0 : first; i < m_strings.size(); ++i)
    if (const CharBuilder* s = m_strings.sbAt(i); s && sameBytes(*s, wanted)) return i;
  return -1;
}

// Goes through the whole range case-sensitively before trying without case, so a later match in
// the right case beats an earlier one that differs. For "a*" in ["ABC", "abc"] the result is 1.
std::int32_t StringArrayImpl::FindFirstMatch(MultiString& pattern, std::int32_t first) {
  LockGuard lock(this);
  LogContextGuard context(*this, "FindFirstMatch");
  const char* p = pattern.getUtf8();
  if (first < 0) first = 0;
  for (bool caseSensitive : {true, false})
    for (std::int32_t i = first; i < m_strings.size(); ++i)
      if (const CharBuilder* s = m_strings.sbAt(i); s && s->matchesWildcard(p, caseSensitive)) return i;
  return -1;
}

bool StringArrayImpl::GetString(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  LogContextGuard context(*this, "GetString");
  CharBuilder* sb = m_strings.sbAt(index);
  if (!sb) return false;
  return out.setUtf8Sb(*sb);
}

std::int32_t StringArrayImpl::GetStringLength(std::int32_t index) {
  LockGuard lock(this);
  const CharBuilder* sb = m_strings.sbAt(index);
  if (!sb) return 0;
  // Counts UTF-16 units, not bytes. For 7-bit text the two are equal, so the size will do;
  // otherwise a two-byte character counts 1 and a four-byte one 2.
  return sb->is7bit(0) ? static_cast<std::int32_t>(sb->getSize()) : utf16Length(*sb);
}

void StringArrayImpl::InsertAt(std::int32_t index, MultiString& text) {
  LockGuard lock(this);
  LogContextGuard context(*this, "InsertAt");
  const CharBuilder& sb = text.getUtf8Sb();
  addBytes(index, sb.getString(), sb.getSize());
}

void StringArrayImpl::ReplaceAt(std::int32_t index, MultiString& text) {
  LockGuard lock(this);
  LogContextGuard context(*this, "ReplaceAt");
  const CharBuilder& fresh = text.getUtf8Sb();
  CharBuilder* sb = m_strings.sbAt(index);
  // With no string at this index the text goes through the normal insertion rule instead, which
  // appends it when the index is outside the array.
  if (!sb) {
    addBytes(index, fresh.getString(), fresh.getSize());
    return;
  }
  // The old text must be uncounted before setSb overwrites it, and the new one counted only after
  // normalize has given it its final bytes.
  seenRemove(*sb);
  sb->setSb(fresh);
  normalize(*sb);
  seenAdd(*sb);
}

bool StringArrayImpl::LastString(MultiString& out) {
  LockGuard lock(this);
  LogContextGuard context(*this, "LastString");
  // On an empty array the index is -1, and the code relies on sbAt giving null for it.
  CharBuilder* sb = m_strings.sbAt(m_strings.size() - 1);
  return sb && out.setUtf8Sb(*sb);
}

bool StringArrayImpl::Pop(MultiString& out) {
  LockGuard lock(this);
  LogContextGuard context(*this, "Pop");
  CharBuilder* sb = takeOut(m_strings.size() - 1);
  if (!sb) return false;
  const bool ok = out.setUtf8Sb(*sb);
  CharBuilder::deleteObject(sb);
  return ok;
}

void StringArrayImpl::Remove(MultiString& text) {
  LockGuard lock(this);
  LogContextGuard context(*this, "Remove");
  removeAll(viewOf(text.getUtf8Sb()));
}

bool StringArrayImpl::RemoveAt(std::int32_t index) {
  LockGuard lock(this);
  CharBuilder* sb = takeOut(index);
  if (!sb) return false;
  CharBuilder::deleteObject(sb);
  return true;
}

// ---- lines -------------------------------------------------------------------

bool StringArrayImpl::loadLines(const CharBuilder& text, LogSink& log) {
  // The work is done on a copy, since the carriage returns are removed in place and the line views
  // below point into it.
  CharBuilder copy;
  if (!copy.appendSb(text)) return false;
  copy.removeChar('\r');
  // One closing line feed ends the last line and does not start another: "a\r\nb\r\n" gives two
  // lines, while "a\n\n" gives "a" and an empty one.
  if (copy.getSize() > 0 && copy.lastChar() == '\n') copy.shorten(1);
  if (copy.getSize() == 0) return true;
  const std::uint32_t lines = copy.countChar('\n') + 1;
  // A large load into an empty array sizes the set and the map once, up front: 1000 lines give
  // 1100 buckets. From 522 lines on this applies; smaller loads use the default set made by
  // addString.
  if (m_strings.size() == 0 && lines >= kSeenBuckets + 1) {
    bool sized = resetSeen(lines + 100);
    try {
      m_counts.reserve(lines);
    } catch (const std::bad_alloc&) {
      sized = false;
    }
    if (!sized) {
      log.logError("checkCreateSeen failed. (internal error)");
      return false;
    }
  }
  std::string_view rest = viewOf(copy);
  for (;;) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Lines added before a failure stay in the array.
    if (!addBytes(-1, line.data(), static_cast<std::uint32_t>(line.size()))) {
      log.logError("Failed to add string");
      return false;
    }
    if (end == std::string_view::npos) return true;
    rest.remove_prefix(end + 1);
  }
}

void StringArrayImpl::LoadFromText(MultiString& text) {
  LockGuard lock(this);
  LogContextGuard context(*this, "LoadFromText");
  loadLines(text.getUtf8Sb(), getLog());
}

bool StringArrayImpl::LoadFromFile(MultiString& path) {
  LockGuard lock(this);
  LogContextGuard context(*this, "LoadFromFile");
  LogSink& log = getLog();
  log.logDataMs("path", path);
  ByteBuffer bytes;
  bool ok = bytes.loadFileX(path, &log);
  if (ok) {
    // A file that names its encoding with a byte-order mark is read in it;
    // any other is ANSI text.
    const auto* b = bytes.getData();
    const std::uint32_t n = bytes.getSize();
    MultiString text;
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
      ok = text.setFromBytesNamed("utf-16", bytes, &log);
    else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
      ok = text.setFromBytesNamed("utf-16be", bytes, &log);
    else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
      ok = text.setUtf8N(reinterpret_cast<const char*>(b) + 3, n - 3);
    else
      ok = text.setAnsiN(reinterpret_cast<const char*>(b), n);
    ok = ok && loadLines(text.getUtf8Sb(), log);
  }
  logSuccess(ok);
  return ok;
}

bool StringArrayImpl::LoadFromFile2(MultiString& path, MultiString& charset) {
  LockGuard lock(this);
  LogContextGuard context(*this, "LoadFromFile2");
  LogSink& log = getLog();
  log.logDataMs("path", path);
  log.logDataMs("charset", charset);
  MultiString text;
  const bool ok = text.loadFile(path.getUtf8(), charset.getUtf8(), &log) && loadLines(text.getUtf8Sb(), log);
  logSuccess(ok);
  return ok;
}

// Line ends at the end of a string are cut before one is written, so "a\r\n" and "b" give two
// lines with no blank one between. The closing trim works on the joined text and takes the last
// line end with it.
void StringArrayImpl::saveText(CharBuilder& out) {
  const char* lineEnd = m_crlf ? "\r\n" : "\n";
  for (std::int32_t i = 0; i < m_strings.size(); ++i) {
    const CharBuilder* sb = m_strings.sbAt(i);
    if (!sb) continue;
    std::string_view s = viewOf(*sb);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    out.appendN(s.data(), static_cast<std::uint32_t>(s.size()));
    out.append(lineEnd);
  }
  out.trim();
}

bool StringArrayImpl::SaveToText(MultiString& out) {
  LockGuard lock(this);
  LogContextGuard context(*this, "SaveToText");
  CharBuilder text;
  saveText(text);
  out.setUtf8Sb(text);
  return true;
}

bool StringArrayImpl::SaveToFile(MultiString& path) {
  LockGuard lock(this);
  LogContextGuard context(*this, "SaveToFile");
  LogSink& log = getLog();
  CharBuilder directory;
  FileHandle file;
  int kind = 0;
  bool ok = FileSys::ensureFileUtf8(path.getUtf8(), directory, &log) &&
            FileSys::openFileForWrite(file, path, kind, &log);
  // The lines go out in pieces of about a mebibyte rather than one write
  // each.
  constexpr std::uint32_t kPiece = 1u << 20;
  const char* lineEnd = m_crlf ? "\r\n" : "\n";
  CharBuilder piece;
  // The loop makes one pass beyond the last string to write what is still in the piece. Unlike
  // saveText, strings go out with their own trailing line ends, and the last one is followed by a
  // line end too.
  for (std::int32_t i = 0; ok && i <= m_strings.size(); ++i) {
    const bool last = i == m_strings.size();
    if (!last)
      if (const CharBuilder* sb = m_strings.sbAt(i)) ok = piece.appendSb(*sb) && piece.append(lineEnd);
    if (ok && (last || piece.getSize() >= kPiece)) {
      ok = FileSys::writeToOpenFile(file, piece.getString(), piece.getSize(), &log);
      piece.clear();
    }
    if (!ok) log.logError("Failed to write string entry.");
  }
  logSuccess(ok);
  return ok;
}

bool StringArrayImpl::SaveToFile2(MultiString& path, MultiString& charset) {
  LockGuard lock(this);
  LogContextGuard context(*this, "SaveToFile2");
  bool ok;
  {
    LogContextGuard inner(&getLog(), "saveToFile2");
    CharBuilder textSb;
    // The whole text is built and converted in memory before the file is written, so a failed
    // conversion leaves the file unwritten.
    saveText(textSb);
    MultiString text;
    text.setUtf8Sb(textSb);
    ByteBuffer bytes;
    if (charset.getUtf8Sb().equalsNoCase("ansi")) {
      ok = bytes.append(text.getAnsi(), text.getAnsiSize());
    } else {
      CharsetSpec spec;
      spec.setByName(charset.getUtf8());
      const auto page = static_cast<UINT>(spec.getCodePage());
      ok = spec.bomPreference == kBomWrite ? text.appendBytesWithBom(page, bytes)
                                           : text.appendBytesInCodePage(page, bytes);
    }
    ok = ok && FileSys::writeFile(path, bytes.getData(), bytes.getSize(), nullptr);
  }
  logSuccess(ok);
  return ok;
}

bool StringArrayImpl::SaveNthToFile(std::int32_t index, MultiString& path) {
  LockGuard lock(this);
  LogContextGuard context(*this, "SaveNthToFile");
  const CharBuilder* sb = m_strings.sbAt(index);
  return sb && sb->saveToFile(path.getUtf8(), &getLog());
}

bool StringArrayImpl::Serialize(MultiString& out) {
  LockGuard lock(this);
  LogContextGuard context(*this, "Serialize");
  CharBuilder text;
  CharBuilder field;
  for (std::int32_t i = 0; i < m_strings.size(); ++i) {
    const CharBuilder* sb = m_strings.sbAt(i);
    // The comma is written before empty and null slots are skipped, so each slot keeps its place:
    // "ab", "" and "c" give "YWI=,,Yw==".
    if (i > 0) text.appendChar(',');
    if (!sb || sb->getSize() == 0) continue;
    field.clear();
    ByteBuffer::encodeBytes("base64", sb->getString(), sb->getSize(), field);
    field.trim();
    text.appendSb(field);
  }
  out.setUtf8Sb(text);
  return true;
}

void StringArrayImpl::Sort(bool ascending) {
  LockGuard lock(this);
  LogContextGuard context(*this, "Sort");
  // Only the order changes, not the texts, so the counts stay right without a rebuild.
  m_strings.sortStrings(ascending);
}

void StringArrayImpl::SplitAndAppend(MultiString& text, MultiString& boundary) {
  LockGuard lock(this);
  LogContextGuard context(*this, "SplitAndAppend");
  std::string_view rest = viewOf(text.getUtf8Sb());
  const std::string_view mark = viewOf(boundary.getUtf8Sb());
  // An empty boundary cuts nowhere, so a text that isn't empty goes in as one string.
  if (mark.empty()) {
    if (!rest.empty()) addBytes(-1, rest.data(), static_cast<std::uint32_t>(rest.size()));
    return;
  }
  while (!rest.empty()) {
    // Boundaries at the front are skipped one by one, so no empty strings arise: ",a,,b," cut at
    // "," gives "a" and "b".
    if (rest.substr(0, mark.size()) == mark) {
      rest.remove_prefix(mark.size());
      continue;
    }
    const std::size_t end = rest.find(mark);
    const std::string_view piece = rest.substr(0, end);
    if (!addBytes(-1, piece.data(), static_cast<std::uint32_t>(piece.size()))) return;
    rest.remove_prefix(piece.size());
  }
}

void StringArrayImpl::copyStrings(CharBuilderArray& out) {
  LockGuard lock(this);
  for (std::int32_t i = 0; i < m_strings.size(); ++i) {
    const CharBuilder* sb = m_strings.sbAt(i);
    CharBuilder* copy = sb ? CharBuilder::createNewCopy(*sb) : nullptr;
    // A null slot or a failed copy ends the walk, and out keeps the copies made so far. A copy
    // that out did not accept still belongs to this method and is deleted here.
    if (!copy || !out.appendSb(copy)) {
      CharBuilder::deleteObject(copy);
      return;
    }
  }
}

void StringArrayImpl::Subtract(StringArrayImpl& other) {
  CharBuilderArray theirs;
  other.copyStrings(theirs);
  LockGuard lock(this);
  LogContextGuard context(*this, "Subtract");
  // Looping over copies lets an array be subtracted from itself. The look-up saves removeAll's
  // walk over the whole array for texts that are absent, including repeats already removed.
  for (std::int32_t i = 0; i < theirs.size(); ++i)
    if (const CharBuilder* sb = theirs.sbAt(i); sb && (!m_seen || seenContains(*sb))) removeAll(viewOf(*sb));
  theirs.deleteAllStrings();
}

void StringArrayImpl::Union(StringArrayImpl& other) {
  CharBuilderArray theirs;
  other.copyStrings(theirs);
  LockGuard lock(this);
  LogContextGuard context(*this, "Union");
  // The list is a fixed copy, so the union of an array with itself ends: ["x"] becomes ["x", "x"],
  // or stays as it is when duplicates are refused.
  for (std::int32_t i = 0; i < theirs.size(); ++i)
    if (const CharBuilder* sb = theirs.sbAt(i)) addBytes(-1, sb->getString(), sb->getSize());
  theirs.deleteAllStrings();
}

// ---- for other components ------------------------------------------------

bool StringArrayImpl::appendUtf8(const char* text) {
  if (!text) return false;
  LockGuard lock(this);
  return addBytes(-1, text, static_cast<std::uint32_t>(std::strlen(text)));
}

bool StringArrayImpl::appendN(const char* bytes, std::uint32_t n) {
  LockGuard lock(this);
  return addBytes(-1, bytes, n);
}

bool StringArrayImpl::appendAnsi(const char* text) {
  if (!text) return false;
  MultiString s;
  if (!s.setAnsi(text)) return false;
  const CharBuilder& sb = s.getUtf8Sb();
  // The conversion needs no lock, and appendN takes it for the insertion alone.
  return appendN(sb.getString(), sb.getSize());
}

bool StringArrayImpl::copyStringTo(std::int32_t index, CharBuilder& out) {
  LockGuard lock(this);
  const CharBuilder* sb = m_strings.sbAt(index);
  return sb && out.appendSb(*sb);
}

// The array keeps ownership: removing the string or clearing the array ends the pointer's life,
// and ReplaceAt rewrites the same object in place.
const CharBuilder* StringArrayImpl::builderAt(std::int32_t index) {
  LockGuard lock(this);
  return m_strings.sbAt(index);
}

void StringArrayImpl::join(const char* delimiter, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  m_strings.join(delimiter, out);
}

// The array's order decides, not the position in the text: with ["b", "a"] and the text "ab", out
// becomes "b". When nothing is found, out is left empty.
bool StringArrayImpl::findFirstContainedIn(const CharBuilder& text, bool caseSensitive, CharBuilder& out) {
  LockGuard lock(this);
  out.clear();
  for (std::int32_t i = 0; i < m_strings.size(); ++i) {
    const CharBuilder* sb = m_strings.sbAt(i);
    if (!sb) continue;
    const bool found = caseSensitive ? text.contains(sb->getString()) : text.containsNoCase(sb->getString());
    if (found) return out.appendSb(*sb);
  }
  return false;
}

bool StringArrayImpl::appendBuilders(const CharBuilderArray& list) {
  LockGuard lock(this);
  for (std::int32_t i = 0; i < list.size(); ++i)
    if (const CharBuilder* sb = list.sbAt(i)) addBytes(-1, sb->getString(), sb->getSize());
  return true;
}
