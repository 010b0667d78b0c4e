/*
 * Implements the searching, slicing, editing and formatting of the UTF-16 string held in s_.
 * Lengths and indexes count 16-bit units, not characters. Searches report a miss as -1, and slices
 * and inserts pull out-of-range positions back into the text. GetBuffer and ReleaseBuffer form a
 * pair around a second buffer: s_ keeps its old text until the release copies the result back.
 */
#include "platform/mfc/cstring.h"

#include <algorithm>

#include "platform/mfc/app.h"
#include "platform/user32/win_resources.h"

namespace {
// A null or empty set matches nothing. The set ends at its first NUL, so a NUL unit in the text is
// never a match.
bool InSet(const WCHAR* set, WCHAR c) {
  for (const WCHAR* p = set; p && *p; ++p) {
    if (*p == c) return true;
  }
  return false;
}
// Only these six ASCII characters count as blank; a no-break space, for example, survives Trim.
bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }
}  // namespace

CString::CString(const char* s) : s_(win::CodePageToUtf16(CP_ACP, s ? std::string_view(s) : std::string_view())) {}

// Orders by the numeric value of the units, not by the rules of a language, and reduces the result
// to -1, 0 or 1.
int CString::Compare(const WCHAR* s) const {
  int c = s_.compare(win::View(s));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int CString::CompareNoCase(const WCHAR* s) const {
  int c = win::CompareNoCase(s_, win::View(s));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The new text is complete before s_ is replaced, so an argument may point into this string's own
// text.
void CString::FormatV(const WCHAR* format, va_list args) { s_ = win::FormatV(format ? format : u"", args); }

void CString::Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::AppendFormat(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  s_ += win::FormatV(format ? format : u"", args);
  va_end(args);
}

bool CString::LoadString(UINT id) {
  const WCHAR* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself in `text`.
  // That text need not end in a NUL, so the assign below relies on the length n.
  int n = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 && AfxGetResourceHandle() != AfxGetInstanceHandle())
    n = LoadStringW(AfxGetInstanceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
  // An empty resource string has length 0 and so counts as absent.
  if (n <= 0 || !text) return false;
  s_.assign(text, size_t(n));
  return true;
}

int CString::Find(WCHAR c, int start) const {
  if (start < 0 || start > GetLength()) return -1;
  size_t at = s_.find(c, size_t(start));
  return at == std::u16string::npos ? -1 : int(at);
}

int CString::Find(const WCHAR* s, int start) const {
  // A start equal to the length is allowed: an empty `s` is then found there, other text is not.
  if (start < 0 || start > GetLength()) return -1;
  size_t at = s_.find(win::View(s), size_t(start));
  return at == std::u16string::npos ? -1 : int(at);
}

int CString::ReverseFind(WCHAR c) const {
  size_t at = s_.rfind(c);
  return at == std::u16string::npos ? -1 : int(at);
}

int CString::FindOneOf(const WCHAR* set) const {
  for (size_t i = 0; i < s_.size(); ++i) {
    if (InSet(set, s_[i])) return int(i);
  }
  return -1;
}

// The whole length is more than can remain after `first`; the two-argument form cuts it down.
CString CString::Mid(int first) const { return Mid(first, GetLength()); }

// On "abcdef", Mid(4, 10) has its count cut to 2 and gives "ef"; Mid(-2, 3) starts at 0 and gives
// "abc".
CString CString::Mid(int first, int count) const {
  first = std::clamp(first, 0, GetLength());
  count = std::clamp(count, 0, GetLength() - first);
  return CString(s_.substr(size_t(first), size_t(count)));
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const {
  count = std::clamp(count, 0, GetLength());
  return Mid(GetLength() - count, count);
}

// Returns the leading run made only of units from the set: "123ab" with "0123456789" gives "123".
CString CString::SpanIncluding(const WCHAR* set) const {
  size_t i = 0;
  while (i < s_.size() && InSet(set, s_[i])) ++i;
  return Left(int(i));
}

CString CString::SpanExcluding(const WCHAR* set) const {
  size_t i = 0;
  while (i < s_.size() && !InSet(set, s_[i])) ++i;
  return Left(int(i));
}

// Start with 0 and call until `start` becomes -1. Runs of delimiters are skipped, so tokens are
// never empty: "a,,b" with "," gives "a" and start 2, then "b" and start 4, then an empty string
// and start -1.
CString CString::Tokenize(const WCHAR* delimiters, int& start) const {
  if (start < 0) return CString();
  size_t i = size_t(start);
  while (i < s_.size() && InSet(delimiters, s_[i])) ++i;
  if (i >= s_.size()) {
    start = -1;
    return CString();
  }
  size_t j = i;
  while (j < s_.size() && !InSet(delimiters, s_[j])) ++j;
  // Steps over the delimiter that ended the token; at the end of the text there is none, and the
  // next call reports the end.
  start = int(j) + (j < s_.size() ? 1 : 0);
  return CString(s_.substr(i, j - i));
}

CString& CString::MakeUpper() {
  s_ = win::ToUpper(s_);
  return *this;
}

CString& CString::MakeLower() {
  s_ = win::ToLower(s_);
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(s_.begin(), s_.end());
  return *this;
}

CString& CString::TrimLeft() {
  size_t i = 0;
  while (i < s_.size() && IsBlank(s_[i])) ++i;
  s_.erase(0, i);
  return *this;
}
CString& CString::TrimLeft(WCHAR c) {
  size_t i = 0;
  while (i < s_.size() && s_[i] == c) ++i;
  s_.erase(0, i);
  return *this;
}
CString& CString::TrimLeft(const WCHAR* set) {
  size_t i = 0;
  while (i < s_.size() && InSet(set, s_[i])) ++i;
  s_.erase(0, i);
  return *this;
}
CString& CString::TrimRight() {
  while (!s_.empty() && IsBlank(s_.back())) s_.pop_back();
  return *this;
}
CString& CString::TrimRight(WCHAR c) {
  while (!s_.empty() && s_.back() == c) s_.pop_back();
  return *this;
}
CString& CString::TrimRight(const WCHAR* set) {
  while (!s_.empty() && InSet(set, s_.back())) s_.pop_back();
  return *this;
}
// The right end goes first, so the erase at the left has less text to move.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(WCHAR c) { return TrimRight(c).TrimLeft(c); }
CString& CString::Trim(const WCHAR* set) { return TrimRight(set).TrimLeft(set); }

int CString::Replace(WCHAR from, WCHAR to) {
  int n = 0;
  for (auto& c : s_) {
    if (c == from) {
      c = to;
      ++n;
    }
  }
  return n;
}

int CString::Replace(const WCHAR* from, const WCHAR* to) {
  std::u16string_view f = win::View(from), t = win::View(to);
  // An empty pattern would match at the same place without end, as `i` would not advance.
  if (f.empty()) return 0;
  int n = 0;
  std::u16string out;
  size_t i = 0;
  for (;;) {
    size_t at = s_.find(f, i);
    if (at == std::u16string::npos) break;
    out.append(s_, i, at - i);
    out += t;
    // The search goes on behind the match in the old text, so inserted text is not searched again:
    // replacing "aa" by "b" in "aaa" gives "ba" and returns 1.
    i = at + f.size();
    ++n;
  }
  out.append(s_, i, std::u16string::npos);
  s_ = std::move(out);
  return n;
}

int CString::Remove(WCHAR c) {
  size_t before = s_.size();
  s_.erase(std::remove(s_.begin(), s_.end(), c), s_.end());
  return int(before - s_.size());
}

int CString::Insert(int index, WCHAR c) {
  index = std::clamp(index, 0, GetLength());
  s_.insert(s_.begin() + index, c);
  return GetLength();
}

int CString::Insert(int index, const WCHAR* s) {
  index = std::clamp(index, 0, GetLength());
  s_.insert(size_t(index), win::View(s));
  return GetLength();
}

int CString::Delete(int index, int count) {
  // Bad arguments leave the text alone; a count past the end just deletes to the end.
  if (index < 0 || index >= GetLength() || count <= 0) return GetLength();
  s_.erase(size_t(index), size_t(count));
  return GetLength();
}

// The caller writes to a copy. With 3 units of text and minLength 10, it gets 11 units, the last
// for the terminator. The pointer is valid until ReleaseBuffer or the next GetBuffer.
WCHAR* CString::GetBuffer(int minLength) {
  buffer_ = s_;
  buffer_.resize(std::max<size_t>(s_.size(), size_t(std::max(minLength, 0))) + 1, u'\0');
  buffered_ = true;
  return buffer_.data();
}

WCHAR* CString::GetBufferSetLength(int length) {
  WCHAR* p = GetBuffer(length);
  // Ends the text at the wanted length, also when the old text was longer.
  buffer_[size_t(std::max(length, 0))] = 0;
  return p;
}

void CString::ReleaseBuffer(int newLength) {
  // Without a GetBuffer before it, the call can only shorten the text.
  if (!buffered_) {
    if (newLength >= 0 && newLength < GetLength()) s_.resize(size_t(newLength));
    return;
  }
  size_t capacity = buffer_.size() - 1;
  size_t n = newLength < 0 ? win::Length(buffer_.data()) : size_t(newLength);
  // Keeps a too large newLength inside the buffer, whose last unit is the terminator.
  if (n > capacity) n = capacity;
  s_.assign(buffer_.data(), n);
  buffer_.clear();
  buffered_ = false;
}
