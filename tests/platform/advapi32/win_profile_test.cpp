/*
 * Checks the private profile functions, which read and edit INI files by section and key, on a C:
 * drive mapped to a host folder. A typical test writes exact bytes through the host path, calls a
 * function with the Windows path, then compares the returned text, the last error and the bytes on
 * disk. Most tests work in the one folder C:\prof, so a new test needs a file name of its own or
 * must set its file up first. Later tests fork processes, inject faults and put a FIFO in the
 * file's place; injected faults must be cleared before a result is read back normally.
 */
#include "platform/advapi32/win_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;

// A folder of the C: drive for the case's files; returns its host path.
fs::path HostFolder(const std::u16string& windowsFolder) {
  const auto host = win::MapToHost(windowsFolder);
  EXPECT_TRUE(host.has_value());
  // Does nothing when the folder is already there, so several tests can ask for the same one.
  fs::create_directories(*host);
  return *host;
}

// Calls GetPrivateProfileStringW on a buffer filled with '#', so units the call left alone can be
// told from those it wrote. The buffer is four units longer than the size passed, and those four
// are dropped from the returned text. The call's own count goes to result; callers cut the text
// with it, since the returned string also holds the terminator and any '#' left.
std::u16string ReadW(const std::u16string& file, const char16_t* section, const char16_t* key,
                     const char16_t* def, DWORD size, DWORD* result) {
  std::u16string buf(size + 4, u'#');
  *result = GetPrivateProfileStringW(section, key, def, buf.data(), size, file.c_str());
  return buf.substr(0, size);
}

