// The public string array: the insertion rule, normalisation, the
// serialized form, loading and saving against base64 and iconv.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/string_array_impl.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/api/vx_string_array.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/string_hash_set.h"

namespace {

using Strings = std::vector<std::string>;
using zip_test::ZipFolder;

// Arrays whose text crosses the interface as utf-8.
struct U8 : VxStringArray {
  // Set before the first Append, so the byte literals in the tests are read as utf-8 and getString
  // hands utf-8 back, which is what lets the tests compare bytes directly.
  U8() { put_Utf8(true); }
};

// Copies the array string by string through getString. Copying at once means the result doesn't
// depend on how long a returned pointer stays valid, and a null becomes "<null>", so a failed read
// shows as a mismatch instead of building a std::string from null.
Strings contents(VxStringArray& a) {
  Strings out;
  for (int i = 0; i < a.get_Count(); ++i) {
    const char* s = a.getString(i);
    out.push_back(s ? s : "<null>");
  }
  return out;
}

// The strings pass through Append, so flags already set on the array apply to them. ASSERT_TRUE
// returns from this helper only: after a failure the calling test goes on with a partly filled
// array.
void fill(VxStringArray& a, const Strings& strings) {
  for (const auto& s : strings) ASSERT_TRUE(a.Append(s.c_str())) << s;
}

// Runs a program and returns what it wrote to the output file, in a temporary directory made for
// this call. A non-zero exit is recorded as a failure but doesn't stop the test, so the caller
// still compares whatever was written.
std::string runPeer(const std::vector<std::string>& argv, const std::string& tag) {
  const auto out = ks::test::MakeTempDir(tag) / "out";
  EXPECT_EQ(ks::test::runProgram(argv, out), 0) << argv[0];
  return ks::test::ReadFile(out);
}

TEST(VxStringArrayTest, LoadFromTextSplitsLines) {
  struct Case {
    const char* text;
    Strings expected;
  };
  // LF ends a line and CR is dropped wherever it stands, so "x\ry\nz" gives "xy" and "z". A final
  // LF adds no empty string after it. A text of one LF gives no strings at all, while two give two
  // empty ones.
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"", {}},
      {"\n", {}},
      {"x\ry\nz", {"xy", "z"}},
      {"\n\n", {"", ""}},
  };
  for (const auto& c : cases) {
    U8 a;
    a.LoadFromText(c.text);
    EXPECT_TRUE(a.get_LastMethodSuccess());
    EXPECT_EQ(contents(a), c.expected) << c.text;
  }
}

TEST(VxStringArrayTest, NormalisationFollowsTheFlags) {
  U8 a;
  ASSERT_TRUE(a.Append("one\ntwo"));
  EXPECT_STREQ(a.getString(0), "one\r\ntwo");
  // The flag also rewrites what is already stored: the string that Append had turned into
  // "one\r\ntwo" goes back to a bare LF. With the flag off, a lone CR is kept as it is.
  a.put_Crlf(false);
  EXPECT_STREQ(a.getString(0), "one\ntwo");
  ASSERT_TRUE(a.Append("cr\ronly"));
  EXPECT_STREQ(a.getString(1), "cr\ronly");

  U8 t;
  t.put_Trim(true);
  ASSERT_TRUE(t.Append(" \tpadded \r\n"));
  EXPECT_STREQ(t.getString(0), "padded");
  U8 late;
  ASSERT_TRUE(late.Append(" x "));
  ASSERT_TRUE(late.Append("y "));
  // Trim set late works on strings already in the array, not just on later appends.
  late.put_Trim(true);
  EXPECT_EQ(contents(late), (Strings{"x", "y"}));
}

TEST(VxStringArrayTest, UniqueRefusesDuplicatesAndReportsSuccess) {
  U8 a;
  a.put_Unique(true);
  EXPECT_TRUE(a.Append("same"));
  // A refused duplicate is no error: Append returns true and only the count tells that nothing was
  // added.
  EXPECT_TRUE(a.Append("same"));
  EXPECT_TRUE(a.get_LastMethodSuccess());
  EXPECT_EQ(a.get_Count(), 1);
}

