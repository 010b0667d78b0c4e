// Runs a table of profile, file, search, registry and case calls and prints
// one line per call: what it returned, the last error, the buffer it filled
// and, after a change, the bytes of the file. Built natively against the
// stand-in layer and for Windows; the two outputs must agree.
//
// It works on the drives T: and U:, which start empty; every case makes its
// own files.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tests/platform/kernel32/kernel_harness_api.h"

namespace {

using namespace std::string_view_literals;

// Set before every call, so that a call that leaves the last error alone shows.
constexpr DWORD kUntouched = 0xE0E0E0E0u;
// Filled strips this unit from the end of a buffer, so a case whose real output ends in '#' would
// lose it. None of the profile texts contains one.
constexpr WCHAR kFill = '#';

// FullPathCases spells T: out in its table, and main makes the root of this drive the current
// folder, so a change here has to reach that table too.
constexpr WCHAR g_drive = 'T';
constexpr WCHAR g_other = 'U';

// The rest is appended as it stands, with separators neither cleaned nor added. "f10.txt/"
// therefore reaches the call as "T:\f10.txt/", and an empty rest gives the root "T:\".
Str Path(WCHAR drive, const WCHAR* rest) {
  Str p;
  p += drive;
  p += W(":\\");
  p += rest;
  return p;
}
Str Path(const WCHAR* rest) { return Path(g_drive, rest); }

// The mask keeps the result at four digits, so b has room for them and the NUL whatever v holds.
std::string Hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
  return b;
}

std::string Esc(const WCHAR* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // Passing through unsigned short keeps units from 0x8000 up from being sign-extended, should
    // WCHAR be a signed type.
    const unsigned c = static_cast<unsigned short>(p[i]);
    if (c == 0) {
      out += "\\0";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\u" + Hex4(c);
    }
  }
  return out;
}
std::string Esc(const Str& s) { return Esc(s.data(), s.size()); }

// The byte counterpart of Esc, for file contents and 8-bit buffers. NUL has no short form here: a
// line end and a NUL print as \x0D\x0A\x00.
std::string EscBytes(std::string_view bytes) {
  std::string out;
  // The unsigned loop variable matters for %02X: a signed char 0xE9 would be widened to FFFFFFE9
  // and then cut off by the small buffer.
  for (const unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    }
  }
  return out;
}

// Both strings go through %s and stop at a NUL, so text from a buffer or a file has to pass
// through Esc or EscBytes first.
void Line(const std::string& name, const std::string& what) { std::printf("%s %s\n", name.c_str(), what.c_str()); }

// The parameter is unsigned and 64 bits wide, so a negative argument wraps: -1 would print as
// 18446744073709551615.
std::string Num(unsigned long long v) { return std::to_string(v); }
// The word separates a call that never set the last error from one that set it to 0.
std::string Err(DWORD e) { return e == kUntouched ? "untouched" : Num(e); }

// The units of a filled buffer up to the last one the call wrote.
template <class C>
std::string Filled(const std::vector<C>& buf) {
  // Scans back from the end, over the spare units behind the size given to the call as well, so a
  // write past that size shows up. If a call given 5 units writes s, NUL, t, NUL, NUL, n stops at
  // 5 and all three NULs are printed. A buffer left alone prints as nothing.
  size_t n = buf.size();
  while (n > 0 && buf[n - 1] == C(kFill)) --n;
  // Each element is widened by itself, with no code page involved, which suits the ASCII text of
  // the 8-bit cases.
  std::basic_string<WCHAR> wide(buf.begin(), buf.begin() + n);
  return Esc(wide);
}

// A value and its NUL; what lies behind is scratch space.
template <class C>
std::string ValueOf(const std::vector<C>& buf, DWORD length, DWORD size) {
  // The extra unit is the NUL, and the cap at size keeps the print inside what the call was given.
  // With size 4 and a return of 3 it shows 4 units; with size 0 it shows none.
  const size_t n = std::min<size_t>(length + 1, size);
  std::basic_string<WCHAR> wide(buf.begin(), buf.begin() + n);
  return Esc(wide);
}

// Whole-file helpers through the file functions themselves.
bool PutFile(const Str& path, std::string_view bytes) {
  // CREATE_ALWAYS drops earlier contents, so a case can call this again to refill a file. A
  // failure comes back as false, but the callers here ignore it and no line reports it.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(h);
  // A short write counts as a failure even when the call itself succeeded.
  return ok && done == bytes.size();
}

// Used as the `extra` of CALL and CALL_FAILS, which store the last error before evaluating it, so
// the calls made here cannot disturb the printed error.
std::string FileState(const Str& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // An absent file prints its error code, for example file=none(2), while an empty file prints
  // file= with nothing behind it.
  if (h == INVALID_HANDLE_VALUE) return "file=none(" + Num(GetLastError()) + ")";
  std::string bytes;
  // The file is read in pieces until a read succeeds with 0 bytes, which is the end of the file. A
  // read that fails ends the loop as well, and the bytes gathered so far are printed.
  char chunk[4096];
  DWORD n = 0;
  while (ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n) bytes.append(chunk, n);
  CloseHandle(h);
  return "file=" + EscBytes(bytes);
}

// Keeps the low byte of each unit, which is right for ASCII only. A null pointer gives an empty
// string, and a list with NULs inside would be cut at the first one.
std::string Narrow(const WCHAR* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}

// ---------------------------------------------------------------- profiles

enum class P { Str, StrA, Int, IntA, Section, Names, Write, WriteA, WriteSection };

// One call on one file. A null section or key is an input of its own: a read then asks for a list
// of names, and a write deletes a key or a whole section.
struct ProfileCase {
  const char* name;
  // The view carries its length, so NUL bytes inside the text reach the file. That is why the
  // table uses the sv suffix.
  std::string_view file;  // the file's text before the call; no data: no file
  bool utf16;             // the text stored as UTF-16LE with FF FE
  P op;
  const WCHAR* section;
  const WCHAR* key;
  // For WriteSection this is a list in which each string ends in \0 and the literal's own NUL
  // closes the list: "x=1\0y=2\0" holds two entries and "\0" is an empty list.
  const WCHAR* value;  // the default of a read, the string or list of a write
  // RunProfileCase allocates 8 units more than this, so the number is the size the call is told,
  // not the size of the memory.
  DWORD size;          // buffer size of a read; the default of GetPrivateProfileInt
};

// A default view has a null data(), which an empty literal does not have. RunProfileCase tests
// data() and not the length, so an empty file and a missing one stay different cases.
constexpr std::string_view kNoFile{};

