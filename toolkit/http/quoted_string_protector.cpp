/*
 * Swaps the quoted parts of a text for numbered placeholders and puts them back later. protect
 * fills the skeleton and the item list in one pass; the caller may then edit a copy of the
 * skeleton and give it to restore, which looks the numbers up in the same object. A new protect
 * discards the items, so restore has to run before it.
 */
#include "toolkit/http/quoted_string_protector.h"

#include <cstring>

namespace {

// A '-' stands where a number would, so the escape can never be read as a placeholder.
constexpr char kEscapedOpener[] = "<[[-]]>";

// Stops at the first mismatch and so never reads beyond the terminating NUL.
bool opensPlaceholder(const char* s) { return s[0] == '<' && s[1] == '[' && s[2] == '['; }

}  // namespace

QuotedStringProtector::QuotedStringProtector() { m_items.ownsElements = 1; }

QuotedStringProtector::~QuotedStringProtector() = default;

void QuotedStringProtector::protect(const char* text, bool honourBackslash) {
  m_skeleton.clear();
  m_items.deleteAll();
  if (!text) return;
  // Looking one character past the limit is enough to recognize a text that is too long, without
  // measuring all of it.
  const std::size_t n = strnlen(text, kMaxTextLength + 1);
  if (n == 0 || n > kMaxTextLength) return;

  CharBuilder item;
  bool inQuotes = false;
  // A part that cannot be stored would leave its number to the next one:
  // then nothing is kept at all.
  auto closePart = [&] {
    m_skeleton.append("<[[");
    // The size before the append is the index the part will get. For a="x;y"; b the skeleton
    // becomes a=<[[0]]>; b and item 0 is x;y.
    m_skeleton.appendInt(m_items.size());
    m_skeleton.append("]]>");
    inQuotes = false;
    CharBuilder* copy = CharBuilder::createNewCopy(item);
    if (m_items.append2(copy)) return true;
    delete copy;
    m_skeleton.clear();
    m_items.deleteAll();
    return false;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char ch = text[i];
    if (!inQuotes) {
      if (ch == '"') {
        inQuotes = true;
        item.clear();
      } else if (ch == '<' && opensPlaceholder(text + i)) {
        m_skeleton.append(kEscapedOpener);
        // Together with the loop's own step this passes all three characters of the opener.
        i += 2;
      } else {
        m_skeleton.appendChar(ch);
      }
      continue;
    }
    if (honourBackslash && ch == '\\') {
      if (i + 1 == n) return;  // the part is dropped
      const char next = text[++i];
      if (next != '"') item.appendChar('\\');
      item.appendChar(next);
    } else if (ch == '"' || ch == '\r' || ch == '\n') {
      // The character that closes the part, be it a quote or a line break, goes neither into the
      // item nor into the skeleton.
      if (!closePart()) return;
    } else {
      item.appendChar(ch);
    }
  }
  if (inQuotes) closePart();
}

const CharBuilder* QuotedStringProtector::item(std::int32_t index) const { return m_items.sbAt(index); }

void QuotedStringProtector::restore(CharBuilder& text, bool addQuotes) const {
  const char* s = text.getString();
  const std::uint32_t n = text.getSize();
  CharBuilder out;
  std::uint32_t i = 0;
  while (i < n) {
    const auto* lt = static_cast<const char*>(std::memchr(s + i, '<', n - i));
    const std::uint32_t at = lt ? static_cast<std::uint32_t>(lt - s) : n;
    out.appendN(s + i, at - i);
    i = at;
    if (i == n) break;
    if (!opensPlaceholder(s + i)) {
      out.appendChar('<');
      ++i;
      continue;
    }
    if (std::strncmp(s + i, kEscapedOpener, sizeof kEscapedOpener - 1) == 0) {
      out.append("<[[");
      i += sizeof kEscapedOpener - 1;
      continue;
    }
    // At most ten digits are read, which cannot overflow 64 bits, and the index is compared with
    // count() before it is narrowed to 32.
    std::uint32_t j = i + 3;
    std::int64_t index = 0;
    while (j < n && j - i < 13 && s[j] >= '0' && s[j] <= '9') index = index * 10 + (s[j++] - '0');
    const CharBuilder* part = (j > i + 3 && std::strncmp(s + j, "]]>", 3) == 0 && index < count())
                                  ? item(static_cast<std::int32_t>(index))
                                  : nullptr;
    if (!part) {
      // Only the opener is copied; the rest follows as ordinary text, so with two items "<[[7]]>"
      // comes out unchanged.
      out.append("<[[");
      i += 3;
      continue;
    }
    if (addQuotes) {
      out.appendChar('"');
      for (std::uint32_t k = 0; k < part->getSize(); ++k) {
        if (part->charAt(k) == '"') out.appendChar('\\');
        out.appendChar(part->charAt(k));
      }
      out.appendChar('"');
    } else {
      out.appendSb(*part);
    }
    i = j + 3;
  }
  // The result is built apart and moved in at the end, because s points into text during the whole
  // loop.
  text.takeFrom(out);
}
