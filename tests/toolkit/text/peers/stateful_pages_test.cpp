// ISO-2022-KR, HZ, UTF-7 and EBCDIC 37 against iconv and ICU: each escape
// case, every double-byte pair of the pages and every byte or unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/toolkit/text/peers/charset_peers_helpers.h"

using namespace charset_peers;

namespace {

// Each case is decoded (or encoded) by the converter and checked against
// its expected bytes; where a peer is named, the peer must give the same.
TEST(StatefulPages, EscapeCases) {
  enum Peers { kNone = 0, kIconv = 1, kIcu = 2, kBoth = 3 };
  const struct {
    int from, to;
    std::string in;
    bool ok;
    std::string out;
    int peers;
  } cases[] = {
      // HZ: the two shifts, "~~", the line continuation. ICU's writer
      // leaves the last run open and starts an ASCII text with "~}", and
      // its reader refuses "~}~{".
      {52936, 65001, "~{!!~}", true, "\xE3\x80\x80", kIcu},
      {52936, 65001, "a~~b~\nc", true, "a~bc", kIcu},
      {52936, 65001, "~{Dc~}x", true, "\xE4\xBD\xA0x", kIcu},
      {52936, 65001, "~{!!", true, "\xE3\x80\x80", kIcu},          // a run the text ends in
      {52936, 65001, "~{!!!!~}~{!!~}", true, "\xE3\x80\x80\xE3\x80\x80\xE3\x80\x80", kNone},
      {52936, 65001, "~{!!\n!!~}", false, "\xE3\x80\x80\n\xE3\x80\x80", kNone},  // a line end inside GB
      {52936, 65001, "~x", false, "x", kNone},                     // '~' that starts nothing
      {52936, 65001, "~}a", true, "a", kIcu},                       // "~}" outside a run
      {52936, 65001, "~{!~}", false, "\xE3\x80\x93", kNone},       // "!~" is a pair, "}" is cut short
      {52936, 65001, "a\xC4\xE3" "b", false, "ab", kNone},         // 8-bit bytes are not HZ
      {52936, 65001, "~", false, "", kNone},
      {65001, 52936, "\xE3\x80\x80", true, "~{!!~}", kNone},       // closed at the end
      {65001, 52936, "\xE3\x80\x80" "a", true, "~{!!~}a", kIcu},
      {65001, 52936, "a~b", true, "a~~b", kNone},
      {65001, 52936, "\xE4\xBD\xA0\xE5\xA5\xBD\n\xE4\xBD\xA0" "x", true, "~{Dc:C~}\n~{Dc~}x", kIcu},
      {65001, 52936, "\xE4\xB8\x82", false, "", kNone},            // GBK only: no HZ form
      {65001, 52936, "a\xE2\x82\xAC" "b", false, "ab", kNone},     // 936's euro is GBK's 0x80
      // ISO-2022-KR: the announcer once, SO and SI around each run, SI at
      // the end of a shifted text (ICU's writer leaves the announcer out).
      {65001, 50225, "\xEA\xB0\x80", true, "\x1B$)C\x0E" "0!\x0F", kIconv},
      {65001, 50225, "a\xEA\xB0\x80\xEA\xB0\x81" "b", true, "\x1B$)Ca\x0E" "0!0\"\x0F" "b", kIconv},
      {65001, 50225, "\xEA\xB0\x80\n\xEA\xB0\x80", true, "\x1B$)C\x0E" "0!\x0F\n\x0E" "0!\x0F", kIconv},
      {65001, 50225, "abc", true, "\x1B$)Cabc", kIconv},
      {50225, 65001, "\x1B$)C\x0E" "0!\x0F", true, "\xEA\xB0\x80", kBoth},
      {50225, 65001, "\x1B$)C\x0E" "0!", true, "\xEA\xB0\x80", kIcu},  // shifted at the end
      {50225, 65001, "\x1B$)Ca", true, "a", kBoth},
      // UTF-7: direct, optional and shifted characters.
      {65000, 65001, "A+ImIDkQ.", true, "A\xE2\x89\xA2\xCE\x91.", kBoth},
      {65000, 65001, "A+ImIDkQ-.", true, "A\xE2\x89\xA2\xCE\x91.", kBoth},
      {65000, 65001, "+AGE", true, "a", kBoth},
      {65000, 65001, "+-", true, "+", kBoth},
      {65000, 65001, "Hi!", true, "Hi!", kBoth},
      {65000, 65001, "+2D3eAA-", true, "\xF0\x9F\x98\x80", kBoth},
      {65000, 65001, "+AGF-", false, "a", kNone},                  // bits left over
      {65000, 65001, "+.", false, ".", kNone},                     // an empty run
      {65001, 65000, "Hi!", true, "Hi+ACE-", kIconv},
      {65001, 65000, "a+b", true, "a+-b", kBoth},
      {65001, 65000, "\xE2\x89\xA2\xCE\x91", true, "+ImIDkQ-", kBoth},
      {65001, 65000, "\xF0\x9F\x98\x80", true, "+2D3eAA-", kBoth},
      // EBCDIC 37.
      {37, 65001, "\xC8\x85\x93\x93\x96\x4F", true, "Hello|", kBoth},
      {65001, 37, "Hello|\xC2\xA5", true, "\xC8\x85\x93\x93\x96\x4F\xB2", kBoth},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.from) + " -> " + std::to_string(c.to) + " " + hex(c.in);
    const Result ours = viaConverter(c.from, c.to, c.in);
    EXPECT_EQ(ours.ok, c.ok) << what;
    EXPECT_EQ(hex(ours.out), hex(c.out)) << what;
    if (c.peers & kIconv) {
      const Result peer = viaIconv(iconvName(c.to), iconvName(c.from), c.in);
      EXPECT_TRUE(peer.ok) << "iconv " << what;
      EXPECT_EQ(hex(peer.out), hex(c.out)) << "iconv " << what;
    }
    if (c.peers & kIcu) {
      const Result peer = viaIcu(icuName(c.to), icuName(c.from), c.in);
      EXPECT_TRUE(peer.ok) << "ICU " << what;
      EXPECT_EQ(hex(peer.out), hex(c.out)) << "ICU " << what;
    }
  }
}

