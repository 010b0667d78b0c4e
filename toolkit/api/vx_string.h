#pragma once
// VxString: the public text object. Application code builds and reads text
// with it; every public class fills a caller's VxString with its text
// results and keeps its ring of result strings in VxString objects.
//
// 8-bit arguments and results follow the object's utf-8 flag (utf-8 when
// set, ANSI in the system code page otherwise) where a member says "by
// flag". Wide text is UTF-16. Returned pointers point into the object and
// stay valid until it next changes or the same getter runs again. The
// object has no lock, log or error text: members report through their
// results only.
#include <cstdint>
#include <memory>

#include "toolkit/api/public_object_base.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "platform/kernel32/win_types.h"

class VxStringArray;
class VxStringArrayW;

class VxString : public PublicObjectBase {
 public:
  VxString();
  // Starts with utf-8 text; the flag argument has no effect.
  VxString(const char* utf8, bool);
  // Starts with ANSI text, whatever the utf-8 flag.
  explicit VxString(const char* ansi);
  // The other's text and its utf-8 flag.
  VxString(const VxString& other);
  ~VxString() override;

  // A new object on the heap (the caller deletes it); null when out of memory.
  static VxString* CreateNew();
  // A new object holding this one's utf-8 text, with the starting flag.
  VxString* Clone() const;
  // The other's utf-8 text; the flag stays.
  void CopyFrom(const VxString& other);

  VxString& operator=(const char* s);  // by flag
  VxString& operator=(int v);          // signed decimal
  VxString& operator=(bool v);         // "true" or "false"
  VxString& operator=(char c);         // one ANSI character
  // The other's text; this object keeps its own flag.
  VxString& operator=(const VxString& other);

  void SetString(const char* s);  // by flag
  void SetUtf8(const char* s);
  void SetAnsi(const char* s);
  // A leading byte-order mark is skipped.
  void SetWide(const char16_t* s) { SetUtf16(s); }
  void SetUtf16(const char16_t* s);
  // Empties the text and frees the memory of all its forms.
  void Clear();

  const char* GetString() const;  // by flag
  operator const char*() const { return GetString(); }
  const char* GetUtf8() const;
  const char* GetAnsi() const;
  // Never null (an empty text when there is no UTF-16 form).
  const char16_t* GetWide() const;
  operator const char16_t*() const { return GetWide(); }
  // Null when the UTF-16 form cannot be built.
  const char16_t* GetUtf16() const;
  // The text in a named charset (no byte-order mark), NUL-terminated; a
  // name that names no charset gives the utf-8 bytes.
  const char* GetInCharset(const char* charset) const;
  const char* GetInCharset(const char16_t* charset) const;

  bool get_Utf8() const { return m_utf8; }
  void put_Utf8(bool on) { m_utf8 = on; }
  // Whether the forms of the text are wiped before their memory is freed.
  bool get_Secure() const { return m_text.isSecure(); }
  // A secure text also wipes its charset result.
  void put_Secure(bool on);

  bool IsEmpty() const { return m_text.isEmpty(); }
  int get_NumChars() const;
  // Byte lengths of the forms, without the terminator.
  int get_SizeAnsi() const;
  int get_SizeUtf8() const;
  int get_SizeUtf16() const;
  // Bytes of the ANSI form, 0 outside it.
  char CharAt(int index) const;
  char16_t WideCharAt(int index) const;
  char LastChar() const;
  int CountChar(char c) const;
  // Decimal value of the utf-8 text: leading blanks and tabs skipped, an
  // optional sign, then digits up to the first other character.
  int IntValue() const;
  double DoubleValue() const;
  // Whether p is the address of the current ANSI or utf-8 form.
  bool OwnsPointer(const char* p) const;
  // Keeps one form (utf-8, else ANSI, else UTF-16).
  void MinimizeMemory() { m_text.minimizeMemory(); }

  // ---- Operations on the text. 8-bit arguments are by flag unless said
  // otherwise; "raw" ones are compared byte by byte with the utf-8 form.