// Builds the bytes of a little-endian UTF-16 file: the mark FF FE, then each unit with its low
// byte first, so U+0416 becomes 16 04. A string_view carries its length, so NUL units in the text
// are written too.
std::string Utf16File(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// Nearly every line stands for one reading rule that the tables below look up by key. It is ANSI
// text: the E9 in Latin is a single byte. A changed value here also changes the expected lengths
// in the tests that use it.
const char kFixture[] =
    "; settings\r\n"
    "[Main]\r\n"
    "Name = Value One  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"abc\r\n"
    "Empty=\r\n"
    " Padded Key =7\r\n"
    "count=12ab\r\n"
    "neg=-3\r\n"
    "word=abc\r\n"
    "Latin=caf\xE9\r\n"
    "\r\n"
    "[Other]\r\n"
    "k=v\n";  // a bare LF ends a line too

// The result counts units without the terminator: "Value One" gives 9. A buffer of 5 holds "Valu"
// and a NUL and gives 4, and a buffer of 1 holds the NUL alone and gives 0. Blanks are trimmed
// before the quotes come off, so the blanks inside "  spaced  " survive and count, 2 + 6 + 2 = 10.
TEST(WinProfile, ReadSemanticsTable) {
  const fs::path dir = HostFolder(u"C:\\prof");
  ks::test::WriteFile(dir / "read.ini", kFixture);
  const std::u16string file = u"C:\\PROF\\READ.INI";  // upper-cased path, mixed-case file
  struct Case {
    const char* name;
    const char16_t* section;
    const char16_t* key;
    const char16_t* def;
    DWORD size;
    std::u16string value;
    DWORD result;
  } cases[] = {
      {"trimmed value", u"Main", u"Name", u"d", 64, u"Value One", 9},
      {"case of section and key", u"mAIN", u"NAME", u"d", 64, u"Value One", 9},
      {"quotes stripped once", u"Main", u"Quoted", u"d", 64, u"  spaced  ", 10},
      {"single quotes", u"Main", u"Single", u"d", 64, u"x", 1},
      {"unpaired quote kept", u"Main", u"Half", u"d", 64, u"\"abc", 4},
      {"empty value is not the default", u"Main", u"Empty", u"d", 64, u"", 0},
      {"blanks around the key", u"Main", u"Padded Key", u"d", 64, u"7", 1},
      {"ansi text", u"Main", u"Latin", u"d", 64, u"caf\u00E9", 4},
      {"last line without CR", u"Other", u"k", u"d", 64, u"v", 1},
      {"missing key", u"Main", u"Nope", u"dflt", 64, u"dflt", 4},
      {"missing section", u"Nope", u"Name", u"dflt", 64, u"dflt", 4},
      {"default loses trailing blanks", u"Main", u"Nope", u"dflt  ", 64, u"dflt", 4},
      {"null default", u"Main", u"Nope", nullptr, 64, u"", 0},
      {"value cut to the buffer", u"Main", u"Name", u"d", 5, u"Valu", 4},
      {"default cut to the buffer", u"Main", u"Nope", u"default", 4, u"def", 3},
      {"one unit buffer", u"Main", u"Name", u"d", 1, u"", 0},
  };
  for (const auto& c : cases) {
    DWORD result = 0;
    const std::u16string got = ReadW(file, c.section, c.key, c.def, c.size, &result);
    EXPECT_EQ(result, c.result) << c.name;
    // Compared as UTF-8, which gives the test framework narrow strings to print on a mismatch.
    EXPECT_EQ(win::Utf16ToUtf8(got.substr(0, result)), win::Utf16ToUtf8(c.value)) << c.name;
    // The terminator must sit right after the counted text, also when the value was cut.
    EXPECT_EQ(got[result], u'\0') << c.name;
  }
  DWORD result = 0;
  // A missing file is no failure of the read: the default comes back, and only the last error
  // tells that there was no file.
  EXPECT_EQ(ReadW(u"C:\\prof\\missing.ini", u"Main", u"Name", u"none", 16, &result).substr(0, 4), u"none");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The number ends at the first character that is no digit, so "12ab" gives 12. Text without a
// leading number gives 0, not the default. An empty value does give the default here, 99, unlike
// in the string function, where it stays empty.
TEST(WinProfile, IntegersReadTheLeadingNumber) {
  const fs::path dir = HostFolder(u"C:\\prof");
  ks::test::WriteFile(dir / "int.ini", kFixture);
  const char16_t* file = u"C:\\prof\\int.ini";
  struct Case {
    const char16_t* key;
    INT def;
    INT want;
  } cases[] = {
      {u"count", 5, 12}, {u"neg", 5, -3}, {u"Empty", 99, 99}, {u"Nope", 5, 5}, {u"word", 5, 0}, {u"Padded Key", 0, 7},
  };
  // The function returns an unsigned value; the cast back to INT makes -3 comparable.
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(u"Main", c.key, c.def, file)), c.want) << win::Utf16ToUtf8(c.key);
  EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(u"Main", u"count", 1, u"C:\\prof\\missing.ini")), 1);
}