// Membership is exact: a shared fingerprint does not make two texts one,
// and the counts follow removals and rewrites of the strings.
TEST(VxStringArrayTest, MembershipIsExact) {
  const std::string first = "bA" + std::string(298, 'x');
  const std::string second = "ab" + std::string(298, 'x');
  // The rest of the test depends on this collision. The two texts are both 300 bytes long and
  // differ in their first two bytes only; if the fingerprint changed so that they no longer met,
  // the block below would pass without testing anything about shared fingerprints.
  ASSERT_EQ(StringHashSet::fingerprint(CharBuilder(first.c_str())),
            StringHashSet::fingerprint(CharBuilder(second.c_str())));
  {
    U8 a;
    a.put_Unique(true);
    ASSERT_TRUE(a.Append(first.c_str()));
    ASSERT_TRUE(a.Append(second.c_str()));
    EXPECT_EQ(a.get_Count(), 2);
    // Removing one text must leave the other findable, although both share a fingerprint.
    a.Remove(first.c_str());
    EXPECT_FALSE(a.Contains(first.c_str()));
    EXPECT_TRUE(a.Contains(second.c_str()));
  }
  {
    // Two equal strings: removing one keeps the other a member.
    U8 a;
    fill(a, {"dup", "dup", "other"});
    // One "dup" and "other" remain, so the later Append of "dup" under Unique is refused and the
    // count stays 2. A plain set that forgot "dup" at the first removal would let it in and give
    // 3.
    EXPECT_TRUE(a.RemoveAt(0));
    EXPECT_TRUE(a.Contains("dup"));
    a.put_Unique(true);
    EXPECT_TRUE(a.Append("dup"));
    EXPECT_EQ(a.get_Count(), 2);
  }
  {
    // Trimming makes " t" the text "t"; the old text is no member any more.
    U8 a;
    fill(a, {" t", "u"});
    a.put_Trim(true);
    EXPECT_TRUE(a.Contains("t"));
    EXPECT_FALSE(a.Contains(" t"));
    a.put_Unique(true);
    // "t" is already a member through the trimmed string, so Unique refuses it and the count stays
    // 2.
    EXPECT_TRUE(a.Append("t"));
    EXPECT_EQ(a.get_Count(), 2);
    U8 other;
    ASSERT_TRUE(other.Append("t"));
    // Subtract compares against the text as it stands after trimming, so "t" goes and only "u" is
    // left.
    a.Subtract(&other);
    EXPECT_TRUE(a.get_LastMethodSuccess());
    EXPECT_EQ(contents(a), (Strings{"u"}));
  }
  {
    // ReplaceAt moves the membership from the old text to the new one.
    U8 a;
    fill(a, {"old"});
    a.ReplaceAt(0, "new");
    EXPECT_FALSE(a.Contains("old"));
    EXPECT_TRUE(a.Contains("new"));
  }
}

TEST(VxStringArrayTest, SaveToTextHasNoFinalLineEnd) {
  U8 a;
  fill(a, {"a", "b"});
  // The line end stands between strings only, which differs from SaveToFile, where the last string
  // gets one too. An empty array gives an empty text, not null.
  EXPECT_STREQ(a.saveToText(), "a\r\nb");
  a.put_Crlf(false);
  EXPECT_STREQ(a.saveToText(), "a\nb");
  U8 empty;
  EXPECT_STREQ(empty.saveToText(), "");
}

TEST(VxStringArrayTest, SerializedForm) {
  struct Case {
    Strings strings;
    const char* serialized;
  };
  // Each string becomes base64 of its bytes and the fields are joined by commas, so an empty
  // string is an empty field. An array holding a single empty string serializes to the empty text,
  // which reads back as no strings: that one case doesn't survive the round trip.
  const Case cases[] = {
      {{"ab", "", "c"}, "YWI=,,Yw=="},
      {{""}, ""},
      {{"x", "yz"}, "eA==,eXo="},
  };
  for (const auto& c : cases) {
    U8 a;
    fill(a, c.strings);
    EXPECT_STREQ(a.serialize(), c.serialized);
  }
  struct Read {
    const char* text;
    Strings expected;
  };
  // One comma separates two fields, so "," gives two empty strings. In the fourth text the blank
  // and the line feed are skipped, "YWI" gives "ab", and the letters after '=' add nothing,
  // although they belong to the alphabet.
  const Read reads[] = {
      {"YWI=,,Yw==", {"ab", "", "c"}},
      {"", {}},
      {",", {"", ""}},
      {"Y W\nI=junk,Yw", {"ab", "c"}},  // outside the alphabet skipped, padding optional
      {"YQBi", {"a"}},                 // a decoded NUL ends the string
  };
  for (const auto& r : reads) {
    U8 a;
    EXPECT_TRUE(a.AppendSerialized(r.text));
    EXPECT_EQ(contents(a), r.expected) << r.text;
  }
}