  void Append(const char* s);
  void Append(const char16_t* s);
  void Append(const VxString& other);
  void AppendStr(const VxString& other) { Append(other); }
  void AppendN(const char* s, int n);
  void AppendN(const char16_t* s, int n);
  void AppendUtf8(const char* s);
  void AppendAnsi(const char* s);
  void AppendChar(char c);  // one ANSI character, whatever the flag
  void AppendChar(char16_t u);
  void AppendInt(int v);
  // A name that names no charset is taken as utf-8.
  void AppendFromCharset(const char* charset, const char* s);
  // n random bytes in a byte encoding ("hex", "base64", ...).
  void AppendRandom(int n, const char* encoding);
  // Upper-case hex, a blank after every second byte of a line but the
  // last, a line feed after every sixteenth byte and none at the end.
  void AppendHexDump(const unsigned char* bytes, int n);
  void AppendCurrentDateRfc822();
  void AppendDateRfc822(const SYSTEMTIME* local);
  void AppendDateRfc822Gmt(const SYSTEMTIME* gmt);
  void AppendLastWindowsError();
  void Prepend(const char* s);
  void Prepend(const char16_t* s);

  bool Equals(const char* s) const;
  bool Equals(const char16_t* s) const;
  bool Equals(const VxString& other) const;
  bool EqualsNoCase(const char* s) const;
  bool EqualsNoCase(const char16_t* s) const;
  bool EqualsNoCase(const VxString& other) const;
  // A null argument is false here and true for EndsWith.
  bool BeginsWith(const char* s) const;
  bool BeginsWith(const char16_t* s) const;
  bool BeginsWith(const VxString& other) const;
  bool EndsWith(const char* s) const;
  bool EndsWith(const char16_t* s) const;
  bool EndsWith(const VxString& other) const;
  // In UTF-16 units; -1 when absent.
  int IndexOf(const char* s) const;
  int IndexOf(const char16_t* s) const;
  int IndexOf(const VxString& other) const;
  // '*' stands for any run of characters.
  bool Matches(const char* pattern) const;
  bool Matches(const char16_t* pattern) const;
  bool Matches(const VxString& pattern) const;
  bool MatchesNoCase(const char* pattern) const;
  bool MatchesNoCase(const char16_t* pattern) const;
  int Compare(const VxString& other) const;
  bool Contains(const char* s) const;
  bool Contains(const char16_t* s) const;
  bool ContainsNoCase(const char* s) const;
  bool ContainsNoCase(const char16_t* s) const;
  bool ContainsAnyChar(const char* chars) const;

  int ReplaceAll(const char* find, const char* repl);
  int ReplaceAll(const char16_t* find, const char16_t* repl);
  int ReplaceAll(const VxString& find, const VxString& repl);
  bool ReplaceFirst(const char* find, const char* repl);
  bool ReplaceFirst(const char16_t* find, const char16_t* repl);
  bool ReplaceFirst(const VxString& find, const VxString& repl);
  int ReplaceAllNoCase(const char* find, const char* repl);
  bool ReplaceFirstNoCase(const char* find, const char* repl);
  // Markers raw; the number of sections treated.
  int ReplaceInDelimited(const char* begin, const char* end, const char* find, const char* repl);
  int ReplaceInDelimited(const char16_t* begin, const char16_t* end, const char16_t* find, const char16_t* repl);
  bool RemoveDelimited(const char* begin, const char* end, bool caseSensitive);
  int RemoveAll(const VxString& s);
  bool RemoveFirst(const VxString& s);
  void RemoveChar(char c);
  void RemoveChar(char16_t u);
  void RemoveCharOccurrences(char c, int unused);
  void ReplaceChar(char a, char b);
  void ReplaceChar(char16_t a, char16_t b);
  void RemoveRange(int start, int count);
  void Shorten(int n);
  void CutAt(const char* s);
  void CutAt(const VxString& s);
  void CutAtChar(char c);

  void Trim();
  void TrimSpaces();
  void CollapseWhitespace();
  void ToCrlf();
  void ToLf();
  void ToLowerCase();
  void ToUpperCase();