// A null section asks for the section names and a null key for the keys of a section. The result
// counts each name with its NUL but not the final NUL: "Main" and "Other" give 5 + 6 = 11. When
// the list is cut, the result is the size less 2.
TEST(WinProfile, ListsUseTheDoubleNulForm) {
  const fs::path dir = HostFolder(u"C:\\prof");
  ks::test::WriteFile(dir / "list.ini", "[Main]\r\na=1\r\nbb = 2 \r\n[Other]\r\nc=\"q\"\r\n");
  const std::u16string file = u"C:\\prof\\list.ini";
  // The wanted strings are built with an explicit length, because a plain literal would end at its
  // first NUL. In "names cut" 8 units hold "Main", a NUL, "O" and two NULs. In "keys cut" the 2
  // units kept already end in a NUL, so one more closes the list and the fourth unit stays '#'.
  struct Case {
    const char* name;
    const char16_t* section;
    DWORD size;
    std::u16string want;
    DWORD result;
  } cases[] = {
      {"section names", nullptr, 32, std::u16string(u"Main\0Other\0\0", 12), 11},
      {"names cut", nullptr, 8, std::u16string(u"Main\0O\0\0", 8), 6},
      {"keys", u"Main", 32, std::u16string(u"a\0bb\0\0", 6), 5},
      {"keys cut", u"Main", 4, std::u16string(u"a\0\0#", 4), 2},
      {"keys of a missing section", u"Nope", 8, std::u16string(u"ignored\0", 8), 7},
  };
  for (const auto& c : cases) {
    DWORD result = 0;
    const std::u16string got = ReadW(file, c.section, nullptr, u"ignored", c.size, &result);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name;
  }
  std::u16string buf(32, u'#');
  EXPECT_EQ(GetPrivateProfileSectionNamesW(buf.data(), 32, file.c_str()), 11u);
  EXPECT_EQ(buf.substr(0, 12), std::u16string(u"Main\0Other\0\0", 12));
  // Section lines come back as key=value with the blanks around both removed: "a=1" and "bb=2"
  // with their NULs make 4 + 5 = 9.
  EXPECT_EQ(GetPrivateProfileSectionW(u"main", buf.data(), 32, file.c_str()), 9u);
  EXPECT_EQ(buf.substr(0, 10), std::u16string(u"a=1\0bb=2\0\0", 10));
  // The quotes stay in this form, whereas reading the single key would strip them.
  EXPECT_EQ(GetPrivateProfileSectionW(u"Other", buf.data(), 32, file.c_str()), 6u);
  EXPECT_EQ(buf.substr(0, 7), std::u16string(u"c=\"q\"\0\0", 7));
}

// Each row gives the whole file before and after one call, so a change to any line other than the
// intended one shows. A new key goes after the last entry of its section and before the blank line
// that follows it. A replaced line loses the blanks around its equals sign. A character the ANSI
// page lacks, such as U+0416, is written as a question mark.
TEST(WinProfile, WriteSemanticsTable) {
  const fs::path dir = HostFolder(u"C:\\prof");
  struct Case {
    const char* name;
    std::string before;  // "" with `exists` false: no file
    bool exists;
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    std::string after;  // empty with `existsAfter` false: still no file
    bool existsAfter;
  } cases[] = {
      {"creates file and section", "", false, u"S", u"k", u"v", "[S]\r\nk=v\r\n", true},
      {"appends a section", "[A]\r\na=1\r\n", true, u"B", u"b", u"2", "[A]\r\na=1\r\n[B]\r\nb=2\r\n", true},
      {"new key before the blank line", "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n", true, u"a", u"c", u"3",
       "[A]\r\na=1\r\nc=3\r\n\r\n[B]\r\nb=2\r\n", true},
      {"replace keeps the key's spelling", "[A]\r\nKey = 1\r\n", true, u"A", u"KEY", u"2", "[A]\r\nKey=2\r\n", true},
      {"null value deletes the key", "[A]\r\na=1\r\nb=2\r\n", true, u"A", u"A", nullptr, "[A]\r\nb=2\r\n", true},
      {"null key deletes the section", "[A]\r\na=1\r\n[B]\r\nb=2\r\n", true, u"a", nullptr, nullptr,
       "[B]\r\nb=2\r\n", true},
      {"empty value keeps the key", "[A]\r\na=1\r\n", true, u"A", u"a", u"", "[A]\r\na=\r\n", true},
      {"other lines stay", "; top\r\n[A]\r\n;note\r\na=1\r\n", true, u"A", u"b", u"2",
       "; top\r\n[A]\r\n;note\r\na=1\r\nb=2\r\n", true},
      {"ansi on disk", "", false, u"S", u"k", u"caf\u00E9 \u0416", "[S]\r\nk=caf\xE9 ?\r\n", true},
      {"deleting in no file leaves an empty one", "", false, u"S", u"k", nullptr, "", true},
      {"deleting a missing key", "[A]\r\na=1\r\n", true, u"A", u"zz", nullptr, "[A]\r\na=1\r\n", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string leaf = "w" + std::to_string(n++) + ".ini";
    const fs::path host = dir / leaf;
    // A file left from an earlier run would spoil the rows that start with none; removing a name
    // that does not exist is no error.
    fs::remove(host);
    if (c.exists) ks::test::WriteFile(host, c.before);
    const std::u16string file = u"C:\\prof\\" + win::Utf8ToUtf16(leaf);
    // TRUE is expected in every row, also where there was nothing to delete.
    EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, c.value, file.c_str())) << c.name;
    EXPECT_EQ(fs::exists(host), c.existsAfter) << c.name;
    if (c.existsAfter) {
      EXPECT_EQ(ks::test::ReadFile(host), c.after) << c.name;
    }
  }
}