// Each field decodes with coreutils' base64 to the string's bytes, also
// for long strings whose base64 is wrapped.
TEST(VxStringArrayTest, SerializedFieldsDecodeWithBase64) {
  if (!ks::test::haveProgram("base64")) GTEST_SKIP() << "base64 missing";
  std::mt19937 rng(52);
  Strings strings;
  for (int i = 0; i < 12; ++i) {
    std::string s;
    // For i == 0 the modulus is 1, so the first string is always empty and the serialized text
    // starts with a comma. The others have 0 to 199 characters, long enough to reach wrapped
    // base64.
    const int n = static_cast<int>(rng() % (i == 0 ? 1 : 200));
    // The characters run from '!' to 'z' (33 to 122). They include the comma, which must not be
    // taken for a field separator, but no blanks or line ends that normalisation could change, so
    // bytes can be compared exactly.
    for (int k = 0; k < n; ++k) s.push_back(static_cast<char>('!' + rng() % 90));
    strings.push_back(s);
  }
  U8 a;
  fill(a, strings);
  const std::string serialized = a.serialize();
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    // Base64 has no comma, so each comma found is a separator. At the last field find returns
    // npos; npos - at is then longer than what is left and substr simply takes the rest before the
    // loop ends.
    const std::size_t comma = serialized.find(',', at);
    fields.push_back(serialized.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  ASSERT_EQ(fields.size(), strings.size());
  const auto dir = ks::test::MakeTempDir("sa_b64");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    ks::test::WriteFile(dir / "field", fields[i]);
    EXPECT_EQ(runPeer({"base64", "-d", (dir / "field").string()}, "sa_b64_out"), strings[i]) << i;
  }
  U8 back;
  // The same text must also come back through the array's own reader, including the empty first
  // field.
  back.AppendSerialized(serialized.c_str());
  EXPECT_EQ(contents(back), strings);
}

TEST(VxStringArrayTest, SplitAndAppend) {
  struct Case {
    const char* text;
    const char* boundary;
    Strings expected;
  };
  // Empty pieces are dropped, whether they come from a boundary at either end or from two in a
  // row, so "--one----two--" gives two strings. An empty boundary keeps the text whole, but an
  // empty text still adds nothing.
  const Case cases[] = {
      {"--one----two--", "--", {"one", "two"}},
      {"a,b", ",", {"a", "b"}},
      {"whole", "", {"whole"}},
      {"", "", {}},
      {"abc", "abc", {}},
  };
  for (const auto& c : cases) {
    U8 a;
    a.SplitAndAppend(c.text, c.boundary);
    EXPECT_EQ(contents(a), c.expected) << c.text << " / " << c.boundary;
  }
}