  // New objects (the caller deletes them); null when not made.
  VxString* Substring(int start, int count) const;
  VxString* CharAtString(int index) const;
  VxString* Between(const char* first, const char* second, const char* end) const;
  VxString* Between(const char16_t* first, const char16_t* second, const char16_t* end) const;
  VxStringArray* Split(char delimiter, bool exceptDoubleQuoted, bool exceptEscaped, bool keepEmpty) const;
  VxStringArrayW* SplitW(char delimiter, bool exceptDoubleQuoted, bool exceptEscaped, bool keepEmpty) const;
  VxStringArray* Tokenize(const char* delimiters, bool quotes, bool escapes, bool keepEmpty) const;
  VxStringArray* Tokenize(const char16_t* delimiters, bool quotes, bool escapes, bool keepEmpty) const;
  VxStringArrayW* TokenizeW(const char* delimiters, bool quotes, bool escapes, bool keepEmpty) const;
  VxStringArrayW* TokenizeW(const char16_t* delimiters, bool quotes, bool escapes, bool keepEmpty) const;
  VxStringArray* SplitAtWhitespace() const;
  VxStringArrayW* SplitAtWhitespaceW() const;
  VxStringArray* TokenizeWithPunctuation(const char* punctuation) const;
  VxStringArray* TokenizeWithPunctuation(const char16_t* punctuation) const;
  VxStringArrayW* TokenizeWithPunctuationW(const char* punctuation) const;
  VxStringArrayW* TokenizeWithPunctuationW(const char16_t* punctuation) const;

  // In-place codecs: the text's bytes in the charset encoded, or the
  // encoded text decoded to bytes read in the charset.
  void Base64Encode(const char* charset);
  void Base64Encode(const char16_t* charset);
  void Base64Decode(const char* charset);
  void Base64Decode(const char16_t* charset);
  void QpEncode(const char* charset);
  void QpEncode(const char16_t* charset);
  void QpDecode(const char* charset);
  void QpDecode(const char16_t* charset);
  void HexEncode(const char* charset);
  void HexEncode(const char16_t* charset);
  void HexDecode(const char* charset);
  void HexDecode(const char16_t* charset);
  void UrlEncode(const char* charset);
  void UrlEncode(const char16_t* charset);
  void UrlDecode(const char* charset);
  void UrlDecode(const char16_t* charset);
  void QbDecode();
  // A failed conversion leaves the text empty.
  void PunycodeEncode();
  void PunycodeDecode();
  void HtmlEntityEncode();
  void HtmlEntityDecode();
  void EntityEncode();
  void EntityDecode();
  void Obfuscate();
  void Unobfuscate();

  int get_NumArabic() const;
  int get_NumAscii() const;
  int get_NumCentralEuropean() const;
  int get_NumChinese() const;
  int get_NumCyrillic() const;
  int get_NumGreek() const;
  int get_NumHebrew() const;
  int get_NumJapanese() const;
  int get_NumKorean() const;
  int get_NumLatin1() const;
  int get_NumThai() const;

  // The charset name is raw; a Unicode mark in the file wins over it.
  bool LoadFile(const char* path, const char* charset);
  bool LoadFile(const char16_t* path, const char16_t* charset);
  // "ansi" (or null) writes the ANSI form; a "bom-" name writes the mark.
  bool SaveToFile(const char* path, const char* charset);
  bool SaveToFile(const char16_t* path, const char16_t* charset);

  // The text inside a VxString, for the public classes that fill one.
  static MultiString* getImpl(VxString& s) { return &s.m_text; }

 private:
  // An 8-bit argument by flag, as utf-8 (null stays null).
  const char* argUtf8(const char* s, MultiString& holder) const;
  int scriptCount(int script) const;
  template <class Array>
  Array* splitInto(const char* delimiters, bool quotes, bool escapes, bool keepEmpty) const;
  template <class Array>
  Array* punctuationInto(const char* punctuation) const;

  // The utf-8 form, rewritten to CESU-8 first while the switch is on.
  const char* utf8Form() const;

  // The forms are built on demand, also by the reading members.
  mutable MultiString m_text;
  bool m_utf8;
  mutable std::unique_ptr<CharBuilder> m_charsetResult;
};