// Puts a zero byte behind each character, which is correct for ASCII only: "[s" becomes FF FE 5B
// 00 73 00. A NUL in the text becomes two zero bytes.
std::string Utf16Bytes(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// The name is also the file name, so it must be unique, even ignoring case, and valid in a path.
// Sizes in the list rows are counted: three names of 8 letters with their NULs take 27 units and
// the closing NUL makes 28 for names-exact; "a=1" and "b=2" take 8 plus 1, the 9 of section-exact.
// In the literals a digit right after \0 would be read as part of the escape, so keep another
// character there.
const ProfileCase kProfileCases[] = {
    // A value ends at a NUL byte, in either form of file.
    {"value-nul", "[s]\r\nXBS=DB\0tail\r\nq=\"x\"\0y\r\n"sv, false, P::Str, W("s"), W("XBS"), W("d"), 20},
    {"value-nul-quoted", "[s]\r\nXBS=DB\0tail\r\nq=\"x\"\0y\r\n"sv, false, P::Str, W("s"), W("q"), W("d"), 20},
    {"value-nul-utf16", "[s]\r\nXBS=DB\0tail\r\n"sv, true, P::Str, W("s"), W("XBS"), W("d"), 20},
    {"value-nul-int", "[s]\r\nn=12\0 34\r\n"sv, false, P::Int, W("s"), W("n"), nullptr, 0},
    // Lines without '=' belong to a section read.
    {"section-no-equals", "[s]\r\nname1=val1\r\nname2=\r\nname3\r\nname4=val4\r\n"sv, false, P::Section, W("s"),
     nullptr, nullptr, 100},
    // Lists that fit exactly, or miss by one or two units.
    {"names-exact", "[ section1 ]\r\n[section2]\r\n[section3]\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 28},
    {"names-one-less", "[ section1 ]\r\n[section2]\r\n[section3]\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 27},
    {"names-two-less", "[ section1 ]\r\n[section2]\r\n[section3]\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 26},
    {"names-roomy", "[ section1 ]\r\n[section2]\r\n[section3]\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 29},
    {"names-by-string", "[ section1 ]\r\n[section2]\r\n[section3]\r\n"sv, false, P::Str, nullptr, nullptr, W("d"), 28},
    {"names-by-string-cut", "[ section1 ]\r\n[section2]\r\n[section3]\r\n"sv, false, P::Str, nullptr, nullptr, W("d"), 20},
    {"names-two-5", "[s]\r\n[t]\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 5},
    {"names-two-4", "[s]\r\n[t]\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 4},
    {"names-two-3", "[s]\r\n[t]\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 3},
    {"names-two-2", "[s]\r\n[t]\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 2},
    {"names-two-1", "[s]\r\n[t]\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 1},
    {"names-none", "k=v\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 10},
    {"names-missing-file", kNoFile, false, P::Names, nullptr, nullptr, nullptr, 10},
    {"names-a-form", "[s]\r\n[t]\r\n"sv, false, P::StrA, nullptr, nullptr, W("d"), 5},
    {"keys-exact", "[s]\r\na=1\r\nb=2\r\n[t]\r\n"sv, false, P::Str, W("s"), nullptr, W("d"), 5},
    {"keys-one-less", "[s]\r\na=1\r\nb=2\r\n[t]\r\n"sv, false, P::Str, W("s"), nullptr, W("d"), 4},
    {"keys-roomy", "[s]\r\na=1\r\nb=2\r\n[t]\r\n"sv, false, P::Str, W("s"), nullptr, W("d"), 6},
    {"keys-missing-section", "[s]\r\na=1\r\n"sv, false, P::Str, W("x"), nullptr, W("dflt"), 10},
    {"keys-a-form", "[s]\r\na=1\r\nb=2\r\n[t]\r\n"sv, false, P::StrA, W("s"), nullptr, W("d"), 5},
    {"section-exact", "[s]\r\na=1\r\nb=2\r\n[t]\r\n"sv, false, P::Section, W("s"), nullptr, nullptr, 9},
    {"section-one-less", "[s]\r\na=1\r\nb=2\r\n[t]\r\n"sv, false, P::Section, W("s"), nullptr, nullptr, 8},
    {"section-roomy", "[s]\r\na=1\r\nb=2\r\n[t]\r\n"sv, false, P::Section, W("s"), nullptr, nullptr, 10},
    {"section-small", "[s]\r\na=1\r\nb=2\r\n"sv, false, P::Section, W("s"), nullptr, nullptr, 3},
    {"section-blanks", "[s]\r\n  a  =  1  \r\n\r\n;c\r\n b\r\n"sv, false, P::Section, W("s"), nullptr, nullptr, 40},
    {"section-missing", "[s]\r\na=1\r\n"sv, false, P::Section, W("x"), nullptr, nullptr, 10},
    {"section-missing-file", kNoFile, false, P::Section, W("s"), nullptr, nullptr, 10},
    {"section-null-name", "[s]\r\na=1\r\n"sv, false, P::Section, nullptr, nullptr, nullptr, 10},
    // Section names are trimmed like key names.
    {"trim-section-read", "[Sec]\r\nk=v\r\n"sv, false, P::Str, W(" Sec "), W("k"), W("dflt"), 20},
    {"trim-section-write", "[Main]\r\na=1\r\n"sv, false, P::Write, W(" Main "), W("k"), W("v"), 0},
    {"trim-key-read", "[Sec]\r\nk=v\r\n"sv, false, P::Str, W("Sec"), W("  k  "), W("dflt"), 20},
    // Comment lines are no keys.
    {"comment-keys", "[s]\r\n;c=commented\r\n ;d=x\r\ne=1\r\n"sv, false, P::Str, W("s"), nullptr, W("d"), 40},
    {"comment-section", "[s]\r\n;c=commented\r\n ;d=x\r\ne=1\r\n"sv, false, P::Section, W("s"), nullptr, nullptr, 40},
    {"comment-value", "[s]\r\n;c=commented\r\n"sv, false, P::Str, W("s"), W(";c"), W("dflt"), 40},
    // A header ends at the last ']'.
    {"bracket-names", "[a]b]\r\nk=v\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 20},
    {"bracket-read", "[a]b]\r\nk=v\r\n"sv, false, P::Str, W("a]b"), W("k"), W("dflt"), 20},
    {"bracket-write", kNoFile, false, P::Write, W("x]y"), W("k"), W("v"), 0},
    {"header-junk", "[s] junk\r\nk=v\r\n"sv, false, P::Str, W("s"), W("k"), W("dflt"), 20},
    {"header-open", "[s\r\nk=v\r\n"sv, false, P::Str, W("s"), W("k"), W("dflt"), 20},
    {"header-empty", "[]\r\nk=v\r\n"sv, false, P::Str, W(""), W("k"), W("dflt"), 20},
    // A write that changes nothing leaves the file alone.
    {"write-unchanged", "[s]\r\n k = v \r\n"sv, false, P::Write, W("s"), W("k"), W("v"), 0},
    {"write-case-key", "[s]\r\nKey=old\r\n"sv, false, P::Write, W("S"), W("KEY"), W("new"), 0},
    {"write-new-key", "[s]\r\na=1\r\n\r\n[t]\r\nb=2\r\n"sv, false, P::Write, W("s"), W("c"), W("3"), 0},
    {"write-new-section", "[s]\r\na=1\r\n"sv, false, P::Write, W("t"), W("b"), W("2"), 0},
    {"write-new-file", kNoFile, false, P::Write, W("s"), W("k"), W("v"), 0},
    {"write-spaces", "[s]\r\n"sv, false, P::Write, W("s"), W(" k "), W(" v "), 0},
    {"write-empty", "[s]\r\nk=v\r\n"sv, false, P::Write, W("s"), W("k"), W(""), 0},
    {"write-no-newline", "[s]\r\na=1"sv, false, P::Write, W("s"), W("b"), W("2"), 0},
    {"write-lf-file", "[s]\n a=1\n[t]\nb=2\n"sv, false, P::Write, W("t"), W("c"), W("3"), 0},
    {"write-utf16", "[s]\r\na=1\r\n"sv, true, P::Write, W("s"), W("b"), W("\u00e9\u4e2d"), 0},
    {"write-a-form", "[s]\r\na=1\r\n"sv, false, P::WriteA, W("s"), W("a"), W("2"), 0},
    {"delete-key", "[s]\r\na=1\r\nb=2\r\n"sv, false, P::Write, W("s"), W("a"), nullptr, 0},
    {"delete-section", "[s]\r\na=1\r\n[t]\r\nb=2\r\n"sv, false, P::Write, W("s"), nullptr, nullptr, 0},
    {"delete-key-missing-file", kNoFile, false, P::Write, W("s"), W("a"), nullptr, 0},
    {"delete-section-missing-file", kNoFile, false, P::Write, W("s"), nullptr, nullptr, 0},
    {"delete-missing-key", "[s]\r\na=1\r\n"sv, false, P::Write, W("s"), W("zz"), nullptr, 0},
    // A null section name.
    {"write-null-section", "[s]\r\n"sv, false, P::Write, nullptr, W("k"), W("v"), 0},
    {"write-null-section-no-file", kNoFile, false, P::Write, nullptr, W("k"), W("v"), 0},
    {"write-null-section-a", "[s]\r\n"sv, false, P::WriteA, nullptr, W("k"), W("v"), 0},
    {"write-null-section-a-no-file", kNoFile, false, P::WriteA, nullptr, W("k"), W("v"), 0},
    // Text outside sections.
    {"nul-before-section", "a\0b\0\r\n[s]\r\nk=v\r\n"sv, false, P::Write, W("s"), W("k"), W("w"), 0},
    {"lines-before-section", "top=1\r\n[s]\r\nk=v\r\n"sv, false, P::Str, nullptr, nullptr, W("d"), 20},
    // Values: quotes, blanks, long lines, small buffers, defaults.
    {"value-quoted", "[s]\r\nk=\"  q  \"\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 20},
    {"value-single-quoted", "[s]\r\nk='q'\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 20},
    {"value-half-quoted", "[s]\r\nk=\"q\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 20},
    {"value-mixed-quotes", "[s]\r\nk=\"q'\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 20},
    {"value-inner-quotes", "[s]\r\nk=a\"b\"c\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 20},
    {"value-quoted-cut", "[s]\r\nk=\"abcdef\"\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 4},
    {"value-blanks", "[s]\r\nk =  a b  \r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 20},
    {"value-tabs", "[s]\r\n\tk\t=\ta\t\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 20},
    {"value-equals", "[s]\r\nk=a=b\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 20},
    {"value-empty", "[s]\r\nk=\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 20},
    {"value-cut", "[s]\r\nk=abcdef\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 4},
    {"value-size-1", "[s]\r\nk=abcdef\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 1},
    {"value-size-0", "[s]\r\nk=abcdef\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 0},
    {"value-exact", "[s]\r\nk=abc\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 4},
    {"value-a-form", "[s]\r\nk=abc\r\n"sv, false, P::StrA, W("s"), W("k"), W("d"), 3},
    {"value-duplicate-key", "[s]\r\nk=1\r\nk=2\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 20},
    {"value-duplicate-section", "[s]\r\na=1\r\n[s]\r\nk=2\r\n"sv, false, P::Str, W("s"), W("k"), W("d"), 20},
    {"value-key-case", "[s]\r\nKeY=1\r\n"sv, false, P::Str, W("S"), W("kEy"), W("d"), 20},
    {"value-utf16", "[s]\r\nk=abc\r\n"sv, true, P::Str, W("s"), W("k"), W("d"), 20},
    {"value-missing-key", "[s]\r\nk=1\r\n"sv, false, P::Str, W("s"), W("x"), W("dflt  "), 20},
    {"value-null-default", "[s]\r\nk=1\r\n"sv, false, P::Str, W("s"), W("x"), nullptr, 20},
    {"value-default-cut", "[s]\r\n"sv, false, P::Str, W("s"), W("x"), W("defaultvalue"), 5},
    {"value-default-missing-file", kNoFile, false, P::Str, W("s"), W("x"), W("dflt"), 20},
    {"value-long", "[s]\r\nk=0123456789012345678901234567890123456789012345678901234567890123456789\r\n"sv, false,
     P::Str, W("s"), W("k"), W("d"), 40},
    // GetPrivateProfileInt forms (size is the default).
    {"int-digits-tail", "[s]\r\nk=12ab\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-negative", "[s]\r\nk=-3\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-plus", "[s]\r\nk=+4\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-blank", "[s]\r\nk= 7\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-hex", "[s]\r\nk=0x10\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-empty", "[s]\r\nk=\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-missing", "[s]\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-word", "[s]\r\nk=abc\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-big", "[s]\r\nk=4294967297\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-quoted", "[s]\r\nk=\"8\"\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-a-form", "[s]\r\nk=42\r\n"sv, false, P::IntA, W("s"), W("k"), nullptr, 5},
    {"int-null-key", "[s]\r\nk=42\r\n"sv, false, P::Int, W("s"), nullptr, nullptr, 5},
    {"bare-keys", "[s]\r\nname1=val1\r\nname2=\r\nname3\r\nname4=val4\r\n"sv, false, P::Str, W("s"), nullptr,
     W("d"), 100},
    {"bare-value", "[s]\r\nname1=val1\r\nname3\r\n"sv, false, P::Str, W("s"), W("name3"), W("dflt"), 20},
    {"names-duplicate", "[s]\r\n[S]\r\n[s]\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 20},
    {"names-empty-header", "[]\r\nk=v\r\n[s]\r\n"sv, false, P::Names, nullptr, nullptr, nullptr, 20},
    {"keys-missing-file", kNoFile, false, P::Str, W("s"), nullptr, W("dflt"), 10},
    {"keys-empty-section", "[s]\r\n[t]\r\n"sv, false, P::Str, W("s"), nullptr, W("d"), 10},
    {"keys-first-cut", "[s]\r\nabc=1\r\n"sv, false, P::Str, W("s"), nullptr, W("d"), 3},
    {"keys-duplicate", "[s]\r\nk=1\r\nK=2\r\n"sv, false, P::Str, W("s"), nullptr, W("d"), 20},
    {"keys-size-0", "[s]\r\nk=1\r\n"sv, false, P::Str, W("s"), nullptr, W("d"), 0},
    {"write-new-section-spaces", "[s]\r\n"sv, false, P::Write, W(" New "), W("k"), W("v"), 0},
    {"write-comment-key", "[s]\r\n;c=1\r\n"sv, false, P::Write, W("s"), W(";c"), W("2"), 0},
    {"write-bare-key", "[s]\r\nname3\r\n"sv, false, P::Write, W("s"), W("name3"), W("v"), 0},
    {"write-value-spaces-unchanged", "[s]\r\nk=v\r\n"sv, false, P::Write, W("s"), W("k"), W(" v"), 0},
    {"write-value-trailing-space", "[s]\r\nk=v\r\n"sv, false, P::Write, W("s"), W("k"), W("v "), 0},
    {"int-octal-looking", "[s]\r\nk=010\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-binary-prefix", "[s]\r\nk=0b11\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-octal-prefix", "[s]\r\nk=0o17\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-hex-upper", "[s]\r\nk=0X1f\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-negative-hex", "[s]\r\nk=-0x10\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-two-numbers", "[s]\r\nk=12 34\r\n"sv, false, P::Int, W("s"), W("k"), nullptr, 5},
    {"int-null-section", "[s]\r\nk=42\r\n"sv, false, P::Int, nullptr, W("k"), nullptr, 5},
    {"int-missing-file", kNoFile, false, P::Int, W("s"), W("k"), nullptr, 5},
    // Section writes.
    {"wsection-new", "[s]\r\na=1\r\n"sv, false, P::WriteSection, W("t"), nullptr, W("x=1\0y=2\0"), 0},
    {"wsection-replace", "[s]\r\na=1\r\n;c\r\n\r\n[t]\r\nb=2\r\n"sv, false, P::WriteSection, W("s"), nullptr,
     W("x=1\0y\0"), 0},
    {"wsection-empty", "[s]\r\na=1\r\n[t]\r\n"sv, false, P::WriteSection, W("s"), nullptr, W("\0"), 0},
    {"wsection-empty-no-file", kNoFile, false, P::WriteSection, W("s"), nullptr, W("\0"), 0},
    {"wsection-empty-missing", "[t]\r\nb=2\r\n"sv, false, P::WriteSection, W("s"), nullptr, W("\0"), 0},
    {"wsection-null-missing", "[t]\r\nb=2\r\n"sv, false, P::WriteSection, W("s"), nullptr, nullptr, 0},
    {"wsection-null", "[s]\r\na=1\r\n[t]\r\n"sv, false, P::WriteSection, W("s"), nullptr, nullptr, 0},
    {"wsection-new-file", kNoFile, false, P::WriteSection, W("s"), nullptr, W("a=1\0"), 0},
    {"wsection-spaces", "[s]\r\n"sv, false, P::WriteSection, W("s"), nullptr, W(" a = 1 \0"), 0},
};


// Widens character by character, so it is meant for ASCII such as the case names.
Str Wide(std::string_view s) { return Str(s.begin(), s.end()); }

template <class T>
std::string Show(T v) {
  // Handle values change from run to run, so only their kind is printed. A null pointer would
  // count as "handle", since only INVALID_HANDLE_VALUE is singled out.
  if constexpr (std::is_pointer_v<T>) {
    return v == INVALID_HANDLE_VALUE ? "invalid" : "handle";
  } else {
    // Results print as unsigned numbers: a 32-bit unsigned result that stands for -3 reads
    // 4294967293.
    return Num(static_cast<unsigned long long>(v));
  }
}

// Runs `expr` with the last error primed, then prints its result, the last
// error and `extra` (evaluated after the call).
#define CALL(name, expr, extra)                                            \
  do {                                                                     \
    SetLastError(kUntouched);                                              \
    const auto r_ = (expr);                                                \
    const DWORD e_ = GetLastError();                                       \
    Line(name, "ret=" + Show(r_) + " err=" + Err(e_) + std::string(extra)); \
  } while (0)

// The same for a call whose last error is left unspecified when it succeeds.
#define CALL_FAILS(name, expr, extra)                                                      \
  do {                                                                                     \
    SetLastError(kUntouched);                                                              \
    const auto r_ = (expr);                                                                \
    const DWORD e_ = GetLastError();                                                       \
    Line(name, "ret=" + Show(r_) + " err=" + (r_ ? std::string("-") : Err(e_)) + std::string(extra)); \
  } while (0)

// A nullable 8-bit copy of an ASCII argument.
struct Narrowed {
  // Null is remembered apart from the text, because Narrow turns both null and "" into an empty
  // string and the profile calls treat the two differently.
  explicit Narrowed(const WCHAR* s) : text(Narrow(s)), null(!s) {}
  // The pointer leads into `text`, so it is good only while this object lives. RunProfileCase
  // keeps its copies in locals for that reason.
  const char* get() const { return null ? nullptr : text.c_str(); }
  std::string text;
  bool null;
};

// Creates the row's file, makes the call in its wide or 8-bit form and prints the outcome. Reads
// return from the switch; writes break out of it and go on to the read-back at the end.
void RunProfileCase(const ProfileCase& c) {
  const Str file = Path(Wide(std::string(c.name) + ".ini").c_str());
  // With no data no file is made, and the case relies on the drive having none of that name.
  // Utf16Bytes adds the mark and the zero bytes for the wide form.
  if (c.file.data()) PutFile(file, c.utf16 ? Utf16Bytes(c.file) : std::string(c.file));
  const Narrowed section(c.section), key(c.key), value(c.value);
  const std::string fileA = Narrow(file.c_str());
  // The 8 spare units catch writes behind the stated size, and they also give a case of size 0 a
  // real buffer pointer.
  std::vector<WCHAR> buf(c.size + 8, kFill);
  std::vector<char> bufA(c.size + 8, char(kFill));
  std::string extra;
  switch (c.op) {
    case P::Str:
      // With both names given the result is one value and r_, the variable CALL declares, tells
      // its length. With either one null it is a list with NULs inside, so the whole written part
      // is shown.
      CALL(c.name, GetPrivateProfileStringW(c.section, c.key, c.value, buf.data(), c.size, file.c_str()),
           " buf=" + (c.section && c.key ? ValueOf(buf, r_, c.size) : Filled(buf)));
      return;
    case P::StrA:
      // The choice between value and list looks at the wide arguments of the row; the Narrowed
      // copies are null in the same places.
      CALL(c.name,
           GetPrivateProfileStringA(section.get(), key.get(), value.get(), bufA.data(), c.size, fileA.c_str()),
           " buf=" + (c.section && c.key ? ValueOf(bufA, r_, c.size) : Filled(bufA)));
      return;
    case P::Int:
      // No buffer takes part, so the size column serves as the default.
      CALL(c.name, GetPrivateProfileIntW(c.section, c.key, static_cast<INT>(c.size), file.c_str()), "");
      return;
    case P::IntA:
      CALL(c.name, GetPrivateProfileIntA(section.get(), key.get(), static_cast<INT>(c.size), fileA.c_str()), "");
      return;
    case P::Section:
      CALL(c.name, GetPrivateProfileSectionW(c.section, buf.data(), c.size, file.c_str()), " buf=" + Filled(buf));
      return;
    case P::Names:
      CALL(c.name, GetPrivateProfileSectionNamesW(buf.data(), c.size, file.c_str()), " buf=" + Filled(buf));
      return;
    case P::Write:
      // The file's bytes are printed along with the result, which shows a write that succeeded but
      // left blank lines, order or encoding different.
      CALL_FAILS(c.name, WritePrivateProfileStringW(c.section, c.key, c.value, file.c_str()), " " + FileState(file));
      break;
    case P::WriteA:
      CALL_FAILS(c.name, WritePrivateProfileStringA(section.get(), key.get(), value.get(), fileA.c_str()),
           " " + FileState(file));
      break;
    case P::WriteSection:
      // The section rows have a null key, so they never reach the read-back below; the file's
      // bytes are their whole check.
      CALL_FAILS(c.name, WritePrivateProfileSectionW(c.section, c.value, file.c_str()), " " + FileState(file));
      break;
  }
  // What a write leaves is what a read of the same name sees.
  if (c.section && c.key) {
    std::vector<WCHAR> back(64, kFill);
    // The default "dflt" is what shows when the key is gone, as after a delete, or when the write
    // did not go in. The names are passed exactly as they were for the write, blanks included.
    GetPrivateProfileStringW(c.section, c.key, W("dflt"), back.data(), 64, file.c_str());
    Line(std::string(c.name) + "/read", "buf=" + Filled(back));
  }
}

void ProfileCases() {
  for (const auto& c : kProfileCases) RunProfileCase(c);
  // A second write of the same odd section name finds the first.
  const Str twice = Path(W("twice.ini"));
  // This first write is not reported. The file printed after the second one tells whether it holds
  // one header or two, and which value.
  WritePrivateProfileStringW(W("x]y"), W("k"), W("1"), twice.c_str());
  CALL_FAILS("bracket-write-twice", WritePrivateProfileStringW(W("x]y"), W("k"), W("2"), twice.c_str()),
       " " + FileState(twice));
}

// ---------------------------------------------------------------- files

std::string Attrs(const Str& path) {
  // Primes and overwrites the last error itself, so use it only once the error of the call under
  // test has been saved, as CALL does. The leading blank lets the result be appended to others.
  SetLastError(kUntouched);
  const DWORD a = GetFileAttributesW(path.c_str());
  const DWORD e = GetLastError();
  // Prints the error in place of the bits, so a line shows whether the name is missing, its folder
  // is missing or access was refused.
  if (a == INVALID_FILE_ATTRIBUTES) return " attrs=none(" + Err(e) + ")";
  char b[16];
  std::snprintf(b, sizeof b, "0x%lX", static_cast<unsigned long>(a));
  return std::string(" attrs=") + b;
}

// Opens, reports and closes.
void Open(const char* name, const Str& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  // Does by hand what CALL does, because the handle is needed afterwards to close it. The error is
  // printed for successful opens too: CREATE_ALWAYS and OPEN_ALWAYS report an existing file with
  // ERROR_ALREADY_EXISTS, 183, beside a valid handle.
  SetLastError(kUntouched);
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  const DWORD e = GetLastError();
  Line(name, "ret=" + Show(h) + " err=" + Err(e));
  // Closing here keeps one case from blocking the next through its share mode.
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Hands over an open handle that the caller has to close. It opens existing files only, so the
// file must have been written before.
HANDLE Keep(const Str& path, DWORD access, DWORD share) {
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Gives the 64-bit count of 100 ns steps and the low half of the size. Callers compare or print
// the whole string, so a changed size shows as well as a changed time.
std::string WriteTime(const Str& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return " time=none";
  // The cast comes before the shift, since shifting a 32-bit value by 32 is undefined.
  return " time=" + Num((static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime) +
         " size=" + Num(data.nFileSizeLow);
}

// Asks how a separator at the end of a name is treated, for files, folders and missing names. The
// file f10.txt has to exist for the first group, and d10 is made, queried, opened and removed in
// that order.
void TrailingSeparatorCases() {
  const Str f = Path(W("f10.txt"));
  PutFile(f, "data");
  Open("open-trailing-backslash", f + W("\\"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  Open("open-trailing-slash", Path(W("f10.txt/")), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  Open("open-trailing-always", f + W("\\"), GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS);
  Open("create-new-trailing", Path(W("g10\\")), GENERIC_WRITE, 0, CREATE_NEW);
  // Asks for the name without its separator, to show whether the refused or accepted create left a
  // file behind.
  Line("create-new-trailing/after", Attrs(Path(W("g10"))));
  // Attrs looks at the plain name, so the line tells whether the file survived. The prefixed cases
  // further down ask for the same file again.
  CALL("delete-trailing", DeleteFileW((f + W("\\")).c_str()), Attrs(f));
  CALL("attrs-trailing", GetFileAttributesW((f + W("\\")).c_str()), "");
  CALL("attrs-trailing-slash", GetFileAttributesW(Path(W("f10.txt/")).c_str()), "");
  CALL("mkdir-trailing", CreateDirectoryW(Path(W("d10\\")).c_str(), nullptr), Attrs(Path(W("d10\\"))));
  CALL("attrs-folder-trailing", GetFileAttributesW(Path(W("d10/")).c_str()), "");
  // Windows gives out a handle to a folder only with FILE_FLAG_BACKUP_SEMANTICS; without the flag
  // this would test that rule and not the separator.
  Open("open-folder-trailing", Path(W("d10\\")), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
       FILE_FLAG_BACKUP_SEMANTICS);
  CALL("rmdir-trailing", RemoveDirectoryW(Path(W("d10\\")).c_str()), Attrs(Path(W("d10"))));
  CALL("attrs-prefixed-slash", GetFileAttributesW((W("\\\\?\\") + Path(W("f10.txt"))).c_str()), "");
  CALL("attrs-prefixed-forward", GetFileAttributesW((W("\\\\?\\") + Str(1, g_drive) + W(":/f10.txt")).c_str()), "");
  Open("open-prefixed-forward", W("\\\\?\\") + Str(1, g_drive) + W(":/f10.txt"), GENERIC_READ, FILE_SHARE_READ,
       OPEN_EXISTING);
  CALL("attrs-empty", GetFileAttributesW(W("")), "");
  CALL("attrs-missing-trailing", GetFileAttributesW(Path(W("nofile\\")).c_str()), "");
  Open("open-missing-trailing", Path(W("nofile\\")), GENERIC_READ, 0, OPEN_EXISTING);
  Open("create-always-trailing", Path(W("g11\\")), GENERIC_WRITE, 0, CREATE_ALWAYS);
}

// The cases on disp.txt build on each other: the first creates it, the second needs it to exist,
// and later ones open what those left.
void DispositionCases() {
  const Str f = Path(W("disp.txt"));
  Open("create-new", f, GENERIC_WRITE, 0, CREATE_NEW);
  Open("create-new-existing", f, GENERIC_WRITE, 0, CREATE_NEW);
  // Five bytes go in first so that the next open has something to drop: an emptied file prints as
  // file= alone.
  PutFile(f, "12345");
  Open("create-always-existing", f, GENERIC_WRITE, 0, CREATE_ALWAYS);
  Line("create-always-existing/after", FileState(f));
  Open("open-always-existing", f, GENERIC_READ, 0, OPEN_ALWAYS);
  Open("open-always-new", Path(W("disp2.txt")), GENERIC_READ, 0, OPEN_ALWAYS);
  Open("truncate-missing", Path(W("nofile.txt")), GENERIC_WRITE, 0, TRUNCATE_EXISTING);
  Open("truncate-read-only-access", f, GENERIC_READ, 0, TRUNCATE_EXISTING);
  Line("truncate-read-only-access/after", FileState(f));
  Open("open-missing", Path(W("nofile.txt")), GENERIC_READ, 0, OPEN_EXISTING);
  Open("open-missing-folder", Path(W("nodir\\x.txt")), GENERIC_READ, 0, OPEN_EXISTING);
  Open("create-missing-folder", Path(W("nodir\\x.txt")), GENERIC_WRITE, 0, CREATE_ALWAYS);
  // Disposition 0 is none of the defined values, which start at CREATE_NEW, 1.
  Open("open-bad-disposition", f, GENERIC_READ, 0, 0);
  Open("open-empty-name", W(""), GENERIC_READ, 0, OPEN_EXISTING);
  Open("open-bad-char", Path(W("a|b.txt")), GENERIC_WRITE, 0, CREATE_ALWAYS);
  Open("open-star", Path(W("a*b.txt")), GENERIC_WRITE, 0, CREATE_ALWAYS);
  CreateDirectoryW(Path(W("dispdir")).c_str(), nullptr);
  // The folder is opened with and without the backup flag, and then a create is tried on top of
  // it; dispdir must exist for all three.
  Open("open-folder", Path(W("dispdir")), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  Open("open-folder-backup", Path(W("dispdir")), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
       FILE_FLAG_BACKUP_SEMANTICS);
  Open("create-over-folder", Path(W("dispdir")), GENERIC_WRITE, 0, CREATE_ALWAYS);
  Open("open-file-as-folder", Path(W("disp.txt\\x")), GENERIC_READ, 0, OPEN_EXISTING);
  const Str ro = Path(W("ro.txt"));
  PutFile(ro, "ro");
  // The bit is set after the text is written, because with it set PutFile could not open the file
  // for writing.
  SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_READONLY);
  Open("open-read-only-for-write", ro, GENERIC_WRITE, 0, OPEN_EXISTING);
  Open("open-read-only-for-read", ro, GENERIC_READ, 0, OPEN_EXISTING);
  Open("create-always-read-only", ro, GENERIC_WRITE, 0, CREATE_ALWAYS);
  const Str hidden = Path(W("hidden.txt"));
  PutFile(hidden, "h");
  SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
  // Windows refuses CREATE_ALWAYS on a hidden file unless the call asks for the hidden attribute
  // too. The first open leaves it out and the second names it, and the line after them shows what
  // the file ended up with.
  Open("create-always-hidden", hidden, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  Open("create-always-hidden-asked", hidden, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
  Line("create-always-hidden-asked/after", Attrs(hidden));
  Open("create-new-attributes", Path(W("newattr.txt")), GENERIC_WRITE, 0, CREATE_NEW,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  Line("create-new-attributes/after", Attrs(Path(W("newattr.txt"))));
  SetFileAttributesW(Path(W("newattr.txt")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Windows checks sharing both ways: the access asked for must be allowed by the open handle's
// share mode, and the new share mode must allow the access already held. Each block keeps one
// handle open and tries others against it.
void ShareCases() {
  const Str f = Path(W("share.txt"));
  PutFile(f, "share");
  HANDLE a = Keep(f, GENERIC_READ, FILE_SHARE_READ);
  Open("share-read-then-write", f, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  Open("share-read-then-read", f, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  Open("share-read-then-read-exclusive", f, GENERIC_READ, 0, OPEN_EXISTING);
  // Asking only for attributes does not take part in the share check on Windows, so even share
  // mode 0 is worth a case here.
  Open("share-read-then-attributes", f, FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING);
  // The holder did not grant FILE_SHARE_DELETE, which delete and move both need. The later blocks
  // use the same file and depend on it still being there.
  CALL("share-read-then-delete", DeleteFileW(f.c_str()), Attrs(f));
  CALL("share-read-then-move", MoveFileW(f.c_str(), Path(W("share2.txt")).c_str()), Attrs(f));
  // Has to come before the next Keep: this handle shares reading only and would stand in the way
  // of a writer.
  CloseHandle(a);
  a = Keep(f, GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_READ);
  // The holder has write access, so a reader that does not share writing conflicts with it. The
  // next case differs only in granting that.
  Open("share-write-then-read-refusing-write", f, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  Open("share-write-then-read", f, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  CloseHandle(a);
  // With FILE_SHARE_DELETE granted a rename can go through while the handle is open, and the
  // attributes are then read under the new name.
  a = Keep(f, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  CALL("share-delete-then-move", MoveFileW(f.c_str(), Path(W("share3.txt")).c_str()), Attrs(Path(W("share3.txt"))));
  CloseHandle(a);
}

void AttributeCases() {
  const Str f = Path(W("attr.txt"));
  PutFile(f, "a");
  Line("attr-new-file", Attrs(f));
  // The sets are applied in this order to one file, so each starts from what the one before left.
  // Attrs reads the bits back, which shows flags that are dropped or replaced, such as
  // FILE_ATTRIBUTE_NORMAL given together with another.
  const struct {
    const char* name;
    DWORD value;
  } kSets[] = {
      {"attr-set-hidden", FILE_ATTRIBUTE_HIDDEN},
      {"attr-set-readonly-archive", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
      {"attr-set-system", FILE_ATTRIBUTE_SYSTEM},
      {"attr-set-normal", FILE_ATTRIBUTE_NORMAL},
      {"attr-set-zero", 0},
      {"attr-set-directory-bit", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
      {"attr-set-normal-and-hidden", FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN},
      {"attr-set-temporary", FILE_ATTRIBUTE_TEMPORARY},
      {"attr-set-not-indexed", FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
      {"attr-set-archive", FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& s : kSets) CALL(s.name, SetFileAttributesW(f.c_str(), s.value), Attrs(f));
  CALL("attr-set-missing", SetFileAttributesW(Path(W("nofile")).c_str(), FILE_ATTRIBUTE_HIDDEN), "");
  CALL("attr-get-missing", GetFileAttributesW(Path(W("nofile")).c_str()), "");
  CALL("attr-get-missing-folder", GetFileAttributesW(Path(W("nodir\\nofile")).c_str()), "");
  CALL("attr-get-under-file", GetFileAttributesW(Path(W("attr.txt\\x")).c_str()), "");
  const Str d = Path(W("attrdir"));
  CreateDirectoryW(d.c_str(), nullptr);
  Line("attr-folder", Attrs(d));
  CALL("attr-folder-readonly", SetFileAttributesW(d.c_str(), FILE_ATTRIBUTE_READONLY), Attrs(d));
  CALL("attr-folder-normal", SetFileAttributesW(d.c_str(), FILE_ATTRIBUTE_NORMAL), Attrs(d));
  // An empty rest makes this the root "T:\", which has no parent folder to look it up in.
  CALL("attr-root", GetFileAttributesW(Path(W("")).c_str()), "");
  CALL("mkdir-existing", CreateDirectoryW(d.c_str(), nullptr), "");
  CALL("mkdir-missing-parent", CreateDirectoryW(Path(W("nodir\\sub")).c_str(), nullptr), "");
  CALL("mkdir-over-file", CreateDirectoryW(f.c_str(), nullptr), "");
  // The file inside makes the folder non-empty for the next case, and nothing removes it
  // afterwards.
  PutFile(Path(W("attrdir\\inner.txt")), "x");
  CALL("rmdir-not-empty", RemoveDirectoryW(d.c_str()), "");
  CALL("rmdir-file", RemoveDirectoryW(f.c_str()), "");
  CALL("rmdir-missing", RemoveDirectoryW(Path(W("nodir")).c_str()), "");
  CALL("delete-folder", DeleteFileW(d.c_str()), "");
  CALL("delete-missing", DeleteFileW(Path(W("nofile")).c_str()), "");
  CALL("delete-missing-folder", DeleteFileW(Path(W("nodir\\nofile")).c_str()), "");
  // On Windows the delete of a read-only file is refused, which leaves the file for the delete
  // that follows once the bit is cleared.
  SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY);
  CALL("delete-read-only", DeleteFileW(f.c_str()), Attrs(f));
  SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_NORMAL);
  CALL("delete-file", DeleteFileW(f.c_str()), Attrs(f));
}

// The steps share files, so their order carries meaning. The first two moves are meant to fail and
// leave both files, the third replaces b with a's text, and that makes a the missing source of the
// case after it.
void MoveCopyCases() {
  const Str a = Path(W("mv_a.txt")), b = Path(W("mv_b.txt"));
  PutFile(a, "aaa");
  PutFile(b, "bbb");
  CALL("move-onto-existing", MoveFileW(a.c_str(), b.c_str()), Attrs(a));
  CALL("move-ex-onto-existing", MoveFileExW(a.c_str(), b.c_str(), 0), "");
  // The contents tell the outcome: "aaa" if the replacement took place and "bbb" if not.
  CALL("move-ex-replace", MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING), " " + FileState(b));
  CALL("move-missing-source", MoveFileW(a.c_str(), Path(W("mv_c.txt")).c_str()), "");
  CALL("move-into-missing-folder", MoveFileW(b.c_str(), Path(W("nodir\\b.txt")).c_str()), "");
  // Attrs asks with the old spelling, which still finds the file where names ignore case. Later
  // steps use the new one.
  CALL("move-case-only", MoveFileW(b.c_str(), Path(W("MV_B.TXT")).c_str()), Attrs(b));
  CreateDirectoryW(Path(W("mvdir")).c_str(), nullptr);
  PutFile(Path(W("mvdir\\in.txt")), "in");
  CALL("move-folder", MoveFileW(Path(W("mvdir")).c_str(), Path(W("mvdir2")).c_str()),
       " " + FileState(Path(W("mvdir2\\in.txt"))));
  // The target lies inside the folder being moved, and mvdir2 exists only if the case before
  // succeeded.
  CALL("move-folder-into-itself", MoveFileW(Path(W("mvdir2")).c_str(), Path(W("mvdir2\\sub")).c_str()), "");
  const Str ro = Path(W("mv_ro.txt"));
  PutFile(ro, "ro");
  SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_READONLY);
  // Printing the target shows which text is there: "ro" if it was protected, the moved text if it
  // was replaced.
  CALL("move-onto-read-only", MoveFileExW(Path(W("MV_B.TXT")).c_str(), ro.c_str(), MOVEFILE_REPLACE_EXISTING),
       " " + FileState(ro));
  CALL("move-read-only", MoveFileW(ro.c_str(), Path(W("mv_ro2.txt")).c_str()), Attrs(Path(W("mv_ro2.txt"))));
  SetFileAttributesW(Path(W("mv_ro2.txt")).c_str(), FILE_ATTRIBUTE_NORMAL);

  // Between drives.
  const Str x = Path(W("mv_x.txt"));
  // The source is written again before each of the three moves, since a move that succeeds takes
  // it away. They differ in the call used and in MOVEFILE_COPY_ALLOWED, and each has a target name
  // of its own so that none meets an earlier result.
  PutFile(x, "xdata");
  CALL("move-ex-other-drive", MoveFileExW(x.c_str(), Path(g_other, W("mv_x.txt")).c_str(), 0),
       Attrs(x) + Attrs(Path(g_other, W("mv_x.txt"))));
  PutFile(x, "xdata");
  CALL("move-ex-other-drive-copy",
       MoveFileExW(x.c_str(), Path(g_other, W("mv_x2.txt")).c_str(), MOVEFILE_COPY_ALLOWED),
       Attrs(x) + " " + FileState(Path(g_other, W("mv_x2.txt"))));
  PutFile(x, "xdata");
  CALL("move-other-drive", MoveFileW(x.c_str(), Path(g_other, W("mv_x3.txt")).c_str()),
       Attrs(x) + Attrs(Path(g_other, W("mv_x3.txt"))));
  CreateDirectoryW(Path(W("mvdir3")).c_str(), nullptr);
  PutFile(Path(W("mvdir3\\in.txt")), "in");
  // MOVEFILE_COPY_ALLOWED lets Windows copy a file to another drive, but not a folder. Both ends
  // are printed to show what was left where.
  CALL("move-folder-other-drive",
       MoveFileExW(Path(W("mvdir3")).c_str(), Path(g_other, W("mvdir3")).c_str(), MOVEFILE_COPY_ALLOWED),
       Attrs(Path(W("mvdir3"))) + Attrs(Path(g_other, W("mvdir3"))));

  // Copies carry the archive bit besides the source's own attributes.
  const Str src = Path(W("cp_src.txt"));
  PutFile(src, "copy me");
  // Clears the archive bit that Windows gives a new file, so that an archive bit on the copy must
  // come from the copying itself.
  SetFileAttributesW(src.c_str(), FILE_ATTRIBUTE_NORMAL);
  CALL("copy-normal", CopyFileW(src.c_str(), Path(W("cp_1.txt")).c_str(), TRUE), Attrs(Path(W("cp_1.txt"))));
  SetFileAttributesW(src.c_str(), FILE_ATTRIBUTE_READONLY);
  // Each attribute case copies to a fresh name, as TRUE makes the call fail on an existing target.
  // The copy's read-only bit is also what copy-onto-read-only below relies on.
  CALL("copy-read-only", CopyFileW(src.c_str(), Path(W("cp_2.txt")).c_str(), TRUE), Attrs(Path(W("cp_2.txt"))));
  SetFileAttributesW(src.c_str(), FILE_ATTRIBUTE_HIDDEN);
  CALL("copy-hidden", CopyFileW(src.c_str(), Path(W("cp_3.txt")).c_str(), TRUE), Attrs(Path(W("cp_3.txt"))));
  SetFileAttributesW(src.c_str(), FILE_ATTRIBUTE_NORMAL);
  // cp_1.txt is there from copy-normal. The same pair is then copied with FALSE, so only the flag
  // differs.
  CALL("copy-fail-if-exists", CopyFileW(src.c_str(), Path(W("cp_1.txt")).c_str(), TRUE), "");
  CALL("copy-overwrite", CopyFileW(src.c_str(), Path(W("cp_1.txt")).c_str(), FALSE), " " + FileState(Path(W("cp_1.txt"))));
  CALL("copy-onto-read-only", CopyFileW(src.c_str(), Path(W("cp_2.txt")).c_str(), FALSE), "");
  CALL("copy-missing", CopyFileW(Path(W("nofile")).c_str(), Path(W("cp_4.txt")).c_str(), FALSE), "");
  CALL("copy-folder", CopyFileW(Path(W("mvdir2")).c_str(), Path(W("cp_5")).c_str(), FALSE), "");
  CALL("copy-into-missing-folder", CopyFileW(src.c_str(), Path(W("nodir\\cp.txt")).c_str(), FALSE), "");
  CALL("copy-other-drive", CopyFileW(src.c_str(), Path(g_other, W("cp_6.txt")).c_str(), FALSE),
       Attrs(Path(g_other, W("cp_6.txt"))));
  // The times themselves change with every run, so just their equality is printed. WriteTime
  // includes the size, so "same" means that both agree.
  Line("copy-keeps-time", std::string(WriteTime(src) == WriteTime(Path(W("cp_1.txt"))) ? "same" : "differs"));
  for (const WCHAR* name : {W("cp_2.txt"), W("cp_3.txt")}) SetFileAttributesW(Path(name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Sets the write time through handles with different rights and reads it back by handle and by
// path. Each step compares against the time the one before left.
void TimeCases() {
  const Str f = Path(W("time.txt"));
  PutFile(f, "time");
  HANDLE h = CreateFileW(f.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME write;
  // The last seven digits are 0.1234567 s in steps of 100 ns, so a layer that keeps times more
  // coarsely prints a different number.
  const unsigned long long t = 126227808001234567ull;  // 2001-01-01 plus a fraction
  write.dwLowDateTime = static_cast<DWORD>(t);
  write.dwHighDateTime = static_cast<DWORD>(t >> 32);
  // Null for the creation and access times leaves those two alone.
  CALL("time-set-write", SetFileTime(h, nullptr, nullptr, &write), "");
  // Starts at zero, so a failed GetFileTime prints 0 and not leftover memory.
  FILETIME got{};
  GetFileTime(h, nullptr, nullptr, &got);
  Line("time-get-write", Num((static_cast<unsigned long long>(got.dwHighDateTime) << 32) | got.dwLowDateTime));
  CloseHandle(h);
  Line("time-by-path", WriteTime(f));
  h = CreateFileW(f.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  CALL("time-set-read-only-handle", SetFileTime(h, nullptr, nullptr, &write), "");
  CloseHandle(h);
  // FILE_WRITE_ATTRIBUTES alone is the right that SetFileTime needs; the case before has a handle
  // without it.
  h = CreateFileW(f.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Differs from the first time, so the printed value tells whether this set took effect.
  const unsigned long long t2 = 130000000000000000ull;
  write.dwLowDateTime = static_cast<DWORD>(t2);
  write.dwHighDateTime = static_cast<DWORD>(t2 >> 32);
  CALL("time-set-attribute-handle", SetFileTime(h, nullptr, nullptr, &write), WriteTime(f));
  CloseHandle(h);
  h = CreateFileW(f.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Windows takes a time with both halves 0 as "do not change", so the line is expected to repeat
  // the time set just before.
  FILETIME zero{0, 0};
  CALL("time-set-zero-keeps", SetFileTime(h, nullptr, nullptr, &zero), WriteTime(f));
  CloseHandle(h);
}

void FullPathCases() {
  // Sizes count the NUL: "T:\abc" has 6 units, so 7 fits exactly and 6 is one short. The relative
  // rows depend on the current folder that main sets, and "u:x" on that of the other drive.
  const struct {
    const char* name;
    const WCHAR* path;
    DWORD size;
  } kPaths[] = {
      {"full-lower-drive", W("c:\\x"), 64},
      {"full-lower-drive-relative", W("u:x"), 64},
      {"full-dots", W("T:\\a\\..\\b"), 64},
      {"full-dot", W("T:\\a\\.\\b\\"), 64},
      {"full-above-root", W("T:\\a\\..\\..\\b"), 64},
      {"full-slashes", W("T:/a//b"), 64},
      {"full-relative", W("rel\\x"), 64},
      {"full-rooted", W("\\rooted"), 64},
      {"full-small", W("T:\\abcdef"), 5},
      {"full-exact", W("T:\\abc"), 7},
      {"full-one-short", W("T:\\abc"), 6},
      {"full-trailing-dots", W("T:\\a\\b.."), 64},
      {"full-trailing-space", W("T:\\a\\b "), 64},
      {"full-empty", W(""), 64},
  };
  for (const auto& p : kPaths) {
    std::vector<WCHAR> buf(p.size + 8, kFill);
    WCHAR* part = nullptr;
    SetLastError(kUntouched);
    // The return value has two meanings: the length without the NUL when the path fits, and the
    // size needed with the NUL when it does not.
    const DWORD n = GetFullPathNameW(p.path, p.size, buf.data(), &part);
    const DWORD e = GetLastError();
    // Only the path: what lies behind its NUL is scratch space.
    const std::string path = n && n < p.size ? Esc(buf.data(), n) : std::string();
    // The file part prints as an offset into the buffer, because its address changes from run to
    // run: for T:\abc it is 3. It is null when the path ends in a separator.
    Line(p.name, "ret=" + Num(n) + " err=" + Err(e) + " path=" + path +
                     " part=" + (part ? Num(part - buf.data()) : std::string("null")));
  }
}

// ---------------------------------------------------------------- searches

std::string Listing(const Str& pattern) {
  // Names are printed in the order found and not sorted, so the order is part of what is compared.
  // Folders are marked with a slash.
  WIN32_FIND_DATAW data;
  SetLastError(kUntouched);
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  // Read at once, before any other call can change it. It is printed for a successful search as
  // well.
  const DWORD e = GetLastError();
  if (h == INVALID_HANDLE_VALUE) return "ret=invalid err=" + Err(e);
  std::string out = "ret=handle err=" + Err(e) + " names=";
  // FindFirstFileW has already filled in the first entry, so the body runs before FindNextFileW is
  // asked.
  do {
    out += Esc(data.cFileName, std::char_traits<WCHAR>::length(data.cFileName));
    out += (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/," : ",";
  } while (FindNextFileW(h, &data));
  // Tells a normal end, ERROR_NO_MORE_FILES or 18, from a search that broke off. It has to be read
  // before FindClose, which may set the error itself.
  out += " end=" + Err(GetLastError());
  FindClose(h);
  return out;
}

void FindCases() {
  CreateDirectoryW(Path(W("fd")).c_str(), nullptr);
  // The names mix none, one and two dots, a leading dot, upper case and an accent, so that
  // patterns which look alike pick out different sets.
  for (const WCHAR* name : {W("a"), W("abc"), W("a.txt"), W("B.TXT"), W("x.y.z"), W("noext"), W(".dotfile"),
                            W("\u00e9t\u00e9.txt"), W("ab")}) {
    PutFile(Path((Str(W("fd\\")) + name).c_str()), "f");
  }
  CreateDirectoryW(Path(W("fd\\sub")).c_str(), nullptr);
  // Dots and question marks have special rules on Windows: "*.*" also finds names without a dot,
  // and "*." finds just those, so abc and noext but not a.txt.
  const struct {
    const char* name;
    const WCHAR* pattern;
  } kPatterns[] = {
      {"find-star", W("fd\\*")},
      {"find-star-dot-star", W("fd\\*.*")},
      {"find-star-dot", W("fd\\*.")},
      {"find-qm", W("fd\\?")},
      {"find-qm2", W("fd\\??")},
      {"find-qm3", W("fd\\???")},
      {"find-a-star", W("fd\\a*")},
      {"find-txt", W("fd\\*.txt")},
      {"find-TXT", W("fd\\*.TXT")},
      {"find-qm-dot-star", W("fd\\?.*")},
      {"find-dot-dot-star", W("fd\\..*")},
      {"find-dot-star", W("fd\\.*")},
      {"find-star-a-star", W("fd\\*a*")},
      {"find-a-qm-c", W("fd\\a?c")},
      {"find-a-dot", W("fd\\a.")},
      {"find-x-dot-star", W("fd\\x.*")},
      {"find-star-z", W("fd\\*.z")},
      {"find-star-dot-qm", W("fd\\*.?")},
      {"find-a-star-dot", W("fd\\a*.")},
      {"find-exact", W("fd\\abc")},
      {"find-exact-case", W("fd\\ABC")},
      {"find-accented-case", W("fd\\\u00c9T\u00c9*")},
      {"find-none", W("fd\\nothing")},
      {"find-none-wild", W("fd\\zz*")},
      {"find-folder-by-name", W("fd\\sub")},
      {"find-dot-of-folder", W("fd\\sub\\.")},
      {"find-dotdot-of-folder", W("fd\\sub\\..")},
      {"find-trailing-separator", W("fd\\")},
      {"find-missing-folder", W("nodir\\*")},
      {"find-under-file", W("fd\\abc\\*")},
      {"find-relative", W("fd\\a.txt")},
      {"find-ab-dot-star", W("fd\\ab.*")},
  };
  for (const auto& p : kPatterns) Line(p.name, Listing(Path(p.pattern)));
  // Passed without a drive; through Path it would turn into the root, which is the next case.
  Line("find-empty", Listing(W("")));
  Line("find-drive-root", Listing(Path(W(""))));
}

// ---------------------------------------------------------------- registry

std::string RegQuery(HKEY key, const WCHAR* name, DWORD size, bool withBuffer) {
  // The size argument must not exceed these 64 bytes, since the call is told `size` and not the
  // array's length. The callers pass at most 32.
  BYTE data[64];
  // The filler shows which bytes the call wrote, and type starts at 0xFFFF to show when the call
  // leaves it alone.
  std::memset(data, 0xCC, sizeof data);
  DWORD type = 0xFFFF, cb = size;
  // With no buffer the call is asked only for type and size, and the answer comes back in cb.
  const LONG r = RegQueryValueExW(key, name, nullptr, &type, withBuffer ? data : nullptr, &cb);
  std::string out = "ret=" + Num(static_cast<unsigned long>(r)) + " type=" + Num(type) + " cb=" + Num(cb) + " data=";
  if (withBuffer) {
    // Prints all the bytes offered, even after a failure, so a partly filled buffer or a NUL added
    // behind the data is visible.
    for (DWORD i = 0; i < size && i < sizeof data; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X", data[i]);
      out += b;
    }
  }
  return out;
}

// The disposition of the first create is 1 for a new key and 2 for an existing one, so the run
// expects the key to be absent; the last step deletes it again.
void RegistryCases() {
  HKEY key = nullptr;
  DWORD disposition = 0;
  const WCHAR* path = W("Software\\KsKernelHarness");
  LONG r = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
  Line("reg-create", "ret=" + Num(r) + " disposition=" + Num(disposition));
  HKEY again = nullptr;
  r = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again, &disposition);
  Line("reg-create-again", "ret=" + Num(r) + " disposition=" + Num(disposition));
  RegCloseKey(again);

  // Set sizes that leave out the NUL that follows in memory, or not.
  const BYTE abc[] = {'a', 0, 'b', 0, 'c', 0, 0, 0, 'z', 0, 'q', 0, 0, 0};
  const BYTE multi[] = {'a', 0, 0, 0, 'b', 0, 0, 0};
  const BYTE blob[] = {1, 2, 3, 4, 5};
  const struct {
    const WCHAR* name;
    DWORD type;
    const BYTE* data;
    DWORD size;
  } kValues[] = {
      {W("sz6"), REG_SZ, abc, 6},      {W("sz8"), REG_SZ, abc, 8},        {W("sz5"), REG_SZ, abc, 5},
      {W("sz0"), REG_SZ, abc, 0},      {W("sz10"), REG_SZ, abc, 10},      {W("esz6"), REG_EXPAND_SZ, abc, 6},
      {W("msz6"), REG_MULTI_SZ, multi, 6}, {W("bin3"), REG_BINARY, blob, 3}, {W("dw"), REG_DWORD, blob, 4},
      {W("dw3"), REG_DWORD, blob, 3},  {W("none0"), REG_NONE, blob, 0},   {W(""), REG_SZ, abc, 6},
  };
  for (const auto& v : kValues) {
    // The empty name is the key's default value, and it needs a word of its own in the output.
    const std::string n = "reg-" + (v.name[0] ? Narrow(v.name) : std::string("default"));
    r = RegSetValueExW(key, v.name, 0, v.type, v.data, v.size);
    Line(n + "/set", "ret=" + Num(r));
    Line(n + "/size", RegQuery(key, v.name, 0, false));
    // Tries one byte too few, the exact size, one and two more, and plenty: 5, 6, 7, 8 and 32 for
    // sz6. The two extra bytes are just enough for a NUL unit that the query may add to an
    // unterminated string.
    for (const DWORD size : {v.size ? v.size - 1 : 0, v.size, v.size + 1, v.size + 2, DWORD(32)}) {
      Line(n + "/buf" + Num(size), RegQuery(key, v.name, size, true));
    }
  }
  Line("reg-name-case", RegQuery(key, W("SZ6"), 32, true));
  Line("reg-missing-value", RegQuery(key, W("nothing"), 32, true));
  {
    char data[16];
    std::memset(data, '#', sizeof data);
    DWORD type = 0, cb = sizeof data;
    r = RegQueryValueExA(key, "sz6", nullptr, &type, reinterpret_cast<BYTE*>(data), &cb);
    // Six bytes are shown: "abc" takes 3 and its NUL a fourth, so any '#' behind them was not
    // touched by the call.
    Line("reg-a-form", "ret=" + Num(r) + " cb=" + Num(cb) + " data=" + EscBytes(std::string_view(data, 6)));
  }
  HKEY sub = nullptr;
  // One call makes both levels; `child` is never created by itself.
  RegCreateKeyExW(key, W("child\\grand"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition);
  RegCloseKey(sub);
  // RegDeleteKeyW refuses a key that still has subkeys. The lines that follow remove the inner
  // key, then the outer, and then ask for the outer once more when it is gone.
  Line("reg-delete-with-subkeys", "ret=" + Num(RegDeleteKeyW(key, W("child"))));
  Line("reg-delete-grandchild", "ret=" + Num(RegDeleteKeyW(key, W("child\\grand"))));
  Line("reg-delete-child", "ret=" + Num(RegDeleteKeyW(key, W("child"))));
  Line("reg-delete-missing", "ret=" + Num(RegDeleteKeyW(key, W("child"))));
  Line("reg-delete-missing-value", "ret=" + Num(RegDeleteValueW(key, W("nothing"))));
  Line("reg-open-missing", "ret=" + Num(RegOpenKeyExW(HKEY_CURRENT_USER, W("Software\\KsNoSuchKey"), 0, KEY_READ, &sub)));
  HKEY readOnly = nullptr;
  // A second handle to the same key, opened for reading only, so that the write through it is
  // judged by the handle's rights.
  RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &readOnly);
  Line("reg-set-read-only-key", "ret=" + Num(RegSetValueExW(readOnly, W("x"), 0, REG_SZ, abc, 8)));
  RegCloseKey(readOnly);
  RegCloseKey(key);
  // Needs the subkeys gone, which the delete cases above took care of, and leaves the registry
  // ready for another run.
  RegDeleteKeyW(HKEY_CURRENT_USER, path);
}

// ---------------------------------------------------------------- case

WCHAR Upper(WCHAR c) { return static_cast<WCHAR>(reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c))))); }
// When the upper bits of the pointer are zero, CharLowerW takes the low 16 bits as one character
// and returns the converted one in the same way. Nothing is dereferenced. The callers start at 1,
// since 0 would be a null pointer.
WCHAR Lower(WCHAR c) { return static_cast<WCHAR>(reinterpret_cast<ULONG_PTR>(CharLowerW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c))))); }

void CaseCases() {
  // Every unit that either conversion changes.
  for (unsigned c = 1; c <= 0xFFFF; ++c) {
    // Surrogates are included here, as the one-character form takes units one at a time.
    const WCHAR u = Upper(static_cast<WCHAR>(c)), l = Lower(static_cast<WCHAR>(c));
    if (u != static_cast<WCHAR>(c) || l != static_cast<WCHAR>(c)) {
      Line("case-" + Hex4(c), "upper=" + Hex4(static_cast<unsigned short>(u)) + " lower=" + Hex4(static_cast<unsigned short>(l)));
    }
  }
  // The string forms agree with the one-character forms.
  Str all;
  // Starts at 1 because a NUL would end the string for CharUpperW. Surrogates are left out, since
  // next to each other they could be read as pairs.
  for (unsigned c = 1; c <= 0xFFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) all += static_cast<WCHAR>(c);
  }
  // The calls convert in place, so each gets a copy of its own and `all` stays intact for the
  // comparison.
  Str up = all, low = all;
  CharUpperW(up.data());
  CharLowerW(low.data());
  size_t differ = 0;
  // The whole || expression is worked out before the addition, so a unit counts once even if both
  // forms differ. 0 means full agreement.
  for (size_t i = 0; i < all.size(); ++i) differ += up[i] != Upper(all[i]) || low[i] != Lower(all[i]);
  Line("case-string-forms", "differ=" + Num(differ));

  // Names that differ in case reach one file, others do not.
  const struct {
    const char* name;
    const WCHAR* created;
    const WCHAR* asked;
  } kNames[] = {
      {"name-ascii", W("abc.txt"), W("ABC.TXT")},
      {"name-e-acute", W("\u00e9.txt"), W("\u00c9.txt")},
      {"name-dotless-i", W("\u0131.txt"), W("I.txt")},
      {"name-dotted-I", W("\u0130.txt"), W("i.txt")},
      {"name-final-sigma", W("\u03c3.txt"), W("\u03c2.txt")},
      {"name-sigma-capital", W("\u03c2.txt"), W("\u03a3.txt")},
      {"name-micro", W("\u00b5.txt"), W("\u039c.txt")},
      {"name-long-s", W("\u017f.txt"), W("S.txt")},
      {"name-kelvin", W("\u212a.txt"), W("k.txt")},
      {"name-ohm", W("\u2126.txt"), W("\u03c9.txt")},
      {"name-sharp-s", W("\u00df.txt"), W("\u1e9e.txt")},
      {"name-dz-title", W("\u01c5.txt"), W("\u01c4.txt")},
      {"name-cyrillic", W("\u0436.txt"), W("\u0416.txt")},
      {"name-fullwidth", W("\uff41.txt"), W("\uff21.txt")},
      {"name-y-diaeresis", W("\u00ff.txt"), W("\u0178.txt")},
  };
  CreateDirectoryW(Path(W("names")).c_str(), nullptr);
  for (const auto& n : kNames) {
    const Str created = Path((Str(W("names\\")) + n.created).c_str());
    PutFile(created, "n");
    CALL(n.name, GetFileAttributesW(Path((Str(W("names\\")) + n.asked).c_str()).c_str()), "");
    DeleteFileW(created.c_str());
  }
}

// The shell's byte-size text of decimal counts read as _wtoi64 reads them:
// the sizes around each unit's steps, the ends of the range, and counts of
// every magnitude from a fixed seed.
void ByteSizeCases() {
  // The two counts from 9223372036854775808 up do not fit a signed 64-bit number, and the last
  // entry has no digits at all. The bytes= part of the output shows what _wtoi64 makes of them.
  std::vector<Str> counts = {W("0"),          W("1"),          W("1023"),       W("1024"),
                             W("1536"),       W("1000000"),    W("1073741823"), W("1099511627776"),
                             W("9223372036854775807"), W("9223372036854775808"), W("18446744073709551615"),
                             W("-1"),         W("-1024"),      W("")};
  const char* digits = "0123456789";
  // Takes digits from the low end and inserts each at the front: 1536 yields 6, 3, 5, 1. The do
  // loop runs once even for 0, which therefore gives "0" and not an empty string.
  auto decimal = [&](unsigned long long v) {
    Str text;
    do {
      text.insert(text.begin(), static_cast<WCHAR>(digits[v % 10]));
      v /= 10;
    } while (v);
    return text;
  };
  for (int shift = 10; shift <= 62; shift += 1) {
    const unsigned long long step = 1ull << shift;
    // For shift 10 this gives 1023, 1024, 1025, 10000 and 10239: the edges of the unit and values
    // around ten of it, where the number of decimals may change. At shifts 61 and 62 the tenfold
    // values wrap modulo 2^64, which is defined for unsigned numbers, so the counts are the same
    // in every build.
    for (unsigned long long v : {step - 1, step, step + 1, step / 100 * 1000, step * 10 - 1}) counts.push_back(decimal(v));
  }
  // A fixed start and a fixed recurrence give the same 400 counts on every run and platform, which
  // rand would not promise.
  unsigned long long x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 400; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // The first shift keeps the number within the signed range. The second, by 0 to 62 bits,
    // spreads the counts over all magnitudes; at 62 only 0 or 1 is left.
    counts.push_back(decimal((x >> 1) >> (x % 63)));
  }
  for (const Str& count : counts) {
    WCHAR text[256];
    const LONGLONG bytes = _wtoi64(count.c_str());
    const WCHAR* r = StrFormatByteSizeW(bytes, text, 256);
    // Both the parsed number and the text are printed, so a difference can be traced to the
    // parsing or to the formatting.
    Line("bytesize-" + Esc(count), "bytes=" + std::to_string(bytes) + " text=" + (r ? Esc(Str(text)) : "null"));
  }
  // Too small a buffer gives nothing.
  WCHAR small[4];
  // Four units hold three characters and the NUL, too few for 1.5 KB with its decimals and unit.
  Line("bytesize-small-buffer", StrFormatByteSizeW(1536, small, 4) ? "text" : "null");
}

}  // namespace

int main() {
  // Thousands of lines are printed, so stdout collects them in 64 KB blocks. The output then
  // appears late, and a run that crashes loses the last block.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  // Relative paths such as rel\x resolve against this folder, so without it the output would
  // depend on where the program was started. A failure is printed and the run goes on.
  if (!SetCurrentDirectoryW(Path(W("")).c_str())) Line("cwd", "failed " + Num(GetLastError()));
  ProfileCases();
  TrailingSeparatorCases();
  DispositionCases();
  ShareCases();
  AttributeCases();
  MoveCopyCases();
  TimeCases();
  FullPathCases();
  FindCases();
  RegistryCases();
  CaseCases();
  ByteSizeCases();
  // Comes last, to show everything that the moves and copies between drives left on the second
  // drive.
  Line("find-other-root", Listing(Path(g_other, W("*"))));
  std::fflush(stdout);
  // The exit code says nothing about the cases; differences show only when the two outputs are
  // compared.
  return 0;
}
