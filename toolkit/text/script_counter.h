#pragma once
// ScriptCounter: the UTF-16 units of a text counted by script (27
// counters), and from the counts the narrowest charset that holds the
// text: a preferred one when the text converts to it, else a single-script
// code page, else utf-8. A short-lived stack object of one thread.
#include <cstdint>

class ByteBuffer;
class CharsetSpec;
class LogSink;

class ScriptCounter {
 public:
  enum Script : int {
    kLatin1 = 0,
    kGreek = 1,
    kHebrew = 2,
    kArabic = 3,
    kJapanese = 4,
    kKorean = 5,
    kChinese = 6,
    kThai = 7,
    kCyrillic = 8,
    kCentralEuropean = 9,
    kAscii = 10,
    kLatinExtendedAdditional = 11,
    kDevanagari = 12,  // to Sinhala (21), one 128-unit block each
    kLao = 22,
    kTibetan = 23,
    kMyanmar = 24,
    kGeorgian = 25,
    kOther = 26,
    kCount = 27,
  };

  ScriptCounter() = default;
  virtual ~ScriptCounter() = default;

  // Replaces the total (n) and the counters. Units of the symbol, CJK
  // punctuation, enclosed CJK, combining half-mark and full-width blocks
  // count in the total only; a surrogate counts as other.
  void countText(const char16_t* units, std::uint32_t n);
  // 0 for an index outside 0-26; counts above 2^31 - 1 read as that.
  int getCount(int index) const;
  int getTotal() const;
  // The charset for the text whose counts are held (its utf-8 bytes are
  // needed to try the preferred charset, which may be null).
  void SuggestCharset(CharsetSpec& out, const char* preferredCharset, const ByteBuffer& utf8, LogSink* log) const;

  // The counter of a unit; -1 for a unit that is counted in none.
  static int scriptOf(char16_t unit);

 private:
  std::uint32_t total = 0;
  std::uint32_t counts[kCount] = {};
};