TEST(VxStringArrayTest, IndexesAndSearches) {
  U8 a;
  fill(a, {"b", "c"});
  // An index past the end or below zero appends. ReplaceAt past the end appends as well, so after
  // these four calls the two strings have become six.
  a.InsertAt(99, "end");
  a.InsertAt(-1, "neg");
  a.InsertAt(0, "first");
  a.ReplaceAt(50, "tail");
  EXPECT_EQ(contents(a), (Strings{"first", "b", "c", "end", "neg", "tail"}));
  EXPECT_EQ(a.FindStr("c", 0), 2);
  EXPECT_EQ(a.FindStr("c", 3), -1);
  EXPECT_EQ(a.FindStr(nullptr, 0), -1);
  // Six strings make 5 the last valid index. At 6 each call has its own failure value: false, null
  // and a length of 0.
  EXPECT_FALSE(a.RemoveAt(6));
  EXPECT_EQ(a.getString(6), nullptr);
  EXPECT_EQ(a.GetStringLength(6), 0);

  U8 m;
  fill(m, {"apple", "Banana", "Apple"});
  EXPECT_EQ(m.FindFirstMatch("A*", 0), 2);
  EXPECT_EQ(m.FindFirstMatch("b*", -5), 1);
  EXPECT_EQ(m.FindFirstMatch("z*", 0), -1);

  U8 len;
  // Lengths count UTF-16 units, not bytes or characters: the second string is 5 bytes but 3 units,
  // and the single character of the third is 4 bytes and 2 units, a surrogate pair.
  fill(len, {"abc", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80"});
  EXPECT_EQ(len.GetStringLength(0), 3);
  EXPECT_EQ(len.GetStringLength(1), 3);
  EXPECT_EQ(len.GetStringLength(2), 2);
}

TEST(VxStringArrayTest, PopSortRemove) {
  U8 empty;
  VxString out;
  // The old text is there to show that a failed Pop empties its output instead of leaving it
  // alone.
  out = "keep";
  EXPECT_FALSE(empty.Pop(out));
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_FALSE(empty.LastString(out));
  EXPECT_EQ(empty.pop(), nullptr);

  U8 a;
  fill(a, {"a", "B", "c", "a"});
  // The order goes by character code, so "B" (66) sorts before "a" (97); false reverses it.
  a.Sort(true);
  EXPECT_EQ(contents(a), (Strings{"B", "a", "a", "c"}));
  a.Sort(false);
  EXPECT_EQ(contents(a), (Strings{"c", "a", "a", "B"}));
  // Remove takes out each string equal to the text, here both copies of "a".
  a.Remove("a");
  EXPECT_EQ(contents(a), (Strings{"c", "B"}));
  EXPECT_FALSE(a.Contains("a"));
  EXPECT_STREQ(a.pop(), "B");
  EXPECT_EQ(a.get_Count(), 1);
}

TEST(VxStringArrayTest, UnionAndSubtract) {
  U8 a;
  U8 b;
  fill(a, {"1", "2"});
  fill(b, {"2", "3"});
  a.put_Unique(true);
  // Unique is on, so "2" isn't added a second time. For the same reason the union of the array
  // with itself below leaves it unchanged.
  a.Union(&b);
  EXPECT_EQ(contents(a), (Strings{"1", "2", "3"}));
  a.Subtract(&b);
  EXPECT_EQ(contents(a), (Strings{"1"}));
  a.Union(&a);
  EXPECT_EQ(contents(a), (Strings{"1"}));
  a.Union(nullptr);
  EXPECT_FALSE(a.get_LastMethodSuccess());
  // An argument without an implementation is refused like a null one, and the array keeps its
  // strings.
  VxStringArray broken{VxStringArray::NoImpl{}};
  a.Subtract(&broken);
  EXPECT_FALSE(a.get_LastMethodSuccess());
  EXPECT_EQ(contents(a), (Strings{"1"}));
}

TEST(VxStringArrayTest, WithoutImplementationEverythingFails) {
  // Without an implementation the calls don't crash but return a neutral value: false, 0, -1 or
  // null. The error text is still available and names the cause.
  VxStringArray a{VxStringArray::NoImpl{}};
  EXPECT_FALSE(a.Append("x"));
  EXPECT_EQ(a.get_Count(), 0);
  EXPECT_EQ(a.FindStr("x", 0), -1);
  EXPECT_EQ(a.serialize(), nullptr);
  EXPECT_STREQ(a.lastErrorText(), "m_base is NULL.");
}

TEST(VxStringArrayTest, BigLoadWithUnique) {
  std::string text;
  // The names line0 to line999 come round three times, so 3000 lines hold 1000 distinct strings
  // and the last number used is 999.
  for (int i = 0; i < 3000; ++i) text += "line" + std::to_string(i % 1000) + "\n";
  U8 a;
  a.put_Unique(true);
  a.LoadFromText(text.c_str());
  EXPECT_EQ(a.get_Count(), 1000);
  EXPECT_TRUE(a.Contains("line999"));
  EXPECT_FALSE(a.Contains("line1000"));
}

TEST(VxStringArrayTest, FilesAgainstIconv) {
  if (!ks::test::haveProgram("iconv")) GTEST_SKIP() << "iconv missing";
  // dir.win gives the path for the array's calls, dir.hostOf the same file for the test's own
  // reads and writes.
  ZipFolder dir("sa_files");
  const Strings strings = {"caf\xC3\xA9", "\xC5\xBC\xC3\xB3\xC5\x82w", "plain"};
  const std::string text = "caf\xC3\xA9\r\n\xC5\xBC\xC3\xB3\xC5\x82w\r\nplain";
  struct Case {
    const char* charset;
    const char* iconvName;
    std::string prefix;
    bool latin2Only;
  };
  const Case cases[] = {
      {"utf-16le", "UTF-16LE", "", false},
      {"utf-16be", "UTF-16BE", "", false},
      {"iso-8859-2", "ISO-8859-2", "", true},
      {"bom-utf-8", "UTF-8", "\xEF\xBB\xBF", false},
      {"utf-8", "UTF-8", "", false},
  };
  for (const auto& c : cases) {
    U8 a;
    fill(a, strings);
    const std::string name = std::string("out-") + c.charset + ".txt";
    ASSERT_TRUE(a.SaveToFile2(dir.win(name).c_str(), c.charset)) << a.lastErrorText();
    const std::string bytes = ks::test::ReadFile(dir.hostOf(name));
    // The mark is checked and cut off before iconv runs, since it would otherwise come through as
    // an extra character. The comparison with text also shows that SaveToFile2 writes no line end
    // after the last string.
    ASSERT_EQ(bytes.substr(0, c.prefix.size()), c.prefix) << c.charset;
    ks::test::WriteFile(dir.hostOf("body"), bytes.substr(c.prefix.size()));
    EXPECT_EQ(runPeer({"iconv", "-f", c.iconvName, "-t", "UTF-8", dir.hostOf("body").string()}, "sa_iconv"), text)
        << c.charset;

    // iconv writes the file, the array reads it back.
    ks::test::WriteFile(dir.hostOf("src.txt"), text + "\r\n");
    ks::test::WriteFile(dir.hostOf("in.txt"), runPeer({"iconv", "-f", "UTF-8", "-t", c.iconvName,
                                                        dir.hostOf("src.txt").string()}, "sa_iconv_in"));
    U8 back;
    // The source ends with CRLF, and that must not add a fourth string. For "bom-utf-8" iconv
    // wrote no mark, so the charset also has to load a file without one.
    ASSERT_TRUE(back.LoadFromFile2(dir.win("in.txt").c_str(), c.charset)) << back.lastErrorText();
    EXPECT_EQ(contents(back), strings) << c.charset;
  }
  // windows-1252 holds only the first and last strings.
  U8 w;
  fill(w, {"caf\xC3\xA9", "plain"});
  ASSERT_TRUE(w.SaveToFile2(dir.win("w.txt").c_str(), "windows-1252"));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("w.txt")), "caf\xE9\r\nplain");
  U8 wb;
  ASSERT_TRUE(wb.LoadFromFile2(dir.win("w.txt").c_str(), "windows-1252"));
  EXPECT_EQ(contents(wb), (Strings{"caf\xC3\xA9", "plain"}));
}