// The section function replaces the entries of one section as a whole. An empty list keeps the
// header but removes the keys and the comment among them; a null list removes the header too. The
// blank line before the next section stays, and a UTF-16 file is written back as UTF-16, so U+0416
// survives there.
TEST(WinProfile, SectionWriteSemanticsTable) {
  const fs::path dir = HostFolder(u"C:\\prof");
  struct Case {
    const char* name;
    std::string before;  // "" with `exists` false: no file
    bool exists;
    const char16_t* section;
    std::vector<std::u16string> entries;  // written as the double-NUL list
    bool nullList;
    std::string after;  // empty with `existsAfter` false: still no file
    bool existsAfter;
  } cases[] = {
      {"creates file and section", "", false, u"S", {u"Src=C:\\A", u"Dest=D:\\B"}, false,
       "[S]\r\nSrc=C:\\A\r\nDest=D:\\B\r\n", true},
      {"replaces every key, keeps the other sections", "[A]\r\nold=1\r\nSrc=x\r\n\r\n[B]\r\nb=2\r\n", true, u"a",
       {u"Src=y"}, false, "[A]\r\nSrc=y\r\n\r\n[B]\r\nb=2\r\n", true},
      {"same lines leave the file as it is", "[A]\r\nk=1\r\n", true, u"A", {u"k=1"}, false,
       "[A]\r\nk=1\r\n", true},
      {"appends a missing section", "[A]\r\na=1\r\n", true, u"B", {u"b=2"}, false,
       "[A]\r\na=1\r\n[B]\r\nb=2\r\n", true},
      {"empty list deletes the keys", "[A]\r\na=1\r\n;c\r\n[B]\r\nb=2\r\n", true, u"A", {}, false,
       "[A]\r\n[B]\r\nb=2\r\n", true},
      {"null list deletes the section", "[A]\r\na=1\r\n", true, u"A", {}, true, "", true},
      {"emptying a missing section changes nothing", "[A]\r\na=1\r\n", true, u"B", {}, true, "[A]\r\na=1\r\n",
       true},
      {"emptying in no file leaves an empty one", "", false, u"S", {}, false, "", true},
      {"utf-16 file stays utf-16", Utf16File(u"[A]\r\na=1\r\n"), true, u"A", {u"k=\u0416"},
       false, Utf16File(u"[A]\r\nk=\u0416\r\n"), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string leaf = "ws" + std::to_string(n++) + ".ini";
    const fs::path host = dir / leaf;
    fs::remove(host);
    if (c.exists) ks::test::WriteFile(host, c.before);
    const std::u16string file = u"C:\\prof\\" + win::Utf8ToUtf16(leaf);
    std::u16string list;
    // Each entry gets its own NUL and one more closes the list, so {"Src=y"} becomes "Src=y" with
    // two NULs. Without entries the list is a lone NUL, which is different from the null pointer
    // passed when nullList is set.
    for (const auto& entry : c.entries) list += entry + u'\0';
    list += u'\0';
    EXPECT_TRUE(WritePrivateProfileSectionW(c.section, c.nullList ? nullptr : list.c_str(), file.c_str())) << c.name;
    EXPECT_EQ(fs::exists(host), c.existsAfter) << c.name;
    if (c.existsAfter) {
      EXPECT_EQ(ks::test::ReadFile(host), c.after) << c.name;
    }
  }
  // Clears the last error so that the code checked below can only come from the call.
  SetLastError(0);
  // The literal's written NUL and the one the language adds make up the double NUL that ends the
  // list.
  EXPECT_FALSE(WritePrivateProfileSectionW(u"S", u"k=v\0", u"C:\\no such folder\\x.ini"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A null section is an invalid parameter here, while WritePrivateProfileStringW reports file not
  // found for it.
  EXPECT_FALSE(WritePrivateProfileSectionW(nullptr, u"k=v\0", u"C:\\prof\\x.ini"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The full round trip: the key is written with nothing after its equals sign, and the read must
// tell that from a missing key. A default of "default" would show at once.
TEST(WinProfile, EmptyValueReadsBackAsEmptyNotDefault) {
  HostFolder(u"C:\\prof");
  const char16_t* file = u"C:\\prof\\empty.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"", file));
  DWORD result = 0;
  EXPECT_EQ(ReadW(file, u"S", u"k", u"default", 16, &result)[0], u'\0');
  EXPECT_EQ(result, 0u);
}

// The application's own UTF-16 files: FF FE, the section line and one U+0000,
// then the profile functions. The header line stays as it was.
TEST(WinProfile, Utf16FileWithTheApplicationsHeader) {
  const fs::path dir = HostFolder(u"C:\\prof");
  const fs::path host = dir / "BkpFileError.log";
  // The length 14 is the 13 units of "[Error Files]" and the NUL, which the literal alone would
  // drop. There is no line end yet.
  ks::test::WriteFile(host, Utf16File(std::u16string(u"[Error Files]\0", 14)));
  const char16_t* file = u"C:\\prof\\BkpFileError.log";
  ASSERT_TRUE(WritePrivateProfileStringW(u"Error Files", u"1", u"C:\\DATEN\\\u0416\u00C4.DOC", file));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Error Files", u"2", u"C:\\B.TXT", file));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Error Files", u"count", u"2", file));

  // The first write must end the header line with CR LF before adding a key, which makes 16 units
  // with the NUL still in place. All three keys go into this one section; a second header would
  // mean that the NUL had hidden the first.
  EXPECT_EQ(ks::test::ReadFile(host),
            Utf16File(std::u16string(u"[Error Files]\0\r\n", 16) +
                      u"1=C:\\DATEN\\\u0416\u00C4.DOC\r\n2=C:\\B.TXT\r\ncount=2\r\n"));
  DWORD result = 0;
  EXPECT_EQ(ReadW(file, u"Error Files", u"1", u"-", 64, &result).substr(0, result), u"C:\\DATEN\\\u0416\u00C4.DOC");
  EXPECT_EQ(GetPrivateProfileIntW(u"Error Files", u"count", 0, file), 2u);
  std::u16string names(32, u'#');
  // "Error Files" and its NUL make 12; the NUL after the bracket is not part of the name.
  EXPECT_EQ(GetPrivateProfileSectionNamesW(names.data(), 32, file), 12u);
  EXPECT_EQ(names.substr(0, 13), std::u16string(u"Error Files\0\0", 13));

  // The header alone, before any write, already holds the section.
  ks::test::WriteFile(host, Utf16File(std::u16string(u"[Error Files]\0", 14)));
  EXPECT_EQ(GetPrivateProfileSectionNamesW(names.data(), 32, file), 12u);
}

TEST(WinProfile, EveryCallReadsTheFileAfresh) {
  const fs::path dir = HostFolder(u"C:\\prof");
  const char16_t* file = u"C:\\prof\\fresh.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"1", file));
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", 0, file), 1u);
  // Written straight through the host file system, past the profile functions, so a copy kept in
  // memory would still answer 1.
  ks::test::WriteFile(dir / "fresh.ini", "[S]\r\nk=2\r\n");  // another program
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", 0, file), 2u);
}

// The file is written by its bare name, then found on the host under C:\Windows. The read uses
// another case of the name and an empty default, so the "v" can only come from that file.
TEST(WinProfile, NameWithoutFolderIsInTheWindowsFolder) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", u"plain.ini"));
  const auto host = win::MapToHost(u"C:\\Windows\\plain.ini");
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(ks::test::ReadFile(*host), "[S]\r\nk=v\r\n");
  DWORD result = 0;
  EXPECT_EQ(ReadW(u"PLAIN.INI", u"S", u"k", u"", 8, &result).substr(0, 1), u"v");
}

TEST(WinProfile, WriteFailuresAreReported) {
  const fs::path dir = HostFolder(u"C:\\prof");
  // Reset first, so an error left by an earlier call cannot pass for this one.
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", u"C:\\no such folder\\x.ini"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  const fs::path host = dir / "ro.ini";
  ks::test::WriteFile(host, "[S]\r\nk=1\r\n");
  ::chmod(host.c_str(), 0444);  // the read-only attribute
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"2", u"C:\\prof\\ro.ini"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The refused write must leave the bytes as they were, and the file must still be readable.
  EXPECT_EQ(ks::test::ReadFile(host), "[S]\r\nk=1\r\n");
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", 0, u"C:\\prof\\ro.ini"), 1u);

  // No section to write to: the string function answers file not found, not invalid parameter.
  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, u"k", u"v", u"C:\\prof\\x.ini"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinProfile, AnsiFunctionsConvertThroughTheAnsiPage) {
  const fs::path dir = HostFolder(u"C:\\prof");
  // E9 is one byte in the ANSI page; it must reach the disk as that same byte and come back so,
  // never as two bytes of UTF-8.
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "caf\xE9", "C:\\prof\\ansi.ini"));
  EXPECT_EQ(ks::test::ReadFile(dir / "ansi.ini"), "[S]\r\nk=caf\xE9\r\n");
  char buf[16];
  EXPECT_EQ(GetPrivateProfileStringA("s", "K", "", buf, sizeof buf, "C:\\prof\\ansi.ini"), 4u);
  EXPECT_EQ(std::string(buf), "caf\xE9");
  // The size counts the terminator, so 3 leaves room for "ca" and the result is 2.
  EXPECT_EQ(GetPrivateProfileStringA("s", "K", "", buf, 3, "C:\\prof\\ansi.ini"), 2u);
  EXPECT_EQ(std::string(buf), "ca");
  EXPECT_EQ(GetPrivateProfileIntA("S", "missing", 7, "C:\\prof\\ansi.ini"), 7u);
}

// Two processes adding keys to one file at once lose none of them: each
// write reads, edits and rewrites the file under the lock.
TEST(WinProfile, ConcurrentWritersFromTwoProcessesLoseNothing) {
  HostFolder(u"C:\\prof");
  const char16_t* file = u"C:\\prof\\shared.ini";
  constexpr int kPerWriter = 60;
  pid_t children[2];
  // Each child writes to a section of its own in the shared file. If both could read the same old
  // text, the later rewrite would drop the key the other had just added.
  for (int w = 0; w < 2; ++w) {
    children[w] = ::fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      bool ok = true;
      for (int i = 0; i < kPerWriter; ++i) {
        const std::u16string key = win::Format(u"w%d_%d", w, i);
        // The call stands before the && so that it runs even after an earlier failure; the other
        // way round, one failure would skip all later writes.
        ok = WritePrivateProfileStringW(w ? u"Second" : u"First", key.c_str(), u"x", file) && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  // Both writers must have ended before the file is read, or keys still to come would count as
  // lost.
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Looks up all 2 x 60 = 120 keys; the default "lost" appears for one that is gone.
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kPerWriter; ++i) {
      const std::u16string key = win::Format(u"w%d_%d", w, i);
      DWORD result = 0;
      EXPECT_EQ(ReadW(file, w ? u"Second" : u"First", key.c_str(), u"lost", 8, &result).substr(0, result), u"x")
          << win::Utf16ToUtf8(key);
    }
  }
}

}  // namespace

