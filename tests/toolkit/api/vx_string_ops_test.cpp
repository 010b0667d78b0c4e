/*
 * Checks VxString's operations against fixed expectations and against other programs. A table of
 * small functions covers the edge cases, each returning its result as text so that one loop can
 * compare them all. For the codecs, a Python script writes random samples as hex fields;
 * peerSamples reads them back, and the codec tests compare both directions with Python, base64 and
 * xxd. File loading and saving is checked with iconv in the same way. No test here skips itself
 * when one of these programs can't be run: the comparison or assertion fails instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/api/api_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/api/vx_string_array.h"

namespace {

using VxStringOpsTest = api_test::ProcessSettingsTest;

// The second argument says that s is utf-8. Tests that depend on how later char arguments are read
// call put_Utf8 as well.
VxString utf8(const char* s) { return VxString(s, true); }

// The strings of an array joined by '|', or "null" for no array.
template <class Array>
std::string joined(Array* a) {
  if (!a) return "null";
  std::string out;
  VxString s;
  for (int i = 0; i < a->get_Count(); ++i) {
    // GetString into a VxString lets the same code read narrow and wide arrays, since the text is
    // then taken out as utf-8 in both cases.
    a->GetString(i, s);
    out += (i ? "|" : "") + std::string(s.GetUtf8());
  }
  // Takes over the array and frees it, so pass only a result that nobody else will use or delete.
  // An empty array gives "", which keeps it apart from the "null" of a missing one.
  delete a;
  return out;
}

// Frees the string it is given, like joined. The word "null" separates a missing result from an
// empty one: Between without its end marker gives "null", while Substring starting at the end
// gives "".
std::string text(VxString* s) {
  if (!s) return "null";
  std::string out = s->GetUtf8();
  delete s;
  return out;
}

// Turns two digits at a time into one byte, so "C3A9" gives two bytes. The loop condition drops an
// odd last digit, and std::stoi throws if a pair doesn't start with a hex digit.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string toHex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: as a signed char, 0xE0 would shift to a negative index. Unsigned
  // it gives d[14] and d[0], "E0". The digits are upper case because the results are compared with
  // HexEncode and with xxd -u.
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// One row of the edge case table. run does all its work on strings of its own, so rows don't
// affect each other and can be added or moved freely; name is what a failure prints.
struct Case {
  const char* name;
  std::function<std::string()> run;
  std::string expected;
};

// A null argument has no single meaning. EndsWith takes it as a match and BeginsWith doesn't,
// while IndexOf and Contains depend on the utf-8 flag: -1 and false with it, 0 and true without.
// Booleans appear as "1" and "0" through std::to_string. Positions count UTF-16 units, so an "x"
// after one character outside the basic plane is found at 2.
TEST_F(VxStringOpsTest, EdgeCases) {
  // Substring takes a negative start as 0 and a negative length as "to the end". The hex dump puts
  // a blank after each full pair of bytes but none at the end of a line of sixteen, so 18 bytes
  // give a full line, a line feed and "0000 ". EntityEncode leaves existing references alone and
  // escapes only the bare '&' in "&c"; EntityDecode makes a single pass, so "&amp;lt;" becomes
  // "&lt;" and not "<".
  const std::vector<Case> cases = {
      {"EndsWith null", [] { return std::to_string(utf8("abc").EndsWith(static_cast<const char*>(nullptr))); }, "1"},
      {"BeginsWith null", [] { return std::to_string(utf8("abc").BeginsWith(static_cast<const char*>(nullptr))); }, "0"},
      {"BeginsWith empty", [] { return std::to_string(utf8("abc").BeginsWith("")); }, "1"},
      {"Equals null on empty", [] { return std::to_string(VxString().Equals(static_cast<const char*>(nullptr))); }, "1"},
      {"IndexOf null by utf-8", [] { VxString s("abc", true); s.put_Utf8(true); return std::to_string(s.IndexOf(static_cast<const char*>(nullptr))); }, "-1"},
      {"IndexOf null by ANSI", [] { VxString s("abc", true); s.put_Utf8(false); return std::to_string(s.IndexOf(static_cast<const char*>(nullptr))); }, "0"},
      {"IndexOf empty", [] { return std::to_string(utf8("abc").IndexOf("")); }, "0"},
      {"IndexOf after astral", [] { VxString s("\xF0\x9F\x98\x80x", true); s.put_Utf8(true); return std::to_string(s.IndexOf("x")); }, "2"},
      {"Contains null by utf-8", [] { VxString s("abc", true); s.put_Utf8(true); return std::to_string(s.Contains(static_cast<const char*>(nullptr))); }, "0"},
      {"Contains null by ANSI", [] { VxString s("abc", true); s.put_Utf8(false); return std::to_string(s.Contains(static_cast<const char*>(nullptr))); }, "1"},
      {"Shorten 3 of abc", [] { VxString s = utf8("abc"); s.Shorten(3); return std::string(s.GetUtf8()); }, ""},
      {"Shorten 0", [] { VxString s = utf8("abc"); s.Shorten(0); return std::string(s.GetUtf8()); }, "abc"},
      {"Substring -2 for 2", [] { return text(utf8("hello").Substring(-2, 2)); }, "he"},
      {"Substring 5 for 1", [] { return text(utf8("hello").Substring(5, 1)); }, ""},
      {"Substring 1 for -1", [] { return text(utf8("hello").Substring(1, -1)); }, "ello"},
      {"Substring past end", [] { return text(utf8("hello").Substring(3, 99)); }, "lo"},
      {"CharAtString", [] { return text(utf8("hello").CharAtString(1)); }, "e"},
      {"Between", [] { return text(utf8("xaYcz").Between("a", "", "c")); }, "Y"},
      {"Between missing end", [] { return text(utf8("xaYcz").Between("a", "", "q")); }, "null"},
      {"Between two markers", [] { return text(utf8("k1=a;k2=b;").Between("k2", "=", ";")); }, "b"},
      {"Between to the end", [] { return text(utf8("key: value").Between("key:", nullptr, nullptr)); }, " value"},
      {"Split", [] { return joined(utf8("a,,b,").Split(',', false, false, false)); }, "a|b"},
      {"Split keepEmpty", [] { return joined(utf8("a,,b,").Split(',', false, false, true)); }, "a||b|"},
      {"Split quoted", [] { return joined(utf8("\"x,y\",z").Split(',', true, false, false)); }, "\"x,y\"|z"},
      {"Split escaped", [] { return joined(utf8("a\\,b,c").Split(',', false, true, false)); }, "a\\,b|c"},
      {"Split keeps duplicates", [] { return joined(utf8("a,a,a").Split(',', false, false, false)); }, "a|a|a"},
      {"Split empty text", [] { return joined(utf8("").Split(',', false, false, true)); }, ""},
      {"SplitW", [] { return joined(utf8("a;b").SplitW(';', false, false, false)); }, "a|b"},
      {"Tokenize set", [] { return joined(utf8("a;b,c").Tokenize(";,", false, false, false)); }, "a|b|c"},
      {"SplitAtWhitespace", [] { return joined(utf8(" a\t\"b c\"\r\nd ").SplitAtWhitespace()); }, "a|\"b c\"|d"},
      {"TokenizeWithPunctuation", [] { return joined(utf8("name = \"a b\"").TokenizeWithPunctuation("=")); }, "name|=|\"a b\""},
      {"TokenizeWithPunctuation glued", [] { return joined(utf8("f(x,y)").TokenizeWithPunctuation("(),")); }, "f|(|x|,|y|)"},
      {"TokenizeWithPunctuation escape", [] { return joined(utf8("a\\=b=c").TokenizeWithPunctuation("=")); }, "a\\=b|=|c"},
      {"HexDump two bytes", [] { VxString s; const unsigned char b[] = {0xAB, 0xCD}; s.AppendHexDump(b, 2); return std::string(s.GetUtf8()); }, "ABCD "},
      {"HexDump three bytes", [] { VxString s; const unsigned char b[] = {1, 2, 3}; s.AppendHexDump(b, 3); return std::string(s.GetUtf8()); }, "0102 03"},
      {"HexDump full line", [] { VxString s; unsigned char b[16]; for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>(i); s.AppendHexDump(b, 16); return std::string(s.GetUtf8()); }, "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F"},
      {"HexDump two lines", [] { VxString s; unsigned char b[18] = {}; s.AppendHexDump(b, 18); return std::string(s.GetUtf8()); }, "0000 0000 0000 0000 0000 0000 0000 0000\n0000 "},
      {"RemoveRange past end", [] { VxString s = utf8("abcdef"); s.RemoveRange(2, 99); return std::string(s.GetUtf8()); }, "ab"},
      {"RemoveRange negative", [] { VxString s = utf8("abcdef"); s.RemoveRange(-1, 2); return std::string(s.GetUtf8()); }, "abcdef"},
      {"CutAt", [] { VxString s = utf8("a\xC3\xA9-b-c"); s.put_Utf8(true); s.CutAt("-"); return std::string(s.GetUtf8()); }, "a\xC3\xA9"},
      {"CutAt absent", [] { VxString s = utf8("abc"); s.CutAt("x"); return std::string(s.GetUtf8()); }, "abc"},
      {"ReplaceAll count", [] { VxString s = utf8("aXbXc"); s.put_Utf8(true); int n = s.ReplaceAll("X", "--"); return std::to_string(n) + s.GetUtf8(); }, "2a--b--c"},
      {"ReplaceFirstNoCase", [] { VxString s = utf8("aXbxc"); s.put_Utf8(true); s.ReplaceFirstNoCase("x", "_"); return std::string(s.GetUtf8()); }, "a_bxc"},
      {"ReplaceInDelimited", [] { VxString s = utf8("a [x x] x [x]"); s.put_Utf8(true); int n = s.ReplaceInDelimited("[", "]", "x", "y"); return std::to_string(n) + s.GetUtf8(); }, "2a [y y] x [y]"},
      {"RemoveDelimited", [] { VxString s = utf8("a<!--1-->b<!--2-->c<!--"); s.RemoveDelimited("<!--", "-->", true); return std::string(s.GetUtf8()); }, "abc<!--"},
      {"RemoveDelimited no case", [] { VxString s = utf8("a<B>x</b>c"); s.RemoveDelimited("<b>", "</B>", false); return std::string(s.GetUtf8()); }, "ac"},
      {"Trim", [] { VxString s = utf8(" \t\r\nx y\n"); s.Trim(); return std::string(s.GetUtf8()); }, "x y"},
      {"CollapseWhitespace", [] { VxString s = utf8("a \t\r\n b"); s.CollapseWhitespace(); return std::string(s.GetUtf8()); }, "a b"},
      {"ToCrlf", [] { VxString s = utf8("a\nb\rc\r\nd"); s.ToCrlf(); return std::string(s.GetUtf8()); }, "a\r\nb\r\nc\r\nd"},
      {"ToLf", [] { VxString s = utf8("a\r\nb\r\n"); s.ToLf(); return std::string(s.GetUtf8()); }, "a\nb\n"},
      {"EntityEncode keeps references", [] { VxString s = utf8("<a&amp;b&#65;&c>"); s.EntityEncode(); return std::string(s.GetUtf8()); }, "&lt;a&amp;b&#65;&amp;c&gt;"},
      {"EntityDecode", [] { VxString s = utf8("&lt;a&amp;lt;&gt;"); s.EntityDecode(); return std::string(s.GetUtf8()); }, "<a&lt;>"},
      {"Matches", [] { return std::to_string(utf8("report.txt").Matches("*.txt")) + std::to_string(VxString().Matches("**")) + std::to_string(VxString().Matches("a*")); }, "110"},
      {"ContainsAnyChar", [] { return std::to_string(utf8("abc").ContainsAnyChar("xyc")) + std::to_string(VxString().ContainsAnyChar("a")); }, "10"},
      {"Compare", [] { return std::to_string(utf8("a").Compare(utf8("b")) < 0) + std::to_string(utf8("b").Compare(utf8("b"))); }, "10"},
      {"Append self", [] { VxString s = utf8("ab"); s.Append(s); return std::string(s.GetUtf8()); }, "abab"},
      {"Append own pointer", [] { VxString s = utf8("ab"); s.put_Utf8(true); s.Append(s.GetUtf8()); return std::string(s.GetUtf8()); }, "abab"},
      {"AppendN wide mark", [] { VxString s; const char16_t w[] = {0xFEFF, u'a', u'b', 0}; s.AppendN(w, 2); return std::string(s.GetUtf8()); }, "a"},
      {"Prepend skips mark", [] { VxString s = utf8("b"); s.put_Utf8(true); s.Prepend("\xEF\xBB\xBF" "a"); return std::string(s.GetUtf8()); }, "ab"},
      {"AppendFromCharset unknown is utf-8", [] { VxString s; s.AppendFromCharset("no-such", "\xC3\xA9"); return std::string(s.GetUtf8()); }, "\xC3\xA9"},
      {"AppendFromCharset 1252", [] { VxString s; s.AppendFromCharset("windows-1252", "\x80"); return std::string(s.GetUtf8()); }, "\xE2\x82\xAC"},
      {"AppendRandom hex", [] { VxString s; s.AppendRandom(8, "hex"); return std::to_string(s.get_SizeUtf8()); }, "16"},
      {"AppendRandom unknown", [] { VxString s; s.AppendRandom(8, "no-such"); return std::to_string(s.get_SizeUtf8()); }, "0"},
      {"Date Rfc822 Gmt", [] { VxString s; SYSTEMTIME t{2024, 1, 5, 5, 7, 8, 9, 0}; s.AppendDateRfc822Gmt(&t); return std::string(s.GetUtf8()); }, "Fri, 05 Jan 2024 07:08:09 GMT"},
      {"Punycode failure empties", [] { VxString s = utf8("a-\x01!"); s.PunycodeDecode(); return std::string(s.GetUtf8()); }, ""},
      {"Script counts", [] { VxString s = utf8("ab\xCE\xB1\xD0\x96\xE4\xB8\xAD\xE3\x81\x82"); return std::to_string(s.get_NumAscii()) + std::to_string(s.get_NumGreek()) + std::to_string(s.get_NumCyrillic()) + std::to_string(s.get_NumChinese()) + std::to_string(s.get_NumJapanese()); }, "21111"},
      {"RemoveCharOccurrences", [] { VxString s = utf8("a\xC3\xA9" "b\xC3\xA9"); s.RemoveCharOccurrences('\xE9', 0); return std::string(s.GetUtf8()); }, "ab"},
  };
  // Some expected values join several results: "21111" is two ASCII characters and one from each
  // of four scripts, and "2a--b--c" is the count of replacements followed by the text. AppendN
  // counts the byte order mark among its two units and then drops it, which leaves "a". Eight
  // random bytes make 16 hex digits, and an unknown coding name appends nothing. EXPECT_EQ lets
  // the loop go on, so one run reports all rows that differ.
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Page 1252 maps the ANSI form byte by byte; any other page, and text whose
// ANSI form is not current, goes through the per-unit mapping. The stand-in
// layer knows no double-byte process page, so 932 text (kana and
// full-width Latin) is mapped from its Unicode form.
TEST_F(VxStringOpsTest, CaseMappingByCodePage) {
  VxString latin("\xC0\xE9x", false);  // ANSI: A-grave, e-acute, x
  latin.put_Utf8(false);
  // Setting the text through SetAnsi makes the ANSI form the current one, which the byte-by-byte
  // path needs. Lowering moves 0xC0 to 0xE0 and leaves the already small 0xE9; raising then takes
  // all three bytes down by 0x20, to C0, C9 and 58.
  latin.SetAnsi("\xC0\xE9x");
  latin.ToLowerCase();
  EXPECT_EQ(toHex(latin.GetAnsi()), "E0E978");
  latin.ToUpperCase();
  EXPECT_EQ(toHex(latin.GetAnsi()), "C0C958");
  // A byte the rule moves though the page has no letter there: 0xD7 is the
  // multiplication sign, which the byte rule lowers to 0xF7.
  latin.SetAnsi("\xD7");
  latin.ToLowerCase();
  EXPECT_EQ(toHex(latin.GetAnsi()), "F7");

  VxString japanese;
  japanese.SetUtf8("\xEF\xBC\xA1\xE3\x81\x82\xCE\xA3");  // full-width A, hiragana a, Sigma
  japanese.ToLowerCase();
  // The full-width A moves from U+FF21 to U+FF41 and Sigma to its small form, while the kana has
  // no case and keeps its three bytes.
  EXPECT_EQ(toHex(japanese.GetUtf8()), "EFBD81E38182CF83");
  VxString sjis;
  sjis.AppendFromCharset("shift_jis", "\x82\x60\x82\xA0");  // full-width A, hiragana a
  sjis.ToLowerCase();
  // In Shift-JIS the letter is a pair of bytes, so case can't be mapped one byte at a time: 82 60
  // as a whole becomes 82 81. The kana pair 82 A0 must come back unchanged.
  EXPECT_STREQ(sjis.GetInCharset("shift_jis"), "\x82\x81\x82\xA0");

  // The variable holds for the whole process. The lowered text is therefore copied while page 1251
  // is still in force, and the variable is removed before the check. The same bytes as in the
  // Latin part now mean Cyrillic letters: 0xC0 is lowered to U+0430, and 0xE9 is U+0439 already.
  setenv("KEYSTONE_ACP", "1251", 1);
  VxString cyrillic;
  cyrillic.SetAnsi("\xC0\xE9");  // Cyrillic A and small i-short in 1251
  cyrillic.ToLowerCase();
  const std::string lowered = cyrillic.GetUtf8();
  unsetenv("KEYSTONE_ACP");
  EXPECT_EQ(toHex(lowered), "D0B0D0B9");
}

TEST_F(VxStringOpsTest, ObfuscateRoundTrips) {
  // The texts cover the lengths around the smallest scramble, two that begin with the bytes of a
  // UTF-16 mark and so aren't valid utf-8, and characters of three and four bytes. All must come
  // back byte for byte.
  const char* texts[] = {"", "a", "ab", "hello world", "\xFF\xFE\x41", "\xFE\xFF" "ab", "\xF0\x9F\x98\x80 smile \xF0\x90\x8D\x88", "\xE4\xB8\xAD\xE6\x96\x87"};
  for (const char* t : texts) {
    VxString s = utf8(t);
    s.Obfuscate();
    // A text of no or one byte leaves nothing to rearrange and may come out the same, so a
    // difference is asked for only from two bytes on.
    if (std::string(t).size() > 1) {
      EXPECT_STRNE(s.GetUtf8(), t);
    }
    s.Unobfuscate();
    EXPECT_STREQ(s.GetUtf8(), t) << t;
  }
  // The permutation is fixed: the same text always scrambles the same way.
  VxString a = utf8("secret"), b = utf8("secret");
  a.Obfuscate();
  b.Obfuscate();
  EXPECT_STREQ(a.GetUtf8(), b.GetUtf8());
}

TEST_F(VxStringOpsTest, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, b64] : vectors) {
    // Each call rewrites the string in place: the decode works on the output of the encode just
    // before it, and hex gets a fresh string. The lengths 0 to 6 go through each form of padding
    // twice, from "Zg==" for one byte to none for three.
    VxString s = utf8(plain);
    s.Base64Encode("utf-8");
    EXPECT_STREQ(s.GetUtf8(), b64);
    s.Base64Decode("utf-8");
    EXPECT_STREQ(s.GetUtf8(), plain);
    VxString h = utf8(plain);
    h.HexEncode("utf-8");
    EXPECT_EQ(std::string(h.GetUtf8()), toHex(plain));
    h.HexDecode("utf-8");
    EXPECT_STREQ(h.GetUtf8(), plain);
  }
}

TEST_F(VxStringOpsTest, Rfc3492Samples) {
  // The encoded forms carry no "xn--" prefix. ASCII characters are copied first and followed by
  // '-', then come the coded positions of the others, so texts without ASCII have no such
  // separator. A text of ASCII alone still gets the '-', which is why the last sample ends in two.
  // The literal before "B" is split because B would otherwise be read as part of the hex escape.
  const std::pair<const char*, const char*> samples[] = {
      // (A) Arabic (Egyptian)
      {"\xD9\x84\xD9\x8A\xD9\x87\xD9\x85\xD8\xA7\xD8\xA8\xD8\xAA\xD9\x83\xD9\x84\xD9\x85\xD9\x88\xD8\xB4\xD8\xB9"
       "\xD8\xB1\xD8\xA8\xD9\x8A\xD8\x9F",
       "egbpdaj6bu4bxfgehfvwxn"},
      // (B) Chinese (simplified)
      {"\xE4\xBB\x96\xE4\xBB\xAC\xE4\xB8\xBA\xE4\xBB\x80\xE4\xB9\x88\xE4\xB8\x8D\xE8\xAF\xB4\xE4\xB8\xAD\xE6\x96"
       "\x87",
       "ihqwcrb4cv8a8dqg056pqjye"},
      // (L) 3<nen>B<gumi><kinpachi><sensei>
      {"3\xE5\xB9\xB4" "B\xE7\xB5\x84\xE9\x87\x91\xE5\x85\xAB\xE5\x85\x88\xE7\x94\x9F", "3B-ww4c5e180e575a65lsy2b"},
      // (R) <sono><supiido><de>
      {"\xE3\x81\x9D\xE3\x81\xAE\xE3\x82\xB9\xE3\x83\x94\xE3\x83\xBC\xE3\x83\x89\xE3\x81\xA7", "d9juau41awczczp"},
      // (S) -> $1.00 <-
      {"-> $1.00 <-", "-> $1.00 <--"},
  };
  for (const auto& [plain, puny] : samples) {
    VxString s = utf8(plain);
    s.PunycodeEncode();
    EXPECT_STREQ(s.GetUtf8(), puny);
    s.PunycodeDecode();
    EXPECT_STREQ(s.GetUtf8(), plain);
  }
}

// ---- Peers on random text

// Python writes random texts (fixed seed) in three charsets and its own
// codings of their bytes, one sample a line of tab-separated hex fields.
const char* kPeerScript = R"PY(
import base64, quopri, random, sys, urllib.parse, email.header
rnd = random.Random(5317)
def pick(charset):
    while True:
        if charset == 'utf-8':
            c = chr(rnd.choice([rnd.randrange(0x20, 0x7F), rnd.randrange(0xA0, 0x800),
                                rnd.randrange(0x800, 0xD800), rnd.randrange(0xE000, 0xFFFE),
                                rnd.randrange(0x10000, 0x10FFFF)]))
        elif charset == 'windows-1252':
            c = bytes([rnd.randrange(0x20, 0x100)]).decode('cp1252', errors='ignore')
        else:
            c = chr(rnd.choice([rnd.randrange(0x20, 0x7F), rnd.randrange(0x3041, 0x3097),
                                rnd.randrange(0x30A1, 0x30F7), rnd.randrange(0x4E00, 0x9FA0)]))
        if not c:
            continue
        try:
            c.encode(charset)
            return c
        except UnicodeEncodeError:
            pass
out = open(sys.argv[1], 'w')
for i in range(240):
    charset = ['utf-8', 'windows-1252', 'shift_jis'][i % 3]
    s = ''.join(pick(charset) for _ in range(rnd.randrange(0, 40)))
    b = s.encode(charset)
    qp = quopri.encodestring(b)
    url = urllib.parse.quote(b, safe='-.,_~')
    q = email.header.Header(s, charset).encode() if s else ''
    words = email.header.decode_header(q) if q else []
    decoded = ''.join(x.decode(c or 'ascii') if isinstance(x, bytes) else x for x, c in words)
    bword = '=?%s?B?%s?=' % (charset, base64.b64encode(b).decode()) if s else ''
    fields = [charset.encode(), s.encode('utf-8'), base64.b64encode(b), qp, url.encode(),
              q.encode(), decoded.encode('utf-8'), bword.encode(), s.encode('punycode')]
    out.write('\t'.join(f.hex() for f in fields) + '\n')
)PY";

// The members stand in the order in which the script writes its fields, and peerSamples fills them
// by position, so a field added or moved in one place must be changed in the other. qdecoded is
// Python's own reading of qword, kept apart from text so that the two decoders are compared with
// each other.
struct Sample {
  std::string charset, text, base64, qp, url, qword, qdecoded, bword, punycode;
};

// Writes the script to a new temporary directory, runs it and parses its output. The seed is
// fixed, so repeated calls with the same Python give the same samples. If Python fails the result
// is empty, and a loop over it would pass without checking anything, so callers must assert on the
// size first.
std::vector<Sample> peerSamples() {
  const auto dir = ks::test::MakeTempDir("string-peers");
  ks::test::WriteFile(dir / "gen.py", kPeerScript);
  const auto outFile = dir / "samples.txt";
  if (ks::test::runProgram({"python3", (dir / "gen.py").string(), outFile.string()}, dir / "stdout") != 0) return {};
  std::vector<Sample> samples;
  std::istringstream lines(ks::test::ReadFile(outFile));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    // Hex keeps tabs and line feeds inside the samples from breaking the format. std::getline
    // returns nothing after a final tab, so the line of an empty text gives 8 fields instead of 9;
    // the padding that follows makes f[8] valid.
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(fromHex(x));
    while (f.size() < 9) f.emplace_back();
    samples.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
  }
  return samples;
}

TEST_F(VxStringOpsTest, CodecsAgreeWithPython) {
  const std::vector<Sample> samples = peerSamples();
  // Must agree with the range(240) in the script, which takes the three charsets in turn and so
  // gives 80 samples each.
  ASSERT_EQ(samples.size(), 240u);
  for (const Sample& s : samples) {
    const char* cs = s.charset.c_str();
    // The sample's text put into its charset by the library itself, used as the reference for the
    // hex form. The script draws no character below U+0020, so the conversion from a C string
    // can't be cut short by a NUL.
    const std::string bytes = VxString(s.text.c_str(), true).GetInCharset(cs);
    VxString b = utf8(s.text.c_str());
    b.Base64Encode(cs);
    // Python writes its base64 as one unbroken line, so Base64Encode must not wrap either. The
    // decode that follows reads the string just encoded, under the same charset.
    EXPECT_EQ(b.GetUtf8(), s.base64) << cs;
    b.Base64Decode(cs);
    EXPECT_EQ(b.GetUtf8(), s.text) << cs;

    VxString h = utf8(s.text.c_str());
    h.HexEncode(cs);
    EXPECT_EQ(h.GetUtf8(), toHex(bytes)) << cs;

    VxString u = utf8(s.text.c_str());
    u.UrlEncode(cs);
    // An exact match, so UrlEncode must leave the same characters plain as the script's safe list,
    // write a blank as %20 and use upper-case digits.
    EXPECT_EQ(u.GetUtf8(), s.url) << cs;
    u.UrlDecode(cs);
    EXPECT_EQ(u.GetUtf8(), s.text) << cs;

    // Python's quoted-printable read by us, and ours read back (lines may
    // be cut differently, so each side decodes the other's).
    VxString q = utf8(s.qp.c_str());
    q.QpDecode(cs);
    EXPECT_EQ(q.GetUtf8(), s.text) << cs << " " << s.qp;

    VxString word = utf8(s.qword.c_str());
    // QbDecode takes no charset because each encoded word names its own. For the Q form the
    // reference is what Python read from it; the B form is a single word built from the whole text
    // and must give that text back.
    word.QbDecode();
    EXPECT_EQ(word.GetUtf8(), s.qdecoded) << s.qword;
    VxString bword = utf8(s.bword.c_str());
    bword.QbDecode();
    EXPECT_EQ(bword.GetUtf8(), s.text) << s.bword;

    VxString p = utf8(s.text.c_str());
    // Punycode works on code points, so the sample's charset plays no part here.
    p.PunycodeEncode();
    EXPECT_EQ(p.GetUtf8(), s.punycode);
    p.PunycodeDecode();
    EXPECT_EQ(p.GetUtf8(), s.text);
  }
}

TEST_F(VxStringOpsTest, QpEncodeReadByPython) {
  const std::vector<Sample> samples = peerSamples();
  ASSERT_FALSE(samples.empty());
  const auto dir = ks::test::MakeTempDir("qp-peer");
  std::string ours, expected;
  for (const Sample& s : samples) {
    VxString q = utf8(s.text.c_str());
    q.QpEncode(s.charset.c_str());
    // One sample per line, as hex: quoted-printable has line breaks of its own, which would
    // otherwise split a sample over several lines. An empty text becomes an empty line on both
    // sides, so the lines stay in step.
    ours += toHex(q.GetUtf8()) + "\n";
    expected += toHex(VxString(s.text.c_str(), true).GetInCharset(s.charset.c_str())) + "\n";
  }
  ks::test::WriteFile(dir / "qp.txt", ours);
  ks::test::WriteFile(dir / "dec.py",
                      "import quopri,sys\n"
                      "for l in open(sys.argv[1]):\n"
                      "    print(quopri.decodestring(bytes.fromhex(l.strip())).hex().upper())\n");
  // All samples go to Python in a single run and the two outputs are compared as a whole. The
  // script prints upper-case digits to match toHex.
  ASSERT_EQ(ks::test::runProgram({"python3", (dir / "dec.py").string(), (dir / "qp.txt").string()}, dir / "out"), 0);
  EXPECT_EQ(ks::test::ReadFile(dir / "out"), expected);
}

TEST_F(VxStringOpsTest, Base64AndHexAgreeWithCoreutils) {
  const std::vector<Sample> samples = peerSamples();
  ASSERT_FALSE(samples.empty());
  for (const char* cs : {"utf-8", "windows-1252", "shift_jis"}) {
    std::string text;
    // Joining the samples of one charset makes a text much longer than any single sample, which
    // shows whether the encoders wrap their output. Only samples of the same charset may be
    // joined, since others could hold characters it can't express.
    for (const Sample& s : samples)
      if (s.charset == cs) text += s.text;
    const auto dir = ks::test::MakeTempDir("b64-peer");
    ks::test::WriteFile(dir / "in.txt", VxString(text.c_str(), true).GetInCharset(cs));
    // With -w 0 base64 writes neither wrapping nor a final line feed, so its file can be compared
    // directly. xxd has to wrap, hence the removal of line feeds from its output below.
    ASSERT_EQ(ks::test::runProgram({"base64", "-w", "0", (dir / "in.txt").string()}, dir / "b64"), 0);
    ASSERT_EQ(ks::test::runProgram({"xxd", "-p", "-u", (dir / "in.txt").string()}, dir / "hex"), 0);
    std::string hex = ks::test::ReadFile(dir / "hex");
    hex.erase(std::remove(hex.begin(), hex.end(), '\n'), hex.end());
    VxString b = utf8(text.c_str());
    b.Base64Encode(cs);
    EXPECT_EQ(b.GetUtf8(), ks::test::ReadFile(dir / "b64")) << cs;
    VxString h = utf8(text.c_str());
    h.HexEncode(cs);
    EXPECT_EQ(h.GetUtf8(), hex) << cs;
  }
}

// ---- Files made and read by iconv

std::string iconvFile(const std::filesystem::path& in, const char* from, const char* to,
                      const std::filesystem::path& out) {
  // A failed run returns a text that matches none of the expected contents, so the comparison in
  // the test fails and shows the reason.
  if (ks::test::runProgram({"iconv", "-f", from, "-t", to, in.string()}, out) != 0) return "iconv failed";
  return ks::test::ReadFile(out);
}

TEST_F(VxStringOpsTest, LoadAndSaveWithIconv) {
  zip_test::ZipFolder folder("string-files");
  const std::filesystem::path dir = folder.host;
  auto win = [&](const char* name) { return folder.win(name); };
  const std::string textUtf8 = "caf\xC3\xA9 \xE2\x82\xAC line\r\nz\xC3\xBC" "rich";
  // The emoji isn't in windows-1252, so the row for that charset uses the shorter text and its own
  // source file. The accented letters and the euro sign in textUtf8 are all in that page.
  const std::string astral = textUtf8 + " \xF0\x9F\x98\x80";
  ks::test::WriteFile(dir / "src.txt", astral);
  ks::test::WriteFile(dir / "src1252.txt", textUtf8);
  struct FileCase {
    const char* iconvName;
    const char* ourName;
    std::string prefix;
    bool latinOnly;
  };
  // iconv writes no mark when the byte order is named, so the prefix is put in front by hand. In
  // the rows named "ansi" it's the mark that decides how the file is read: UTF-16 or utf-8 text
  // must load correctly although another charset was given, and the mark itself must not appear in
  // the text.
  const FileCase cases[] = {
      {"UTF-16LE", "utf-16", "", false},          {"UTF-16BE", "utf-16be", "", false},
      {"UTF-16LE", "ansi", "\xFF\xFE", false},    {"UTF-16BE", "ansi", "\xFE\xFF", false},
      {"UTF-8", "ansi", "\xEF\xBB\xBF", false},   {"UTF-8", "utf-8", "", false},
      {"WINDOWS-1252", "windows-1252", "", true},
  };
  for (const FileCase& c : cases) {
    const std::string expected = c.latinOnly ? textUtf8 : astral;
    const std::string body = iconvFile(dir / (c.latinOnly ? "src1252.txt" : "src.txt"), "UTF-8", c.iconvName, dir / "conv");
    ks::test::WriteFile(dir / "in.txt", c.prefix + body);
    VxString s;
    s.put_Utf8(true);
    ASSERT_TRUE(s.LoadFile(win("in.txt").c_str(), c.ourName)) << c.iconvName;
    EXPECT_EQ(s.GetUtf8(), expected) << c.iconvName << " " << c.ourName;

    // Written in the same charset and read back by iconv.
    const std::string ours = std::string(c.ourName) == "ansi" ? "utf-8" : c.ourName;
    ASSERT_TRUE(s.SaveToFile(win("out.txt").c_str(), ours.c_str()));
    // Picks the iconv name for the charset written, not for the one loaded. In a row such as
    // UTF-16LE with "ansi", c.iconvName still describes the input, so the next line has to replace
    // it with UTF-8; only the windows-1252 row really uses it.
    const char* back = ours == "utf-16" ? "UTF-16LE" : ours == "utf-16be" ? "UTF-16BE" : c.iconvName;
    if (ours == "utf-8") back = "UTF-8";
    // Also shows that saving under a plain charset name adds no mark, since iconv with a fixed
    // byte order would pass it on as an extra character.
    EXPECT_EQ(iconvFile(dir / "out.txt", back, "UTF-8", dir / "back"), expected) << ours;
  }
  // A mark on request only, and a Unicode mark wins over the charset named.
  VxString s = utf8("x");
  s.put_Utf8(true);
  ASSERT_TRUE(s.SaveToFile(win("bom.txt").c_str(), "bom-utf-8"));
  EXPECT_EQ(ks::test::ReadFile(dir / "bom.txt"), "\xEF\xBB\xBFx");
  ASSERT_TRUE(s.SaveToFile(win("nobom.txt").c_str(), "utf-8"));
  EXPECT_EQ(ks::test::ReadFile(dir / "nobom.txt"), "x");
  ASSERT_TRUE(s.SaveToFile(win("bom16.txt").c_str(), "bom-utf-16"));
  // The length is given because the expected bytes end in NUL: two bytes of mark, then 'x' as one
  // little-endian unit.
  EXPECT_EQ(ks::test::ReadFile(dir / "bom16.txt"), std::string("\xFF\xFEx\0", 4));
  VxString r;
  ASSERT_TRUE(r.LoadFile(win("bom16.txt").c_str(), "windows-1252"));
  EXPECT_STREQ(r.GetUtf8(), "x");
  // A file that is not there leaves the text as it was.
  EXPECT_FALSE(r.LoadFile(win("missing.txt").c_str(), "utf-8"));
  EXPECT_STREQ(r.GetUtf8(), "x");
}

}  // namespace