TEST(VxStringArrayTest, SaveToFileAndLoadFromFile) {
  ZipFolder dir("sa_plain");
  U8 a;
  fill(a, {"a", "b"});
  ASSERT_TRUE(a.SaveToFile(dir.win("sub\\lines.txt").c_str()));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("sub/lines.txt")), "a\r\nb\r\n");
  a.put_Crlf(false);
  ASSERT_TRUE(a.SaveToFile(dir.win("lf.txt").c_str()));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("lf.txt")), "a\nb\n");
  // Indexes start at 0. The file holds the string alone, with no line end, and index 2 fails
  // because the array has two strings.
  ASSERT_TRUE(a.SaveNthToFile(1, dir.win("nth.txt").c_str()));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("nth.txt")), "b");
  EXPECT_FALSE(a.SaveNthToFile(2, dir.win("none.txt").c_str()));

  struct Case {
    std::string bytes;
    Strings expected;
  };
  // The mark at the start selects the encoding and isn't part of the first string; the last line
  // needs no line end. The UTF-16 texts contain NUL bytes, so their length is given: 2 bytes of
  // mark and three units of 2 make 8. Literals are split after a hex escape where the next letter
  // would be read as another hex digit.
  const Case cases[] = {
      {"x\r\ny\r\n", {"x", "y"}},
      {"\xEF\xBB\xBF" "caf\xC3\xA9\n", {"caf\xC3\xA9"}},
      {std::string("\xFF\xFE" "a\0\n\0\xE9\0", 8), {"a", "\xC3\xA9"}},
      {std::string("\xFE\xFF\0b\0\n\0\xE9", 8), {"b", "\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    ks::test::WriteFile(dir.hostOf("in.txt"), c.bytes);
    U8 in;
    ASSERT_TRUE(in.LoadFromFile(dir.win("in.txt").c_str())) << in.lastErrorText();
    EXPECT_EQ(contents(in), c.expected);
  }
  U8 missing;
  EXPECT_FALSE(missing.LoadFromFile(dir.win("nothing.txt").c_str()));
  EXPECT_NE(std::string(missing.lastErrorText()).find("Failed."), std::string::npos);
}

}  // namespace