namespace {

// Each row makes one kind of file operation fail and says which of the two calls must notice. A
// failed read gives the default, and a failed call must leave the injected code as the last error.
TEST(WinProfile, InjectedFaultsFailTheCall) {
  const fs::path dir = HostFolder(u"C:\\prof");
  ks::test::WriteFile(dir / "fault.ini", "[S]\r\nk=1\r\n");
  const char16_t* file = u"C:\\prof\\fault.ini";
  struct Case {
    const char* operation;
    DWORD code;
    bool readFails, writeFails;
  } cases[] = {
      {"write", ERROR_DISK_FULL, false, true},
      {"open", ERROR_SHARING_VIOLATION, true, true},
      {"read", ERROR_NOT_READY, true, false},
  };
  for (const auto& c : cases) {
    // The fault is set on the folder, in another case than the file's path, and must still reach
    // the file below it.
    win::InjectFault(u"C:\\PROF", c.code, c.operation);
    SetLastError(0);
    // The default 9 differs from the stored 1, so the value tells whether the file was really
    // read.
    EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", 9, file), c.readFails ? 9u : 1u) << c.operation;
    if (c.readFails) {
      EXPECT_EQ(GetLastError(), c.code) << c.operation;
    }
    SetLastError(0);
    EXPECT_EQ(WritePrivateProfileStringW(u"S", u"k", u"2", file), c.writeFails ? FALSE : TRUE) << c.operation;
    if (c.writeFails) {
      EXPECT_EQ(GetLastError(), c.code) << c.operation;
    }
    // Cleared before the check, so the next read sees what is on disk: 1 if the write failed, 2 if
    // it went through.
    win::ClearFaults();
    EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", 9, file), c.writeFails ? 1u : 2u) << c.operation;
    // Puts k=1 back for the next row, since a write that succeeded left 2.
    ks::test::WriteFile(dir / "fault.ini", "[S]\r\nk=1\r\n");
  }
}

}  // namespace

