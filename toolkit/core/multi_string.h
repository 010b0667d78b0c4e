#pragma once
// MultiString: the text type of the toolkit's interfaces. One text kept in
// up to two forms here, utf-8 and ANSI (the process code page), each with a
// validity flag; the missing form is converted on demand.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"

inline constexpr std::uint32_t kMultiStringTag = 0xC8E20FF6u;

class MultiString : public ObjectBase {
 public:
  MultiString() = default;
  MultiString(const MultiString&) = delete;
  MultiString& operator=(const MultiString&) = delete;
  ~MultiString() override;

  static MultiString* createNew();
  bool isValidString() const { return m_stringTag == kMultiStringTag; }

  // Replace the text; only the given form is then valid.
  bool setUtf8(const char* s);
  bool setUtf8Sb(const CharBuilder& sb);
  bool setAnsi(const char* s);

  bool appendUtf8(const char* s);
  // n bytes of utf-8; a leading EF BB BF is skipped.
  bool appendUtf8N(const char* bytes, std::uint32_t n);
  // Text in the process ANSI code page.
  bool appendAnsi(const char* s);

  // The forms, built when needed; valid until the string changes. Never null.
  const char* getUtf8();
  std::uint32_t getUtf8Size();
  const char* getAnsi();

  void clear();
  void clearAndFree();
  bool copyFrom(const MultiString& other);
  bool isEmpty() const;

  // Equality with utf-8 text (a leading byte-order mark skipped).
  bool equalsUtf8(const char* s);
  bool equalsUtf8NoCase(const char* s);

 private:
  bool ensureUtf8();
  bool ensureAnsi();

  std::uint32_t m_stringTag = kMultiStringTag;
  CharBuilder m_utf8;
  CharBuilder m_ansi;
  bool m_utf8Valid = true;
  bool m_ansiValid = false;
};