namespace {

// The wide form takes and returns UTF-16 text; its results come from a
// ring of ten strings.
// A wide array whose result strings the test can see.
struct RingProbe : VxStringArrayW {
  using VxStringArrayW::resultAt;
};

TEST(VxStringArrayWTest, WideTextAndResultRing) {
  RingProbe a;
  const std::u16string texts[] = {u"\u017c\u00f3\u0142w", u"\U0001F600 smile", u"\u65e5\u672c", u""};
  for (const auto& t : texts) ASSERT_TRUE(a.Append(t.c_str()));
  for (int i = 0; i < 4; ++i) {
    const char16_t* s = a.getString(i);
    ASSERT_NE(s, nullptr) << i;
    EXPECT_EQ(std::u16string(s), texts[i]) << i;
  }
  EXPECT_EQ(a.getString(4), nullptr);
  const char16_t* first = a.getString(0);
  int slot = -1;
  // Finds the ring slot that holds the first result by comparing pointers. Slots not used yet may
  // be null, hence the check before GetWide.
  for (int i = 0; i < VxStringArrayW::kResultCount; ++i)
    if (a.resultAt(i) && a.resultAt(i)->GetWide() == first) slot = i;
  ASSERT_GE(slot, 0);
  // The first result and these nine fill the ten slots, so the eleventh call lands in the first
  // one's slot. A returned pointer must therefore be copied before ten more results are asked for.
  for (int k = 0; k < 9; ++k) a.getString(1);
  const char16_t* eleventh = a.getString(2);
  EXPECT_EQ(a.resultAt(slot)->GetWide(), eleventh);
  EXPECT_EQ(std::u16string(eleventh), texts[2]);
  // The wide text is serialized as base64 of its utf-8 bytes. The final comma belongs to the empty
  // fourth string.
  EXPECT_EQ(std::u16string(a.serialize()), u"xbzDs8WCdw==,8J+YgCBzbWlsZQ==,5pel5pys,");
  EXPECT_TRUE(a.Contains(u"\u65e5\u672c"));
  EXPECT_EQ(a.FindStr(u"\u65e5\u672c", 0), 2);

  VxStringArrayW other;
  other.Append(u"\u65e5\u672c");
  a.Subtract(&other);
  EXPECT_TRUE(a.get_LastMethodSuccess());
  EXPECT_EQ(a.get_Count(), 3);
  a.Union(nullptr);
  EXPECT_FALSE(a.get_LastMethodSuccess());
  EXPECT_EQ(a.get_Count(), 3);
}

TEST(VxStringArrayWTest, WithoutImplementation) {
  VxStringArrayW a{VxStringArrayW::NoImpl{}};
  EXPECT_FALSE(a.Append(u"x"));
  EXPECT_EQ(a.getString(0), nullptr);
  EXPECT_EQ(std::u16string(a.lastErrorText()), u"m_base is NULL.");
}

}  // namespace

namespace {

// Two arrays given to each other from two threads at once: each copies the
// other under the other's lock only, so neither waits for the other.
TEST(VxStringArrayConcurrency, UnionInOppositeDirections) {
  // The two arrays start with 50 strings each and none in common, so a complete union has 100.
  VxStringArray a, b;
  for (int i = 0; i < 50; ++i) {
    a.Append(("a" + std::to_string(i)).c_str());
    b.Append(("b" + std::to_string(i)).c_str());
  }
  a.put_Unique(true);
  b.put_Unique(true);
  std::thread one([&] {
    for (int i = 0; i < 200; ++i) a.Union(&b);
  });
  std::thread two([&] {
    for (int i = 0; i < 200; ++i) {
      b.Union(&a);
      // This may take b's own strings out of b, but only those that a already holds, and a never
      // removes anything. So the first Union in the other thread still finds all 50, and a ends
      // with 100 however the threads interleave.
      b.Subtract(&a);
    }
  });
  one.join();
  two.join();
  EXPECT_EQ(a.get_Count(), 100);
  // With the threads joined, what is left in b is part of a, so one more union brings b to the
  // same 100.
  b.Union(&a);
  EXPECT_EQ(b.get_Count(), 100);
}

}  // namespace