// Every KS X 1001 pair through ISO-2022-KR and every GB 2312 pair through
// HZ, as a character between two letters: written as the standard forms
// have it, read back, and read by the peer (iconv for ISO-2022-KR, whose
// writer is also compared; ICU for HZ, which glibc does not have).
TEST(StatefulPages, EveryDoubleBytePair) {
  const struct {
    int page, base;
    int leadLo, leadHi;
  } pages[] = {{50225, 949, 0xA1, 0xFE}, {52936, 936, 0xA1, 0xF7}};
  for (const auto& p : pages) {
    const bool kr = p.page == 50225;
    const std::string peerName = kr ? iconvName(p.page) : icuName(p.page);
    ASSERT_FALSE(peerName.empty()) << p.page;
    auto peer = [&](const std::string& to, const std::string& from, const std::string& in) {
      return kr ? viaIconv(to, from, in) : viaIcu(to, from, in);
    };
    int pairs = 0, differ = 0;
    std::string differing;
    for (int lead = p.leadLo; lead <= p.leadHi; ++lead) {
      // Rows C9 and FE of KS X 1001 are for users' own characters, which
      // neither 949 nor the peers map.
      if (kr && (lead == 0xC9 || lead == 0xFE)) continue;
      for (int trail = 0xA1; trail <= 0xFE; ++trail) {
        const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
        const Result c = viaConverter(p.base, 65001, pair);
        if (!c.ok || c.out.empty()) continue;
        const std::string text = "a" + c.out + "b";
        const std::string seven{static_cast<char>(lead - 0x80), static_cast<char>(trail - 0x80)};
        const std::string expected = kr ? "\x1B$)Ca\x0E" + seven + "\x0F" "b" : "a~{" + seven + "~}b";
        // The peer and the Windows tables part on a few characters (the
        // middle dot, the em dash): only those both read alike are
        // compared here.
        const Result theirs = peer("UTF-8", peerName, expected);
        if (!theirs.ok || theirs.out != text) {
          if (++differ <= 5) differing += hex(pair) + "; ";
          continue;
        }
        ++pairs;
        const Result ours = viaConverter(65001, p.page, text);
        EXPECT_TRUE(ours.ok) << p.page << " " << hex(pair);
        EXPECT_EQ(hex(ours.out), hex(expected)) << p.page << " " << hex(pair);
        const Result back = viaConverter(p.page, 65001, expected);
        EXPECT_TRUE(back.ok) << p.page << " " << hex(pair);
        EXPECT_EQ(hex(back.out), hex(text)) << p.page << " " << hex(pair);
        if (kr) {
          EXPECT_EQ(hex(peer(peerName, "UTF-8", text).out), hex(expected)) << p.page << " " << hex(pair);
        }
      }
    }
    // The rows hold thousands of characters; the peers differ on a handful.
    EXPECT_GT(pairs, kr ? 8000 : 7400) << p.page;
    EXPECT_LT(differ, 40) << p.page << ": " << differing;
  }
}