namespace {

// A value ends at a NUL byte, in ANSI and UTF-16 files alike; what follows
// on its line is not part of it.
TEST(WinProfile, AValueEndsAtANul) {
  const fs::path dir = HostFolder(u"C:\\prof");
  // The explicit length keeps the NULs inside the text. The blank in "n=12\0 34" matters: without
  // it the compiler would read \034 as a single octal escape.
  const std::u16string text(u"[S]\r\nXBS=DB\0\r\nq=\"x\"\0tail\r\nn=12\0 34\r\nlead=\0DB\r\nafter=ok\r\n", 57);
  struct Case {
    const char16_t* key;
    std::u16string value;
  } cases[] = {{u"XBS", u"DB"}, {u"q", u"x"}, {u"n", u"12"}, {u"lead", u""}, {u"after", u"ok"}};
  // The text is plain ASCII, so its UTF-8 bytes are also its ANSI bytes.
  const std::string ansi = win::Utf16ToUtf8(text);
  // Both encodings are written to the same file in turn and must give the same values. "lead" has
  // its NUL first, so its value is empty and not the default, and "after" shows that the lines
  // behind a NUL are still found.
  for (const auto& [name, bytes] : {std::pair<const char*, std::string>{"ansi", ansi}, {"utf-16", Utf16File(text)}}) {
    ks::test::WriteFile(dir / "nul.ini", bytes);
    for (const auto& c : cases) {
      DWORD result = 0;
      const std::u16string got = ReadW(u"C:\\prof\\nul.ini", u"S", c.key, u"default", 32, &result);
      EXPECT_EQ(win::Utf16ToUtf8(got.substr(0, result)), win::Utf16ToUtf8(c.value)) << name << " " << win::Utf16ToUtf8(c.key);
    }
    EXPECT_EQ(GetPrivateProfileIntW(u"S", u"n", 0, u"C:\\prof\\nul.ini"), 12u) << name;
  }
}

// Sorted, because a directory iterator gives entries in no fixed order. Hidden names are listed
// too, so a temporary file left behind would show.
std::vector<std::string> FolderNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A rewrite that fails in the middle of writing the new file leaves the old
// file byte for byte, and nothing else in its folder; one that succeeds
// keeps the file's mode and Windows attributes.
TEST(WinProfile, AFailedRewriteLeavesTheOldFileWhole) {
  // A folder of its own, because the test compares its whole listing and files of other tests
  // would break that.
  const fs::path dir = HostFolder(u"C:\\whole");
  std::string old = "[S]\r\nk=1\r\n";
  // Makes the file 82,900 bytes long, so that a write can stop well inside it.
  for (int i = 0; i < 2000; ++i) old += "key" + std::to_string(i) + "=some value to make the file long\r\n";
  ks::test::WriteFile(dir / "big.ini", old);
  ::chmod((dir / "big.ini").c_str(), 0640);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\whole\\big.ini", FILE_ATTRIBUTE_HIDDEN));
  const char16_t* file = u"C:\\whole\\big.ini";

  // This fault stops the write of the new file part of the way through, after some bytes have gone
  // out.
  win::InjectFault(u"C:\\whole", ERROR_DISK_FULL, "partial-write");
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"2", file));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  win::ClearFaults();
  EXPECT_EQ(ks::test::ReadFile(dir / "big.ini"), old);
  // Nothing but the old file may remain, so the half-written new one must have been removed.
  EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"big.ini"});

  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"2", file));
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", 0, file), 2u);
  // After a success too, no temporary file stays beside the profile.
  EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"big.ini"});
  struct stat st {};
  ASSERT_EQ(::stat((dir / "big.ini").c_str(), &st), 0);
  // The mask drops the file type bits. A newly created file would have a default mode, so 0640
  // shows that the mode was carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(GetFileAttributesW(file) & FILE_ATTRIBUTE_HIDDEN, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

