#pragma once
// QuotedStringProtector: takes every double-quoted part out of a text and
// leaves a numbered placeholder "<[[i]]>" in its place, so that a parser
// may strip blanks and split at separators without touching quoted text;
// restore puts the parts back.
//
// The skeleton holds "<[[" only where a placeholder starts: a "<[[" of the
// text outside quotes is written as the escape "<[[-]]>", which restore
// turns back into "<[[". So a text that itself holds "<[[0]]>" comes back
// unchanged, quoted or not.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_array.h"

class QuotedStringProtector {
 public:
  static constexpr std::uint32_t kMaxTextLength = 100000000;

  QuotedStringProtector();
  QuotedStringProtector(const QuotedStringProtector&) = delete;
  QuotedStringProtector& operator=(const QuotedStringProtector&) = delete;
  virtual ~QuotedStringProtector();

  // A null or empty text, or one longer than kMaxTextLength, gives an empty
  // skeleton and no items. A double quote, CR or LF closes a quoted part; a
  // text that ends inside one closes it too. With honourBackslash, inside
  // quotes a backslash before a double quote leaves the quote alone and a
  // backslash before any other character is kept with it; a backslash that
  // ends the text drops the quoted part it stands in.
  void protect(const char* text, bool honourBackslash);
  const CharBuilder& skeleton() const { return m_skeleton; }
  // The text of quoted part i (without its quotes); null out of range.
  const CharBuilder* item(std::int32_t index) const;
  std::int32_t count() const { return m_items.size(); }
  // Replaces each placeholder of the text, left to right, once, by its item
  // (in double quotes with addQuotes, a double quote inside then written
  // as \"); what an item brings in is never read again. A placeholder whose
  // number has no item is left as it is.
  void restore(CharBuilder& text, bool addQuotes) const;

 private:
  CharBuilder m_skeleton;
  CharBuilderArray m_items;
};