// Every byte of EBCDIC 37, alone and through the string classes, as iconv
// and ICU read and write it.
TEST(StatefulPages, EveryByteOfEbcdic) {
  const std::string iconv37 = iconvName(37), icu37 = icuName(37);
  ASSERT_FALSE(iconv37.empty());
  ASSERT_FALSE(icu37.empty());
  for (int b = 1; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const Result ours = viaConverter(37, 65001, byte);
    const Result theirs = viaIconv("UTF-8", iconv37, byte);
    ASSERT_TRUE(theirs.ok) << b;
    EXPECT_TRUE(ours.ok) << b;
    EXPECT_EQ(hex(ours.out), hex(theirs.out)) << b;
    EXPECT_EQ(hex(viaIcu("UTF-8", icu37, byte).out), hex(theirs.out)) << b;
    const Result back = viaConverter(65001, 37, theirs.out);
    EXPECT_TRUE(back.ok) << b;
    EXPECT_EQ(hex(back.out), hex(byte)) << b;
    const Result text = viaMultiStringUtf16(theirs.out, 37);
    EXPECT_TRUE(text.ok) << b;
    EXPECT_EQ(hex(text.out), hex(byte)) << b;
    EXPECT_EQ(hex(viaMultiStringUtf8(theirs.out, 37).out), hex(byte)) << b;
  }
}

// Every BMP unit and a sample of the planes above between two letters,
// written in UTF-7 and read back by both peers; and each peer's own UTF-7
// of it read by the converter.
TEST(StatefulPages, EveryUnitOfUtf7) {
  for (char32_t c = 1; c < 0x110000; c += c < 0x10000 ? 1 : 0x1F1) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const std::string text = "a" + utf8Of(c) + "b";
    const Result ours = viaConverter(65001, 65000, text);
    ASSERT_TRUE(ours.ok) << std::hex << static_cast<std::uint32_t>(c);
    const Result iconvBack = viaIconv("UTF-8", "UTF-7", ours.out);
    const Result icuBack = viaIcu("UTF-8", "UTF-7", ours.out);
    EXPECT_TRUE(iconvBack.ok && iconvBack.out == text) << std::hex << static_cast<std::uint32_t>(c) << " " << ours.out;
    EXPECT_TRUE(icuBack.ok && icuBack.out == text) << std::hex << static_cast<std::uint32_t>(c) << " " << ours.out;
    for (const Result& theirs : {viaIconv("UTF-7", "UTF-8", text), viaIcu("UTF-7", "UTF-8", text)}) {
      ASSERT_TRUE(theirs.ok) << std::hex << static_cast<std::uint32_t>(c);
      const Result back = viaConverter(65000, 65001, theirs.out);
      EXPECT_TRUE(back.ok) << std::hex << static_cast<std::uint32_t>(c) << " " << theirs.out;
      EXPECT_EQ(back.out, text) << std::hex << static_cast<std::uint32_t>(c) << " " << theirs.out;
    }
  }
}

}  // namespace