// A reader never sees half a file: while one process rewrites a file again
// and again, every read of another finds one of the whole versions.
TEST(WinProfile, AReaderNeverSeesAPartlyWrittenFile) {
  HostFolder(u"C:\\prof");
  const char16_t* file = u"C:\\prof\\versions.ini";
  // The long value stands before "end" in the file, so a version cut short would lack that key.
  const std::u16string padding(20000, u'p');
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"pad", padding.c_str(), file));
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"end", u"0", file));
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Every rewrite changes only "end", from 1 up to 200, and keeps the long padding.
    for (int i = 1; i <= 200; ++i) WritePrivateProfileStringW(u"S", u"end", win::Format(u"%d", i).c_str(), file);
    ::_exit(0);
  }
  int torn = 0;
  for (int i = 0; i < 300; ++i) {
    // The default -1 is never written, since the values run from 0 to 200. Getting it back means
    // that the key was not found, in other words that the read met an incomplete file.
    if (GetPrivateProfileIntW(u"S", u"end", -1, file) == static_cast<UINT>(-1)) ++torn;
  }
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(torn, 0);
  // Read after the writer has ended, so the last version, 200, must be there.
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"end", -1, file), 200u);
}

// A FIFO or device at the name is neither waited for nor read: reads give
// the default, writes fail with access denied, at once.
TEST(WinProfile, AFifoIsNoProfile) {
  const fs::path dir = HostFolder(u"C:\\prof");
  // Nothing has the FIFO open for writing, so an ordinary blocking open for reading would hang the
  // test here. mkfifo fails if the name is already taken.
  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
  const char16_t* file = u"C:\\prof\\fifo.ini";
  DWORD result = 0;
  EXPECT_EQ(ReadW(file, u"S", u"k", u"dflt", 8, &result).substr(0, result), u"dflt");
  // The read returns the default and yet sets an error, which sets this case apart from a key that
  // is merely missing.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", file));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  struct stat st {};
  // lstat looks at the name itself without opening it. The name must still be a FIFO: a rewrite
  // that put a new file in its place would have turned it into a regular one.
  ASSERT_EQ(::lstat((dir / "fifo.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
