#pragma once
// CString: the framework's UTF-16 string. Format follows the Microsoft printf
// dialect (win::FormatV). Pass a CString to Format through GetString() or an
// LPCTSTR cast; the compiler refuses the object itself.
#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_types.h"

class CString {
 public:
  CString() = default;
  CString(const WCHAR* s) : s_(win::View(s)) {}  // NOLINT: converts as the framework's does
  CString(const WCHAR* s, int length) : s_(s ? std::u16string(s, size_t(std::max(length, 0))) : std::u16string()) {}
  CString(std::u16string_view s) : s_(s) {}  // NOLINT
  CString(const std::u16string& s) : s_(s) {}  // NOLINT
  CString(WCHAR c, int repeat = 1) : s_(size_t(std::max(repeat, 0)), c) {}
  // 8-bit text is in the ANSI code page.
  explicit CString(const char* s);

  int GetLength() const { return int(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const WCHAR* GetString() const { return s_.c_str(); }
  operator const WCHAR*() const { return s_.c_str(); }  // NOLINT
  const std::u16string& str() const { return s_; }
  WCHAR GetAt(int i) const { return i >= 0 && i < GetLength() ? s_[size_t(i)] : 0; }
  WCHAR operator[](int i) const { return GetAt(i); }
  void SetAt(int i, WCHAR c) {
    if (i >= 0 && i < GetLength()) s_[size_t(i)] = c;
  }

  CString& operator=(const WCHAR* s) {
    s_ = std::u16string(win::View(s));
    return *this;
  }
  CString& operator=(WCHAR c) {
    s_.assign(1, c);
    return *this;
  }
  CString& operator+=(const CString& o) {
    s_ += o.s_;
    return *this;
  }
  CString& operator+=(const WCHAR* s) {
    s_ += win::View(s);
    return *this;
  }
  CString& operator+=(WCHAR c) {
    s_ += c;
    return *this;
  }
  void Append(const WCHAR* s) { s_ += win::View(s); }
  void AppendChar(WCHAR c) { s_ += c; }

  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, const WCHAR* b) { return CString(a.s_ + std::u16string(win::View(b))); }
  friend CString operator+(const WCHAR* a, const CString& b) { return CString(std::u16string(win::View(a)) + b.s_); }
  friend CString operator+(const CString& a, WCHAR b) { return CString(a.s_ + b); }
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, const WCHAR* b) { return a.s_ == win::View(b); }
  friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }
  friend bool operator!=(const CString& a, const WCHAR* b) { return a.s_ != win::View(b); }
  friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

  int Compare(const WCHAR* s) const;
  int CompareNoCase(const WCHAR* s) const;

  void Format(const WCHAR* format, ...);
  void FormatV(const WCHAR* format, va_list args);
  void AppendFormat(const WCHAR* format, ...);
  // Loads string resource `id` of the framework's resource module; false
  // (text unchanged) when there is none.
  bool LoadString(UINT id);

  int Find(WCHAR c, int start = 0) const;
  int Find(const WCHAR* s, int start = 0) const;
  int ReverseFind(WCHAR c) const;
  int FindOneOf(const WCHAR* set) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString SpanIncluding(const WCHAR* set) const;
  CString SpanExcluding(const WCHAR* set) const;
  CString Tokenize(const WCHAR* delimiters, int& start) const;

  CString& MakeUpper();
  CString& MakeLower();
  CString& MakeReverse();
  CString& Trim();
  CString& Trim(WCHAR c);
  CString& Trim(const WCHAR* set);
  CString& TrimLeft();
  CString& TrimLeft(WCHAR c);
  CString& TrimLeft(const WCHAR* set);
  CString& TrimRight();
  CString& TrimRight(WCHAR c);
  CString& TrimRight(const WCHAR* set);
  int Replace(WCHAR from, WCHAR to);
  int Replace(const WCHAR* from, const WCHAR* to);
  int Remove(WCHAR c);
  int Insert(int index, WCHAR c);
  int Insert(int index, const WCHAR* s);
  int Delete(int index, int count = 1);

  // A writable buffer of at least `minLength` units plus the terminator;
  // ReleaseBuffer(-1) takes the text up to the first NUL.
  WCHAR* GetBuffer(int minLength = 0);
  WCHAR* GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);

 private:
  std::u16string s_;
  std::u16string buffer_;
  bool buffered_ = false;
};

using CStringW = CString;
