/*
 * Checks the wide string class: formatting, in-place editing, searching, tokenizing and direct
 * buffer access. Trim, Replace and MakeUpper change the object itself, so the cases work on copies
 * or prepare their strings beforehand. Searches return a zero-based index, or -1 when nothing is
 * found.
 */
#include "platform/mfc/cstring.h"

#include <gtest/gtest.h>

namespace {

TEST(CString, FormatFollowsTheMicrosoftDialect) {
  CString s;
  CString name(u"QV DATA BACKUP");
  s.Format(u"<a>Backup:%s</a>", name.GetString());
  EXPECT_EQ(s, u"<a>Backup:QV DATA BACKUP</a>");
  // In a wide format string %S takes a narrow argument, the reverse of %s.
  s.Format(u"%02d/%02d/%04d %S", 5, 3, 2024, "ansi");
  EXPECT_EQ(s, u"05/03/2024 ansi");
  s.Format(u"%llu#%d", 18446744073709551615ull, -1);
  EXPECT_EQ(s, u"18446744073709551615#-1");
  s.Format(u"%0.2lf %S", 1.5, "KB");
  EXPECT_EQ(s, u"1.50 KB");
  s.AppendFormat(u"-%c", u'x');
  EXPECT_EQ(s, u"1.50 KB-x");
}

TEST(CString, EditingAndSearching) {
  struct Case {
    const char* name;
    CString got;
    const char16_t* want;
  };
  CString path(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\a.doc.zip");
  CString trimmed(u"  Backup path  ");
  CString replaced(u"<a>Backup:D:\\X</a>");
  replaced.Replace(u"<a>Backup:", u"");
  replaced.Replace(u"</a>", u"");
  CString upper(u"\u00e9t\u00e9.txt");
  upper.MakeUpper();
  const Case cases[] = {
      {"mid", path.Mid(3, 2), u"QV"},
      {"mid past end", path.Mid(100), u""},
      {"left", path.Left(3), u"D:\\"},
      {"right", path.Right(7), u"doc.zip"},
      {"left negative", path.Left(-4), u""},
      {"after last slash", path.Mid(path.ReverseFind(u'\\') + 1), u"a.doc.zip"},
      {"trim", CString(trimmed).Trim(), u"Backup path"},
      {"trim left", CString(trimmed).TrimLeft(), u"Backup path  "},
      {"trim chars", CString(u"xx5xx").Trim(u'x'), u"5"},
      {"replace", replaced, u"D:\\X"},
      {"upper", upper, u"\u00c9T\u00c9.TXT"},
      {"span", CString(u"123abc").SpanIncluding(u"0123456789"), u"123"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // "D:\" fills 0 to 2, the 14-character folder name 3 to 16 and the backslash 17, so the match
  // starts at 18.
  EXPECT_EQ(path.Find(u"KCLOUD"), 18);
  EXPECT_EQ(path.Find(u'Z'), -1);
  EXPECT_EQ(path.Find(u'Q', 100), -1);
  EXPECT_EQ(CString(u"abc").CompareNoCase(u"ABC"), 0);
  EXPECT_LT(CString(u"abc").Compare(u"abd"), 0);
}

TEST(CString, TokenizeWalksTheFields) {
  CString columns(u"Sr. No., 50 ; Backup path , 200");
  int pos = 0;
  std::vector<std::u16string> parts;
  // The position turns -1 only on the call that finds no further token, so the last field is still
  // collected before the loop ends.
  for (CString t = columns.Tokenize(u";", pos); pos != -1; t = columns.Tokenize(u";", pos)) parts.push_back(t.str());
  EXPECT_EQ(parts, (std::vector<std::u16string>{u"Sr. No., 50 ", u" Backup path , 200"}));
}

TEST(CString, BufferRoundTrip) {
  CString s(u"abc");
  WCHAR* p = s.GetBuffer(10);
  p[3] = u'd';
  // ReleaseBuffer without a length measures up to the terminator, so the new end must be written
  // first.
  p[4] = 0;
  s.ReleaseBuffer();
  EXPECT_EQ(s, u"abcd");
  p = s.GetBuffer(2);
  // An explicit length cuts the string to two characters without looking for a terminator.
  s.ReleaseBuffer(2);
  EXPECT_EQ(s, u"ab");
  s.GetBufferSetLength(0);
  s.ReleaseBuffer();
  EXPECT_TRUE(s.IsEmpty());
}

}  // namespace
